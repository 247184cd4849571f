// Colour modes of the stand-in library: every format to every mode, the gray
// weights, alpha, palettes, dithering, and the source left alone.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/host/TestImages.h"

using namespace bbTransformations;

namespace {

using Color = std::array<int, 4>;
// Expected values carry alpha 255, because the comparisons with ColorAt cover all four components.
const Color kBlack{0, 0, 0, 255}, kWhite{255, 255, 255, 255};

// 4 x 1 RGB: black, white, red, a blue.
Image FourColors(int format) {
  Image b(new BitmapBuffer(4, 1, format));
  const unsigned char colors[4][4] = {
      {0, 0, 0, 255}, {255, 255, 255, 255}, {255, 0, 0, 255}, {10, 20, 200, 255}};
  // The copy takes the first 3 or all 4 bytes of each colour. Formats other than RGBA are written
  // at 3 bytes a pixel, so the helper suits RGB and RGBA only.
  const int n = format == BitmapBuffer::RGBA ? 4 : 3;
  for (int x = 0; x < 4; ++x) std::memcpy(b->Row(0) + n * x, colors[x], n);
  return b;
}

TEST(ColorModes, EveryFormatGoesToEveryMode) {
  // Pairs each conversion with the format its result must report.
  const struct {
    BitmapBuffer* (*call)(const BitmapBuffer*, progress_callback*);
    int format;
  } modes[] = {{CreateBW, BitmapBuffer::BW},
               {CreateGray, BitmapBuffer::Gray},
               {CreateRGB, BitmapBuffer::RGB},
               {CreatePalette, BitmapBuffer::Indexed}};
  for (int format : kFormats)
    for (const auto& m : modes) {
      SCOPED_TRACE(testing::Message() << format << " -> " << m.format);
      // Pure black and white have an exact form in each mode, so one expectation holds for all
      // pairs, even for the dithering conversion to BW.
      Image s = WhiteWithBlackDot(format, 9, 5, 4, 2);
      // Set on the source so that the check below can tell whether the conversion carries the
      // resolution over.
      s->SetResolution(200);
      Image r(m.call(s.get(), nullptr));
      ASSERT_TRUE(r);
      EXPECT_EQ(r->Format(), m.format);
      EXPECT_EQ(r->Width(), 9u);
      EXPECT_EQ(r->Height(), 5u);
      EXPECT_EQ(r->Resolution(), 200);
      for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 9; ++x)
          ASSERT_EQ(ColorAt(*r, x, y), x == 4 && y == 2 ? kBlack : kWhite) << x << "," << y;
    }
}

TEST(ColorModes, GrayWeighsTheChannels) {
  Image s = FourColors(BitmapBuffer::RGB);
  Image g(CreateGray(s.get(), nullptr));
  ASSERT_TRUE(g);
  const unsigned char* row = g->Row(0);
  EXPECT_EQ(row[0], 0);
  EXPECT_EQ(row[1], 255);
  // 76.245, rounded to 76.
  EXPECT_EQ(row[2], 76);  // 0.299 * 255
  // 2.99 + 11.74 + 22.8 = 37.53, which rounds to 38; cutting off the fraction would give 37 and
  // fail.
  EXPECT_EQ(row[3], std::lround(0.299 * 10 + 0.587 * 20 + 0.114 * 200));
}

TEST(ColorModes, AlphaIsCompositedOnWhite) {
  Image s(new BitmapBuffer(3, 1, BitmapBuffer::RGBA));
  // Three black pixels that differ in alpha alone: 0, 255 and 128.
  const unsigned char px[12] = {0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 128};
  std::memcpy(s->Row(0), px, 12);
  Image g(CreateGray(s.get(), nullptr));
  Image rgb(CreateRGB(s.get(), nullptr));
  ASSERT_TRUE(g && rgb);
  EXPECT_EQ(g->Row(0)[0], 255);  // transparent black shows white
  EXPECT_EQ(g->Row(0)[1], 0);
  // White shows through by 255 - 128 = 127; the tolerance of 1 leaves the rounding open.
  EXPECT_NEAR(g->Row(0)[2], 127, 1);
  EXPECT_EQ(ColorAt(*rgb, 0, 0), kWhite);
}

TEST(ColorModes, RGBOfIndexedUsesThePalette) {
  Image s(new BitmapBuffer(2, 1, BitmapBuffer::Indexed));
  s->Row(0)[0] = 5;
  s->Row(0)[1] = 6;
  const unsigned char entries[6] = {1, 2, 3, 250, 100, 0};
  // Entries are 3 bytes each, so entry 5 starts at byte 15 and the six bytes fill entries 5 and 6,
  // the two indices used above.
  std::memcpy(s->Palette() + 15, entries, 6);
  Image r(CreateRGB(s.get(), nullptr));
  ASSERT_TRUE(r);
  EXPECT_EQ(ColorAt(*r, 0, 0), (Color{1, 2, 3, 255}));
  EXPECT_EQ(ColorAt(*r, 1, 0), (Color{250, 100, 0, 255}));
}

// A plain threshold would turn this even area all black or all white. Dithering has to mix the
// two, and the test accepts 1639 to 2456 black pixels out of 4096, leaving the pattern itself
// open.
TEST(ColorModes, BlackAndWhiteDithersMidGray) {
  Image s(new BitmapBuffer(64, 64, BitmapBuffer::Gray));
  std::memset(s->Data(), 128, s->DataSize());
  Image bw(CreateBW(s.get(), nullptr));
  ASSERT_TRUE(bw);
  int black = 0;
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) black += ColorAt(*bw, x, y)[0] == 0;
  EXPECT_GT(black, 64 * 64 * 4 / 10);
  EXPECT_LT(black, 64 * 64 * 6 / 10);
}

// Four colours fit in the palette, so no approximation is allowed here. The colours are compared
// through ColorAt, which leaves the order of the palette entries free.
TEST(ColorModes, PaletteOfFewColorsIsExact) {
  for (int format : {BitmapBuffer::RGB, BitmapBuffer::RGBA}) {
    Image s = FourColors(format);
    Image p(CreatePalette(s.get(), nullptr));
    ASSERT_TRUE(p);
    for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(ColorAt(*p, x, 0), ColorAt(*s, x, 0)) << x;
  }
}

TEST(ColorModes, PaletteOfManyColorsIsFaithfulAndKeepsBlackAndWhite) {
  // A smooth 64 x 64 gradient of 4096 colours with a black and a white border row.
  Image s(new BitmapBuffer(64, 66, BitmapBuffer::RGB));
  // Rows 1 to 64 hold the gradient, with red and green running from 0 to 252 in steps of 4 and
  // blue fixed at 128. That is far more colours than one-byte indices can tell apart, so the
  // palette has to approximate.
  for (uint32_t y = 0; y < 66; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      unsigned char* p = s->Row(y) + 3 * x;
      // Used for the border rows only: 0 for row 0 and 255 for row 65.
      const int v = y == 0 ? 0 : 255;
      if (y == 0 || y == 65) {
        std::memset(p, v, 3);
      } else {
        p[0] = static_cast<unsigned char>(4 * x);
        p[1] = static_cast<unsigned char>(4 * (y - 1));
        p[2] = static_cast<unsigned char>(128);
      }
    }
  Image p(CreatePalette(s.get(), nullptr));
  ASSERT_TRUE(p);
  ASSERT_EQ(p->Format(), BitmapBuffer::Indexed);
  double error = 0;
  for (uint32_t y = 0; y < 66; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      const Color a = ColorAt(*s, x, y), b = ColorAt(*p, x, y);
      // The border colours must come out exactly, even though each covers just 64 of the 4224
      // pixels and could be merged with a neighbour in the gradient.
      if (y == 0) {
        ASSERT_EQ(b, kBlack);
      }
      if (y == 65) {
        ASSERT_EQ(b, kWhite);
      }
      for (int c = 0; c < 3; ++c) error += std::abs(a[c] - b[c]);
    }
  // The mean difference per channel value, over 64 * 66 * 3 = 12672 values, must stay below 8 of
  // 255 levels. Single pixels may be further off.
  EXPECT_LT(error / (64 * 66 * 3), 8.0);
}

TEST(ColorModes, ConversionsLeaveTheSourceAlone) {
  Image s = FourColors(BitmapBuffer::RGBA);
  Image before(new BitmapBuffer(4, 1, BitmapBuffer::RGBA));
  // A copy of the bytes, not a second handle on the same buffer; otherwise a change to the source
  // would alter both sides of the comparison.
  std::memcpy(before->Data(), s->Data(), s->DataSize());
  for (auto call : {CreateBW, CreateGray, CreateRGB, CreatePalette}) Image(call(s.get(), nullptr));
  EXPECT_TRUE(s->Equals(*before));
}

}  // namespace
