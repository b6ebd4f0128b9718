/* pbm_reader.cpp - PBM header and row reader (placeholder). */
