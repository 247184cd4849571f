// Flips, turns and resizes of the stand-in library on small images with known
// pixels, in every format.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "host/bitmap/Resample.h"
#include "tests/host/TestImages.h"

using namespace bbTransformations;

namespace {

// Every pixel white except the listed black ones.
void ExpectOnlyBlackAt(const BitmapBuffer& b, std::set<std::pair<uint32_t, uint32_t>> black) {
  // The colour compared is what ColorAt reports, so the same check serves every pixel format. Its
  // fourth value, alpha, is not looked at.
  for (uint32_t y = 0; y < b.Height(); ++y)
    for (uint32_t x = 0; x < b.Width(); ++x) {
      // The set is looked up by (x, y), column first, so {3, 0} means the fourth pixel of the top
      // row.
      const int expected = black.count({x, y}) ? 0 : 255;
      const auto c = ColorAt(b, x, y);
      // A failed ASSERT leaves this helper at the first wrong pixel, so a bad image gives one
      // message instead of one per pixel. The calling test still goes on.
      ASSERT_EQ(c[0], expected) << "at " << x << "," << y;
      ASSERT_EQ(c[1], expected) << "at " << x << "," << y;
      ASSERT_EQ(c[2], expected) << "at " << x << "," << y;
    }
}

// The parameter is a BitmapBuffer format. Each TEST_P below runs once per entry of kFormats and
// hands the format to the images it makes.
class EveryFormat : public ::testing::TestWithParam<int> {};

TEST_P(EveryFormat, FlipsMirrorExactly) {
  // A width of 5 does not fill a byte in the one-bit format, so a flip that reversed whole bytes
  // without regard to the padding bits would put the dot in the wrong column. The dot also lies
  // off both mirror axes, so a flip that did nothing would show.
  Image s = WhiteWithBlackDot(GetParam(), 5, 3, 1, 0);
  s->SetResolution(150);
  Image h(CreateFlipH(s.get(), nullptr));
  Image v(CreateFlipV(s.get(), nullptr));
  ASSERT_TRUE(h && v);
  // Besides the pixels, a flip has to carry over the format, the size and the resolution.
  for (const BitmapBuffer* r : {h.get(), v.get()}) {
    EXPECT_EQ(r->Format(), GetParam());
    EXPECT_EQ(r->Width(), 5u);
    EXPECT_EQ(r->Height(), 3u);
    EXPECT_EQ(r->Resolution(), 150);
  }
  // Column x goes to w - 1 - x, here 5 - 1 - 1 = 3, and the row stays.
  ExpectOnlyBlackAt(*h, {{3, 0}});  // the horizontal flip mirrors left and right
  // Row y goes to h - 1 - y, here 3 - 1 - 0 = 2, and the column stays.
  ExpectOnlyBlackAt(*v, {{1, 2}});
  ExpectOnlyBlackAt(*s, {{1, 0}});  // the source is untouched
}

TEST_P(EveryFormat, QuarterTurnsAreExactAndCounterClockwise) {
  // 5 x 3 with a dot at (1, 0): a counter-clockwise quarter turn takes (x, y) to
  // (y, w - 1 - x).
  Image s = WhiteWithBlackDot(GetParam(), 5, 3, 1, 0);
  // Angles that differ by whole turns must agree: 450 and -270 are both 90. For 90 the dot goes to
  // (0, 5 - 1 - 1) = (0, 3); for 180 to (4 - 1, 2 - 0) = (3, 2); for 270 to (h - 1 - y, x) = (2,
  // 1). Odd quarter turns swap width and height.
  const struct {
    double angle;
    uint32_t w, h, x, y;
  } cases[] = {{90, 3, 5, 0, 3},  {450, 3, 5, 0, 3},  {-270, 3, 5, 0, 3},
               {180, 5, 3, 3, 2}, {-180, 5, 3, 3, 2}, {270, 3, 5, 2, 1},
               {-90, 3, 5, 2, 1}, {0, 5, 3, 1, 0},    {720, 5, 3, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.angle);
    Image r(CreateRotated(s.get(), c.angle, nullptr));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Format(), GetParam());
    ASSERT_EQ(r->Width(), c.w);
    ASSERT_EQ(r->Height(), c.h);
    ExpectOnlyBlackAt(*r, {{c.x, c.y}});
  }
}

TEST_P(EveryFormat, OtherAnglesEnlargeWithWhiteCorners) {
  // The source is black all over, so any white in the result was added by the turn.
  Image s(new BitmapBuffer(40, 20, GetParam()));
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 0; x < 40; ++x) SetGray(*s, x, y, 0);
  s->SetResolution(96);
  for (double angle : {45.0, -30.0, 100.0}) {
    SCOPED_TRACE(angle);
    Image r(CreateRotated(s.get(), angle, nullptr));
    ASSERT_TRUE(r);
    const double a = angle * M_PI / 180;
    // The bounding box of the turned rectangle. The absolute values matter at 100 degrees, where
    // the cosine is negative. At 45 degrees both sides are 60 * 0.7071, about 42.4; the tolerance
    // of 2 leaves room for rounding to whole pixels.
    const double w = 40 * std::fabs(std::cos(a)) + 20 * std::fabs(std::sin(a));
    const double h = 40 * std::fabs(std::sin(a)) + 20 * std::fabs(std::cos(a));
    EXPECT_NEAR(r->Width(), w, 2.0);
    EXPECT_NEAR(r->Height(), h, 2.0);
    EXPECT_EQ(r->Format(), GetParam());
    EXPECT_EQ(r->Resolution(), 96);
    // The last column and row, for the four corners and the middle.
    const uint32_t W = r->Width() - 1, H = r->Height() - 1;
    for (auto corner : {std::pair<uint32_t, uint32_t>{0, 0}, {W, 0}, {0, H}, {W, H}})
      EXPECT_EQ(ColorAt(*r, corner.first, corner.second)[0], 255);
    EXPECT_EQ(ColorAt(*r, W / 2, H / 2)[0], 0);
    // Nothing is cut off: the dark area is the source's 800 pixels, give or take
    // the edges.
    int dark = 0;
    // Edge pixels may be blends of black and white, so a pixel counts as dark below half
    // brightness. The source's outline is 120 pixels long, which makes the tolerance of 60 about
    // half a pixel along it.
    for (uint32_t y = 0; y < r->Height(); ++y)
      for (uint32_t x = 0; x < r->Width(); ++x) dark += ColorAt(*r, x, y)[0] < 128;
    EXPECT_NEAR(dark, 800, 60);
  }
}

TEST_P(EveryFormat, NonFiniteAngleGivesNull) {
  // The source itself is valid, so a null result can only come from the angle.
  Image s = WhiteWithBlackDot(GetParam(), 4, 4, 0, 0);
  for (double angle :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()})
    EXPECT_EQ(CreateRotated(s.get(), angle, nullptr), nullptr);
}

TEST_P(EveryFormat, ResizeMakesExactlyTheSizeAsked) {
  Image s = WhiteWithBlackDot(GetParam(), 10, 6, 2, 3);
  s->SetResolution(72);
  // The sizes shrink, enlarge, do both at once (3 x 40), go down to a single pixel and keep the
  // size (10 x 6). Most do not have the source's proportions, and with the last argument false
  // they must still be met exactly.
  for (resizeType q : {Bad, Good, Best})
    for (auto size : {std::pair<uint32_t, uint32_t>{17, 9}, {3, 40}, {1, 1}, {10, 6}, {640, 480}}) {
      SCOPED_TRACE(testing::Message() << q << " " << size.first << "x" << size.second);
      Image r(CreateResized(s.get(), size.first, size.second, q, true, nullptr, false));
      ASSERT_TRUE(r);
      EXPECT_EQ(r->Width(), size.first);
      EXPECT_EQ(r->Height(), size.second);
      EXPECT_EQ(r->Format(), GetParam());
      EXPECT_EQ(r->Resolution(), 72);
    }
  // A size of zero is refused with null, not with an empty image.
  EXPECT_EQ(CreateResized(s.get(), 0, 5, Best, true, nullptr, false), nullptr);
}

TEST_P(EveryFormat, ResizeKeepsPureBlackAndWhite) {
  // Left half black, right half white: every filter leaves the halves' insides pure.
  Image s(new BitmapBuffer(16, 8, GetParam()));
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 16; ++x) SetGray(*s, x, y, x < 8 ? 0 : 255);
  // Width 5 shrinks and width 40 enlarges. At 5 each output column spans 3.2 source columns, so
  // the first covers 0 to 3.2 and the last 12.8 to 16, both well away from the edge at 8.
  for (resizeType q : {Bad, Good, Best})
    for (uint32_t w : {5u, 40u}) {
      Image r(CreateResized(s.get(), w, 8, q, true, nullptr, false));
      ASSERT_TRUE(r);
      EXPECT_EQ(ColorAt(*r, 0, 4), (std::array<int, 4>{0, 0, 0, 255})) << q << " " << w;
      EXPECT_EQ(ColorAt(*r, w - 1, 4), (std::array<int, 4>{255, 255, 255, 255})) << q << " " << w;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat, ::testing::ValuesIn(kFormats));

// The distinct values of the first channel, which stands for all of them in a gray image.
std::set<int> GrayValues(const BitmapBuffer& b) {
  std::set<int> values;
  for (uint32_t y = 0; y < b.Height(); ++y)
    for (uint32_t x = 0; x < b.Width(); ++x) values.insert(ColorAt(b, x, y)[0]);
  return values;
}

TEST(Resize, QualityTypesDifferOnStripes) {
  // Columns alternating black, white.  Shrunk by 3: nearest and bilinear pick
  // single columns (only 0 and 255); area averaging mixes each three columns.
  Image s = Stripes(BitmapBuffer::Gray, 12, 4);
  Image bad(CreateResized(s.get(), 4, 4, Bad, true, nullptr, false));
  Image good(CreateResized(s.get(), 4, 4, Good, true, nullptr, false));
  Image best(CreateResized(s.get(), 4, 4, Best, true, nullptr, false));
  ASSERT_TRUE(bad && good && best);
  EXPECT_EQ(GrayValues(*bad), (std::set<int>{0, 255}));
  EXPECT_EQ(GrayValues(*good), (std::set<int>{0, 255}));
  // The columns start with black, so the groups of three are black-white-black, 255 / 3 = 85, and
  // white-black-white, 2 * 255 / 3 = 170.
  EXPECT_EQ(GrayValues(*best), (std::set<int>{85, 170}));

  // Enlarged 4 times: nearest keeps two values, bilinear and the cubic filter
  // make ramps, and they are not the same ramps.
  Image bigBad(CreateResized(s.get(), 48, 4, Bad, true, nullptr, false));
  Image bigGood(CreateResized(s.get(), 48, 4, Good, true, nullptr, false));
  Image bigBest(CreateResized(s.get(), 48, 4, Best, true, nullptr, false));
  ASSERT_TRUE(bigBad && bigGood && bigBest);
  EXPECT_EQ(GrayValues(*bigBad), (std::set<int>{0, 255}));
  EXPECT_GT(GrayValues(*bigGood).size(), 2u);
  EXPECT_GT(GrayValues(*bigBest).size(), 2u);
  EXPECT_FALSE(bigGood->Equals(*bigBest));
}

TEST(Resize, KeepAspectFitsInside) {
  Image s = WhiteWithBlackDot(BitmapBuffer::RGB, 40, 20, 0, 0);
  // The width would allow a scale of 2.5 and the height one of 5. The smaller one wins, which
  // gives 100 x 50.
  Image r(CreateResized(s.get(), 100, 100, Best, true, nullptr, true));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Width(), 100u);
  EXPECT_EQ(r->Height(), 50u);
}

TEST(Resize, NearestKeepsPaletteIndices) {
  Image s(new BitmapBuffer(6, 6, BitmapBuffer::Indexed));
  // Since y stays below 7, 7 * x + y is different for every pixel, and a misplaced index cannot go
  // unnoticed.
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < 6; ++x) s->Row(y)[x] = static_cast<unsigned char>(7 * x + y);
  // This is the red byte of entry 7, the entry that pixel (1, 0) uses.
  s->Palette()[3 * 7] = 200;  // a palette that is not the ramp
  Image r(CreateResized(s.get(), 12, 12, Bad, true, nullptr, false));
  ASSERT_TRUE(r);
  EXPECT_EQ(std::memcmp(r->Palette(), s->Palette(), 768), 0);
  // The raw indices are compared, not the colours. Each source pixel becomes a 2 x 2 block, hence
  // the halved coordinates.
  for (uint32_t y = 0; y < 12; ++y)
    for (uint32_t x = 0; x < 12; ++x) EXPECT_EQ(r->Row(y)[x], s->Row(y / 2)[x / 2]);
}

// The straightforward form of bbResample: filter the whole image horizontally,
// then vertically, with the same taps.
Image ReferenceResample(const BitmapBuffer& s, uint32_t w, uint32_t h, bbFilter f) {
  const int n = s.Format() == BitmapBuffer::RGB ? 3 : s.Format() == BitmapBuffer::RGBA ? 4 : 1;
  // One list per output position, each holding pairs of source index and weight.
  const auto across = bbAxisTaps(s.Width(), w, f, true);
  const auto down = bbAxisTaps(s.Height(), h, f, true);
  // The first factor is widened to size_t so that the product is not formed in 32 bits. The
  // intermediate image has the new width and the old height.
  std::vector<float> mid(size_t{w} * n * s.Height());
  for (uint32_t y = 0; y < s.Height(); ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < n; ++c) {
        float sum = 0;
        for (const auto& t : across[x]) sum += t.second * s.Row(y)[t.first * n + c];
        // The sums stay unrounded floats between the passes, so rounding happens once, at the end.
        mid[(size_t{y} * w + x) * n + c] = sum;
      }
  Image out(new BitmapBuffer(w, h, s.Format()));
  for (uint32_t y = 0; y < h; ++y)
    for (size_t i = 0; i < size_t{w} * n; ++i) {
      float sum = 0;
      for (const auto& t : down[y]) sum += t.second * mid[size_t{t.first} * w * n + i];
      // The value is rounded and then clamped before the cast, since a sum outside 0 to 255 would
      // wrap around to a wrong shade.
      out->Row(y)[i] = static_cast<unsigned char>(std::clamp(std::lround(sum), 0L, 255L));
    }
  return out;
}

TEST(Resample, RingOfRowsGivesTheStraightforwardResult) {
  // The fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int format : {BitmapBuffer::Gray, BitmapBuffer::RGB, BitmapBuffer::RGBA}) {
    Image s(new BitmapBuffer(23, 17, format));
    for (size_t i = 0; i < s->DataSize(); ++i) s->Data()[i] = random() & 0xFF;
    // From 23 x 17 the sizes shrink both ways, enlarge both ways, leave the width alone, and
    // shrink one way while enlarging the other.
    for (bbFilter f : {bbFilter::Bilinear, bbFilter::Best})
      for (auto size : {std::pair<uint32_t, uint32_t>{7, 5}, {50, 41}, {23, 3}, {4, 60}}) {
        Image fast(bbResample(*s, size.first, size.second, f, true, nullptr));
        Image reference = ReferenceResample(*s, size.first, size.second, f);
        ASSERT_TRUE(fast);
        EXPECT_TRUE(fast->Equals(*reference)) << format << " " << size.first << "x" << size.second;
      }
  }
}

TEST(Resample, TapsOfAreaAveragingCoverTheirSpan) {
  // 10 -> 4: each output covers 2.5 source samples.
  const auto taps = bbAxisTaps(10, 4, bbFilter::Best, true);
  ASSERT_EQ(taps.size(), 4u);
  // Output 1 covers the source from 2.5 to 5. Half of sample 2 weighs 0.5 / 2.5 = 0.2, samples 3
  // and 4 weigh 1 / 2.5 = 0.4 each, and the three add up to 1.
  ASSERT_EQ(taps[1].size(), 3u);  // samples 2 (half), 3, 4
  EXPECT_EQ(taps[1][0].first, 2u);
  EXPECT_FLOAT_EQ(taps[1][0].second, 0.2f);
  EXPECT_FLOAT_EQ(taps[1][1].second, 0.4f);
  EXPECT_FLOAT_EQ(taps[1][2].second, 0.4f);
}

TEST(Library, NullSourceGivesNull) {
  EXPECT_EQ(CreateFlipH(nullptr, nullptr), nullptr);
  EXPECT_EQ(CreateRotated(nullptr, 10, nullptr), nullptr);
  EXPECT_EQ(CreateResized(nullptr, 8, 8, Best, true, nullptr, false), nullptr);
  EXPECT_EQ(CreatePalette(nullptr, nullptr), nullptr);
}

}  // namespace
