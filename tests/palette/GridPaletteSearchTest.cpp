// Checks kel::GridNearest against the literal 256-entry search: grids with and
// without extra entries, ties between levels, between grid and extras and
// among extras, queries far outside 0-255, and palettes that hold no grid.

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <random>
#include <vector>

#include "imaging/GridPaletteSearch.h"
#include "tests/palette/LiteralPalette.h"
#include "tests/palette/PaletteCases.h"

namespace {

// nr x ng x nb levels from entry 0, red fastest; the rest of the 256 entries
// are taken from `extras` in turn (or repeat the grid's last entry).
void GridPalette(const std::vector<int>& red, const std::vector<int>& green,
                 const std::vector<int>& blue, const std::vector<tagRGBQUAD>& extras,
                 tagRGBQUAD* p) {
  int i = 0;
  for (int b : blue)
    for (int g : green)
      for (int r : red)
        p[i++] = {static_cast<unsigned char>(b), static_cast<unsigned char>(g),
                  static_cast<unsigned char>(r), 0};
  for (size_t x = 0; i < 256; ++i, ++x)
    p[i] = extras.empty() ? p[i - 1] : extras[x % extras.size()];
}

// Queries: random ones near and far from 0-255, each level midpoint on each
// axis, and the ends of the int range.
std::vector<int> Queries(std::mt19937& rng) {
  std::vector<int> q;
  std::uniform_int_distribution<int> near(-600, 900), far(-50000, 50000), any(INT_MIN, INT_MAX);
  for (int n = 0; n < 20000; ++n) {
    const int kind = n % 4;
    for (int c = 0; c < 3; ++c)
      q.push_back(kind == 3 ? any(rng) : (kind == 2 ? far(rng) : near(rng)));
  }
  for (int v = -3; v <= 258; ++v) q.insert(q.end(), {v, v, v, v, 128, 60, 60, v, 200, 7, 201, v});
  for (int v : {INT_MIN, INT_MIN + 1, -46341, -46340, 46595, 46596, INT_MAX})
    q.insert(q.end(), {v, 0, 0, 0, v, 255, v, v, v});
  return q;
}

struct GridCase {
  const char* name;
  std::vector<int> red, green, blue;
  std::vector<tagRGBQUAD> extras;
};

void PrintTo(const GridCase& c, std::ostream* out) {
  *out << c.name;
}

class GridNearestTest : public ::testing::TestWithParam<GridCase> {};

TEST_P(GridNearestTest, MatchesLiteralSearch) {
  const GridCase& c = GetParam();
  auto ref = std::make_unique<literal::ColorMath>();
  GridPalette(c.red, c.green, c.blue, c.extras, ref->palette);
  auto grid = std::make_unique<kel::GridSearch>();
  kel::BuildGridSearch(ref->palette, grid.get());
  ASSERT_TRUE(grid->usable);
  std::mt19937 rng(7);
  const std::vector<int> q = Queries(rng);
  for (size_t i = 0; i < q.size(); i += 3)
    ASSERT_EQ(kel::GridNearest(*grid, q[i], q[i + 1], q[i + 2]),
              ref->Search(q[i], q[i + 1], q[i + 2]))
        << q[i] << ", " << q[i + 1] << ", " << q[i + 2];
}

std::vector<int> AllLevels() {
  std::vector<int> v(256);
  for (int i = 0; i < 256; ++i) v[i] = i;
  return v;
}

const std::vector<int> kSix = {0, 51, 102, 153, 204, 255};
const std::vector<int> kSeven = {0, 43, 85, 128, 170, 213, 255};
// Grays as in the cube palette; colours equal to grid entries; two extras at
// the same place; an extra halfway between two levels.
const std::vector<tagRGBQUAD> kGrays = {
    {32, 32, 32, 0}, {96, 96, 96, 0}, {160, 160, 160, 0}, {224, 224, 224, 0}};
const std::vector<tagRGBQUAD> kTies = {
    {51, 43, 0, 0}, {20, 20, 20, 0}, {20, 20, 20, 0}, {25, 21, 25, 0}, {255, 255, 255, 0}};

INSTANTIATE_TEST_SUITE_P(Grids, GridNearestTest,
                         ::testing::Values(GridCase{"CubeWithGrays", kSix, kSeven, kSix, kGrays},
                                           GridCase{"CubeWithTies", kSix, kSeven, kSix, kTies},
                                           GridCase{"EvenLevels",
                                                    {0, 10, 20, 30},
                                                    {5, 15, 25, 35},
                                                    {0, 20, 40, 60},
                                                    kTies},  // 192 extras, but only 5 colours
                                           GridCase{"Full",
                                                    {0, 10, 20, 30, 40, 50, 60, 70},
                                                    {0, 100, 200, 250},
                                                    {3, 9, 27, 81, 243, 244, 250, 254},
                                                    {}},
                                           GridCase{"OneAxis", AllLevels(), {0}, {0}, {}}),
                         [](const ::testing::TestParamInfo<GridCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(GridSearchBuild, FindsNoGridWhereThereIsNone) {
  std::mt19937 rng(11);
  tagRGBQUAD p[256];
  auto grid = std::make_unique<kel::GridSearch>();
  for (const palette_cases::Kind kind : {palette_cases::Kind::kRandom, palette_cases::Kind::kSingle,
                                         palette_cases::Kind::kClustered}) {
    palette_cases::MakePalette(kind, rng, p);
    kel::BuildGridSearch(p, grid.get());
    EXPECT_FALSE(grid->usable) << palette_cases::Name(kind);
  }
  // A cube whose levels fall, and one with too many different extras.
  GridPalette({255, 204, 153, 102, 51, 0}, kSeven, kSix, kGrays, p);
  kel::BuildGridSearch(p, grid.get());
  EXPECT_FALSE(grid->usable);
  GridPalette({0, 100}, {0, 100}, {0, 100}, {}, p);
  for (int i = 8; i < 256; ++i) p[i] = {static_cast<unsigned char>(i), 1, 2, 0};
  kel::BuildGridSearch(p, grid.get());
  EXPECT_FALSE(grid->usable);
  // The cube palette itself is found.
  palette_cases::CubePalette(p);
  kel::BuildGridSearch(p, grid.get());
  EXPECT_TRUE(grid->usable);
}

}  // namespace
