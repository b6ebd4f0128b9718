/*
 * Checks the arithmetic coder on its own, always in context 0. enc() resets an encoder, codes each
 * bit, flushes, and returns the bytes the sink collected. The test compares fixed bit sequences
 * with fixed byte outputs, then decodes the 24 bits of "abc" back from those bytes with two more
 * bytes appended.
 */
#include <gtest/gtest.h>
#include <vector>
#include "jbig_ar/jbig_ar.h"
static void sink(int b, void *c) { static_cast<std::vector<uint8_t> *>(c)->push_back((uint8_t)b); }
static std::vector<uint8_t> enc(const std::vector<int> &bits) {
  std::vector<uint8_t> out; qm_encoder_state s; s.byte_sink = sink; s.sink_context = &out;
  qm_encoder_reset(&s, 0); for (int b : bits) qm_encode(&s, 0, b); qm_encoder_flush(&s); return out;
}
TEST(Smoke, Vectors) {
  EXPECT_EQ(enc({}), std::vector<uint8_t>{});
  EXPECT_EQ(enc({0}), std::vector<uint8_t>{});
  EXPECT_EQ(enc({1}), std::vector<uint8_t>{0xC0});
  EXPECT_EQ(enc(std::vector<int>(100, 0)), std::vector<uint8_t>{0x50});
  EXPECT_EQ(enc(std::vector<int>(100, 1)), std::vector<uint8_t>{0xA8});
  // Each character's 8 bits are pushed most significant first, so 0x61 0x62 0x63 become 24 bits.
  std::vector<int> abc; for (int ch : {0x61, 0x62, 0x63}) for (int i = 7; i >= 0; i--) abc.push_back((ch >> i) & 1);
  EXPECT_EQ(enc(abc), (std::vector<uint8_t>{0x38, 0xFF, 0x00, 0xF4, 0xF4}));
  std::vector<uint8_t> in = {0x38, 0xFF, 0x00, 0xF4, 0xF4, 0xFF, 0x02};
  qm_decoder_state d; qm_decoder_reset(&d, 0); d.input_next = in.data(); d.input_limit = in.data() + in.size();
  for (int b : abc) EXPECT_EQ(qm_decode(&d, 0), b);
  // The decoder uses exactly the first five bytes, the encoder's output, and leaves the two
  // appended bytes unread.
  EXPECT_EQ(d.input_next, in.data() + 5); EXPECT_EQ(d.ct, -1);
}
