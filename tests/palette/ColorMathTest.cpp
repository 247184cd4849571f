// Checks CColorMath against the literal definitions: the whole map for many
// palettes, the three searches for values inside and far outside 0-255.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <random>

#include "imaging/ColorMath.h"
#include "tests/palette/EveryTarget.h"
#include "tests/palette/LiteralPalette.h"
#include "tests/palette/PaletteCases.h"

namespace {

using palette_cases::Kind;

// Top corner of a map cell.
void Corner(int cell, int& r, int& g, int& b) {
  r = 8 * (cell & 31) + 7;
  g = 4 * ((cell >> 5) & 63) + 3;
  b = 8 * (cell >> 11) + 7;
}

// Every cell of the library's map (seen through GetNearestColorUI at any point
// of the cell) equals the literal map.
void ExpectSameMap(const CColorMath& fast, const literal::ColorMath& ref) {
  int wrong = 0;
  for (int cell = 0; cell < 65536; ++cell) {
    int r, g, b;
    Corner(cell, r, g, b);
    const unsigned char got =
        fast.GetNearestColorUI(r - (cell % 8), g - (cell % 4), b - (cell / 8 % 8));
    if (got != ref.colorMap[cell] && ++wrong <= 5)
      ADD_FAILURE() << "cell " << cell << ": got " << int{got} << ", want "
                    << int{ref.colorMap[cell]};
  }
  EXPECT_EQ(wrong, 0);
}

// Queries near 0-255, far outside it, at the edges where distances pass
// 2147483647, and at the ends of int.
std::vector<std::array<int, 3>> Queries(std::mt19937& rng) {
  std::vector<std::array<int, 3>> q;
  std::uniform_int_distribution<int> near(-300, 555), far(-70000, 70000), any(INT_MIN, INT_MAX);
  const int edges[] = {INT_MIN, -46342, -46341, -46340, -46339, -32768, -1793,  -1792, -65,
                       -64,     -63,    -1,     0,      255,    256,    318,    319,   320,
                       2047,    2048,   46594,  46595,  46596,  46597,  INT_MAX};
  std::uniform_int_distribution<int> edge(0, sizeof edges / sizeof *edges - 1), mode(0, 3);
  for (int i = 0; i < 3000; ++i) {
    std::array<int, 3> v;
    for (int& c : v) {
      switch (mode(rng)) {
        case 0:
          c = near(rng);
          break;
        case 1:
          c = far(rng);
          break;
        case 2:
          c = edges[edge(rng)];
          break;
        default:
          c = any(rng);
          break;
      }
    }
    q.push_back(v);
  }
  return q;
}

class ColorMathPalettes : public ::testing::TestWithParam<std::tuple<Kind, int>> {};

// Once for each instruction set: the map, the three searches at random and
// edge values, at the entries' own colours and on a grid of 0-255.
TEST_P(ColorMathPalettes, MapAndSearchesEqualTheLiteralForms) {
  std::mt19937 rng(1000 + std::get<1>(GetParam()));
  tagRGBQUAD pal[256];
  palette_cases::MakePalette(std::get<0>(GetParam()), rng, pal);
  auto ref = std::make_unique<literal::ColorMath>();
  ref->SetPalette(pal);
  const auto queries = Queries(rng);
  palette_cases::ForEachTarget("map and searches", [&] {
    CColorMath fast;
    fast.SetPalette(pal);
    ExpectSameMap(fast, *ref);
    for (const auto& v : queries) {
      const auto [r, g, b] = v;
      ASSERT_EQ(fast.GetNearestColor2(r, g, b), ref->Search(r, g, b)) << r << " " << g << " " << b;
      ASSERT_EQ(fast.GetNearestColor(r, g, b), ref->Nearest(r, g, b)) << r << " " << g << " " << b;
      ASSERT_EQ(fast.GetNearestColorUI(r, g, b), ref->NearestUI(r, g, b))
          << r << " " << g << " " << b;
    }
    // Every entry's own colour and every point of a coarse grid of 0-255.
    for (int i = 0; i < 256; ++i)
      ASSERT_EQ(fast.GetNearestColor2(pal[i].rgbRed, pal[i].rgbGreen, pal[i].rgbBlue),
                ref->Search(pal[i].rgbRed, pal[i].rgbGreen, pal[i].rgbBlue));
    for (int r = 0; r < 256; r += 5)
      for (int g = 1; g < 256; g += 6)
        for (int b = 2; b < 256; b += 7)
          ASSERT_EQ(fast.GetNearestColor2(r, g, b), ref->Search(r, g, b));

    // Other reserved bytes change no answer and no cell.
    tagRGBQUAD other[256];
    std::memcpy(other, pal, sizeof other);
    for (auto& e : other) e.rgbReserved ^= 0xA5;
    fast.SetPalette(other);
    ExpectSameMap(fast, *ref);
    EXPECT_EQ(fast.GetPalette()[7].rgbReserved, other[7].rgbReserved);
  });
}

INSTANTIATE_TEST_SUITE_P(Kinds, ColorMathPalettes,
                         ::testing::Combine(::testing::Values(Kind::kRandom, Kind::kDuplicates,
                                                              Kind::kFew, Kind::kClustered,
                                                              Kind::kCube, Kind::kSingle,
                                                              Kind::kCorners),
                                            ::testing::Range(0, 3)),
                         [](const auto& info) {
                           return std::string(palette_cases::Name(std::get<0>(info.param))) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

TEST(ColorMath, TiesGoToTheLowestIndex) {
  // Entries 3 and 9 at the same distance 1 from (10, 10, 10); 200 is a copy of 9.
  tagRGBQUAD pal[256];
  for (auto& e : pal) e = {250, 250, 250, 0};
  pal[9] = {10, 10, 11, 0};
  pal[3] = {10, 11, 10, 0};
  pal[200] = pal[9];
  CColorMath cm;
  cm.SetPalette(pal);
  EXPECT_EQ(cm.GetNearestColor2(10, 10, 10), 3);
  EXPECT_EQ(cm.GetNearestColor2(11, 10, 10), 9);  // exact colour of 9 and 200
  EXPECT_EQ(cm.GetNearestColor2(250, 250, 250), 0);
  // All entries equal: index 0 everywhere, also in the map.
  for (auto& e : pal) e = {1, 2, 3, 4};
  cm.SetPalette(pal);
  EXPECT_EQ(cm.GetNearestColor2(200, 100, 0), 0);
  EXPECT_EQ(cm.GetNearestColorUI(200, 100, 0), 0);
}

TEST(ColorMath, FarValuesAndClamping) {
  tagRGBQUAD pal[256];
  std::mt19937 rng(5);
  palette_cases::MakePalette(Kind::kRandom, rng, pal);
  pal[17] = {0, 0, 0, 0};  // black somewhere past index 0
  CColorMath cm;
  cm.SetPalette(pal);
  // Every entry lies at least 2147483647 away: index 0.
  EXPECT_EQ(cm.GetNearestColor2(-50000, 0, 0), 0);
  EXPECT_EQ(cm.GetNearestColor(0, 100000, 0), 0);
  EXPECT_EQ(cm.GetNearestColor(INT_MIN, INT_MIN, INT_MIN), 0);
  // -46340 squared is still below the limit: black (17) is found.
  EXPECT_EQ(cm.GetNearestColor2(-46340, 0, 0), 17);
  // Outside 0-255 GetNearestColor searches the value itself, GetNearestColorUI
  // looks up the clamped one.
  EXPECT_EQ(cm.GetNearestColor(-1, 0, 0), cm.GetNearestColor2(-1, 0, 0));
  EXPECT_EQ(cm.GetNearestColorUI(-1, 0, 0), cm.GetNearestColorUI(0, 0, 0));
  EXPECT_EQ(cm.GetNearestColorUI(-900, 300, 256), cm.GetNearestColor(0, 255, 255));
}

TEST(ColorMath, EntryValueAndPaletteStorage) {
  tagRGBQUAD pal[256] = {};
  pal[5] = {0x11, 0x22, 0x33, 0x44};
  pal[6] = {0xFF, 0xFE, 0xFD, 0xFC};
  CColorMath cm;
  cm.SetPalette(pal);
  EXPECT_EQ(cm[5], 0x44332211);
  EXPECT_EQ(static_cast<unsigned>(cm[6]), 0xFCFDFEFFu);

  // Writing through GetPalette is searched at once and mapped by SetPalette(null).
  tagRGBQUAD* storage = cm.GetPalette();
  storage[200] = {100, 100, 100, 0};
  EXPECT_EQ(cm.GetNearestColor2(100, 100, 100), 200);
  EXPECT_NE(cm.GetNearestColorUI(100, 100, 100), 200);
  {
    // Every kind of query is answered from the written entries, before and
    // after the map is rebuilt.
    std::mt19937 rng(77);
    for (int i = 0; i < 256; i += 3)
      storage[i] = {static_cast<unsigned char>(rng()), static_cast<unsigned char>(rng()),
                    static_cast<unsigned char>(rng()), 0};
    auto ref = std::make_unique<literal::ColorMath>();
    std::memcpy(ref->palette, storage, sizeof ref->palette);
    const auto queries = Queries(rng);
    for (const auto& v : queries)
      ASSERT_EQ(cm.GetNearestColor2(v[0], v[1], v[2]), ref->Search(v[0], v[1], v[2]));
    cm.SetPalette(nullptr);
    for (const auto& v : queries)
      ASSERT_EQ(cm.GetNearestColor2(v[0], v[1], v[2]), ref->Search(v[0], v[1], v[2]));
    storage[200] = {100, 100, 100, 0};
  }
  cm.SetPalette(nullptr);
  EXPECT_EQ(cm.GetNearestColorUI(100, 100, 100), 200);
  EXPECT_EQ(cm[200], 0x00646464);

  // SetPalette(null) on an unchanged palette rebuilds an identical map, and
  // SetPalette of its own storage is a plain rebuild.
  std::vector<unsigned char> before;
  for (int cell = 0; cell < 65536; cell += 1) {
    int r, g, b;
    Corner(cell, r, g, b);
    before.push_back(cm.GetNearestColorUI(r, g, b));
  }
  cm.SetPalette(nullptr);
  cm.SetPalette(cm.GetPalette());
  for (int cell = 0; cell < 65536; ++cell) {
    int r, g, b;
    Corner(cell, r, g, b);
    ASSERT_EQ(cm.GetNearestColorUI(r, g, b), before[cell]);
  }
}

TEST(ColorMath, MaxMinTemplates) {
  const int a = 3, b = 3;
  EXPECT_EQ(&SRC_max(a, b), &b);  // equal: the second
  EXPECT_EQ(&SRC_min(a, b), &a);  // equal: the first
  EXPECT_EQ(SRC_max(-4, 9), 9);
  EXPECT_EQ(SRC_min(-4, 9), -4);
  EXPECT_EQ(SRC_min(255, SRC_max(0, 300)), 255);
  EXPECT_EQ(SRC_min(255, SRC_max(0, -7)), 0);
}

}  // namespace
