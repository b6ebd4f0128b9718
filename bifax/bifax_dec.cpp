/* bifax_dec.cpp - T.85 decoder (placeholder until the decoder lands). */
#include "bifax/bifax.h"
