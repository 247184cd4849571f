// Checks kel::OutsideNearest and kel::NearOutsideNearest: in every region
// outside the colour cube and every sub-box of the keyed range, at the
// corners of its box and at random points inside it, and beyond the farthest
// bands, their answers are the literal exhaustive search's, for every kind of
// palette and every instruction set; and the lists answer most queries
// themselves.

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "imaging/NearestEntrySearch.h"
#include "imaging/OutsideCandidates.h"
#include "tests/palette/EveryTarget.h"
#include "tests/palette/LiteralPalette.h"
#include "tests/palette/PaletteCases.h"

namespace {

using palette_cases::Kind;

// The values of one component's state: inside 0-255, or an excess band
// below 0 or above 255 (1-3, 4-15, ..., 4096-16383, 16384-46340).
struct Span {
  int lo, hi;
};

Span SpanOf(int state) {
  if (state == 0) return {0, 255};
  const int band = (state - 1) % 8;
  const int lo = band == 0 ? 1 : 1 << (2 * band),
            hi = band == 7 ? 46340 : (1 << (2 * band + 2)) - 1;
  return state <= 8 ? Span{-hi, -lo} : Span{255 + lo, 255 + hi};
}

// The lists' answer: by the keyed kernel near the cube, else by the list.
// The index from the answer's word, -1 for none.
int ListAnswer(kel::OutsideCandidates* candidates, int r, int g, int b) {
  const uint32_t* word = kel::InKeyedRange(r, g, b) ? kel::NearOutsideNearest(candidates, r, g, b)
                                                    : kel::OutsideNearest(candidates, r, g, b);
  return word == nullptr ? -1 : static_cast<int>(*word >> 24);
}

void CheckEveryRegion(Kind kind) {
  std::mt19937 rng(17 + static_cast<int>(kind));
  tagRGBQUAD pal[256];
  palette_cases::MakePalette(kind, rng, pal);
  auto ref = std::make_unique<literal::ColorMath>();
  std::memcpy(ref->palette, pal, sizeof pal);
  auto candidates = std::make_unique<kel::OutsideCandidates>();
  kel::ResetOutsideCandidates(pal, candidates.get());
  long listed = 0, queries = 0;
  const auto check = [&](int r, int g, int b) {
    const int got = ListAnswer(candidates.get(), r, g, b);
    ++queries;
    if (got < 0) return;
    ++listed;
    ASSERT_EQ(got, ref->Search(r, g, b)) << "query " << r << ", " << g << ", " << b;
  };
  // The 8 corners of a box, then random points in it.
  auto checkBox = [&](const Span* span) {
    for (int v = 0; v < 8; ++v)
      check(v & 1 ? span[0].hi : span[0].lo, v & 2 ? span[1].hi : span[1].lo,
            v & 4 ? span[2].hi : span[2].lo);
    for (int n = 0; n < 6; ++n) {
      int q[3];
      for (int k = 0; k < 3; ++k)
        q[k] = std::uniform_int_distribution<int>(span[k].lo, span[k].hi)(rng);
      check(q[0], q[1], q[2]);
    }
  };
  for (int s0 = 0; s0 < 17; ++s0)
    for (int s1 = 0; s1 < 17; ++s1)
      for (int s2 = 0; s2 < 17; ++s2) {
        if (s0 == 0 && s1 == 0 && s2 == 0) continue;
        const Span span[3] = {SpanOf(s0), SpanOf(s1), SpanOf(s2)};
        checkBox(span);
        if (::testing::Test::HasFatalFailure()) return;
      }
  // The sub-boxes of the keyed range: per component below (down to -1792),
  // a quarter of 0-255, or above (up to 2047); their corners and random points.
  for (int sub = 0; sub < 216; ++sub) {
    const int state[3] = {sub / 36, sub / 6 % 6, sub % 6};
    Span span[3];
    bool inside = true;
    for (int k = 0; k < 3; ++k) {
      span[k] = state[k] == 0   ? Span{-1792, -1}
                : state[k] == 5 ? Span{256, 2047}
                                : Span{64 * (state[k] - 1), 64 * state[k] - 1};
      inside = inside && state[k] != 0 && state[k] != 5;
    }
    if (inside) continue;
    checkBox(span);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Beyond the last band: every entry lies 2147483647 or more away.
  for (const int far : {-46341, 46596, INT32_MIN, INT32_MAX}) {
    check(far, 0, 0);
    check(100, far, 300);
    check(-5, 7, far);
  }
  // Most queries have a list to answer them.
  EXPECT_GT(listed, queries / 2) << listed << " of " << queries;
}

class OutsideCandidatesTest : public ::testing::TestWithParam<Kind> {};

TEST_P(OutsideCandidatesTest, EqualsTheLiteralSearchInEveryRegion) {
  palette_cases::ForEachTarget("outside lists", [&] { CheckEveryRegion(GetParam()); });
}

// A palette of one grey and its copies and of colours on one line: many
// entries at equal distances, whichever way a query lies.
TEST(OutsideCandidates, TiesGoToTheLowestIndex) {
  tagRGBQUAD pal[256];
  for (int i = 0; i < 256; ++i) {
    const unsigned char v = static_cast<unsigned char>(i % 3 == 0 ? 128 : (i % 3 == 1 ? 0 : 255));
    pal[i] = {v, static_cast<unsigned char>(255 - v), v, static_cast<unsigned char>(i)};
  }
  auto ref = std::make_unique<literal::ColorMath>();
  std::memcpy(ref->palette, pal, sizeof pal);
  auto candidates = std::make_unique<kel::OutsideCandidates>();
  kel::ResetOutsideCandidates(pal, candidates.get());
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> any(-50000, 50000), near(-1792, 2047);
  int listed = 0;
  for (int n = 0; n < 20000; ++n) {
    int q[3] = {any(rng), any(rng), any(rng)};
    if (n % 4 < 2) q[0] = near(rng), q[1] = near(rng), q[2] = near(rng);
    if (n % 2) q[n % 3] = 255 - q[(n + 1) % 3];  // on a plane of equal distances
    if (q[0] >= 0 && q[0] <= 255 && q[1] >= 0 && q[1] <= 255 && q[2] >= 0 && q[2] <= 255) continue;
    const int got = ListAnswer(candidates.get(), q[0], q[1], q[2]);
    if (got < 0) continue;
    ++listed;
    ASSERT_EQ(got, ref->Search(q[0], q[1], q[2])) << q[0] << ", " << q[1] << ", " << q[2];
  }
  EXPECT_GT(listed, 8000);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OutsideCandidatesTest,
                         ::testing::Values(Kind::kRandom, Kind::kDuplicates, Kind::kFew,
                                           Kind::kClustered, Kind::kCube, Kind::kSingle,
                                           Kind::kCorners),
                         [](const auto& info) { return palette_cases::Name(info.param); });

}  // namespace
