/* bifax_enc.cpp - T.85 encoder (placeholder until the encoder lands). */
#include "bifax/bifax.h"
