/* cli.cpp - what both programs share (placeholder). */
