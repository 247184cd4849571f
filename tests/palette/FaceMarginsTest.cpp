// Checks kel::BuildFaceMargins: wherever a margin allows it, the map's answer
// for the clamped value is the exhaustive search's answer for the value
// itself, at the margin's very limit, on every face and edge, for every kind
// of palette; every instruction set gives the same margins.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "imaging/FaceMargins.h"
#include "tests/palette/EveryTarget.h"
#include "tests/palette/LiteralPalette.h"
#include "tests/palette/PaletteCases.h"

namespace {

using palette_cases::Kind;

class FaceMarginsTest : public ::testing::TestWithParam<Kind> {};

// Checks the margins of one palette; counts the face cells that have one.
void CheckMargins(const literal::ColorMath& ref, const std::vector<uint8_t>& margins,
                  std::mt19937& rng, int* withMargin) {
  const int last[3] = {31, 63, 31}, shift[3] = {3, 2, 3};
  *withMargin = 0;
  for (int cell = 0; cell < 65536; ++cell) {
    const int at[3] = {cell & 31, (cell >> 5) & 63, cell >> 11};
    // The faces the cell lies on: +1 above 255, -1 below 0, 0 none.
    int side[3], faces = 0;
    for (int k = 0; k < 3; ++k) {
      side[k] = at[k] == 0 ? -1 : (at[k] == last[k] ? 1 : 0);
      faces += side[k] != 0;
    }
    const int m = margins[cell];
    if (faces == 0) {
      ASSERT_EQ(m, 0) << "cell " << cell << " lies on no face";
      continue;
    }
    if (m == 0) continue;
    ++*withMargin;
    const int expected = ref.colorMap[cell];
    // Points of the cell's face part: two opposite corners and a random one.
    for (int point = 0; point < 3; ++point) {
      int c[3];
      for (int k = 0; k < 3; ++k) {
        const int lo = at[k] << shift[k], hi = lo + (1 << shift[k]) - 1;
        c[k] =
            point == 0 ? lo : (point == 1 ? hi : std::uniform_int_distribution<int>(lo, hi)(rng));
      }
      // The whole margin on each face alone, then shared among all of them.
      for (int only = 0; only <= 3; ++only) {
        if (only < 3 && side[only] == 0) continue;
        int q[3] = {c[0], c[1], c[2]}, left = m, shared = faces;
        for (int k = 0; k < 3; ++k) {
          if (side[k] == 0 || (only < 3 && k != only)) continue;
          q[k] = side[k] > 0 ? 255 : 0;
          const int t = only < 3 ? m : left / shared--;
          left -= t;
          q[k] += side[k] * t;
        }
        ASSERT_EQ(ref.Search(q[0], q[1], q[2]), expected)
            << "cell " << cell << " margin " << m << " query " << q[0] << ' ' << q[1] << ' '
            << q[2];
      }
    }
  }
}

// The margins of the best instruction set are checked against the search;
// every other one must give the same margins.
TEST_P(FaceMarginsTest, ClampedAnswerExactWithinMargin) {
  std::mt19937 rng(static_cast<unsigned>(GetParam()) + 17);
  for (int round = 0; round < 2; ++round) {
    auto ref = std::make_unique<literal::ColorMath>();
    palette_cases::MakePalette(GetParam(), rng, ref->palette);
    ref->SetPalette(nullptr);
    std::vector<uint8_t> first;
    palette_cases::ForEachTarget("face margins", [&] {
      std::vector<uint8_t> margins(65536, 77);
      kel::BuildFaceMargins(ref->palette, ref->colorMap, margins.data());
      if (!first.empty()) {
        ASSERT_EQ(margins, first);
        return;
      }
      first = margins;
      int withMargin = 0;
      CheckMargins(*ref, margins, rng, &withMargin);
      if (HasFatalFailure()) return;
      // The cube's outer entries lie on the faces: most face cells have a margin.
      if (GetParam() == Kind::kCube) {
        EXPECT_GT(withMargin, 5000);
      }
    });
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaceMarginsTest,
                         ::testing::Values(Kind::kRandom, Kind::kDuplicates, Kind::kFew,
                                           Kind::kClustered, Kind::kCube, Kind::kSingle,
                                           Kind::kCorners),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return std::string(palette_cases::Name(info.param));
                         });

}  // namespace
