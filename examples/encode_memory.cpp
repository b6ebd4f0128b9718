// Placeholder until the real example is merged.
#include "encode_memory.c"
