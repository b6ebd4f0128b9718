// Placeholder until the real example is merged.
#include "decode_blocks.c"
