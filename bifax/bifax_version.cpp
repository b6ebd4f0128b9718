// SPDX-License-Identifier: MIT
/*
 * bifax_version.cpp - the version compiled into the library, so a program
 * can tell which one it runs with.
 */
#include "bifax/bifax.h"

#define BIFAX_STR_(x) #x
#define BIFAX_STR(x) BIFAX_STR_(x)

const char *bifax_version(void)
{
    return BIFAX_STR(BIFAX_VERSION_MAJOR) "." BIFAX_STR(BIFAX_VERSION_MINOR) "." BIFAX_STR(BIFAX_VERSION_PATCH);
}
