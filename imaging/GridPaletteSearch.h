// GridPaletteSearch.h: exact nearest-entry search for a palette that starts
// with a colour grid.
//
//   kel::GridSearch        the grid found in a palette, with its extra entries
//   kel::BuildGridSearch   finds the grid
//   kel::GridNearest       lowest index at the smallest squared distance
//
// Notes
//  1. A grid is nr x ng x nb levels, each list strictly rising, laid out from
//     entry 0 with red fastest: entry i + nr j + nr ng k is (red[i], green[j],
//     blue[k]). The entries after it, the extras, are searched one by one.
//  2. The distance to grid entry (i, j, k) is dr(i) + dg(j) + db(k), so the
//     nearest grid entries are the products of each axis' nearest levels, and
//     since the index rises with each of i, j, k, the lowest index among them
//     takes each axis' lowest nearest level. The extras all have higher
//     indices: one replaces the best only at a strictly smaller distance.
//  3. For a value below 0 the nearest level is the lowest, above 255 the
//     highest (levels lie in 0-255 and differ): each axis looks up the value
//     clamped to -1 ... 256.
//  4. Distances are exact in 64 bits; as in the exhaustive search an entry
//     counts only below 2147483647, and when none does the answer is 0. The
//     answers are those of the exhaustive search for every int query.
//  5. An extra whose colour equals that of a lower-indexed entry (in the grid
//     or an earlier extra) is at the same distance from every point and loses
//     every tie: it is never an answer and is dropped. The grid is used when
//     at most kMaxExtras extras remain.
#ifndef KEL_IMAGING_GRIDPALETTESEARCH_H
#define KEL_IMAGING_GRIDPALETTESEARCH_H

#include <cstdint>

struct tagRGBQUAD;

namespace kel {

struct GridSearch {
  static constexpr int kMaxExtras = 16;
  bool usable = false;  // a grid of at least 8 entries and few enough extras
  int extras = 0;       // entries after the grid
  // Per axis, for a value v clamped to -1 ... 256, at v + 1: the lowest
  // nearest level's position times the axis stride, and the level.
  uint16_t redAt[258], greenAt[258], blueAt[258];
  uint8_t redLevel[258], greenLevel[258], blueLevel[258];
  int32_t extraRed[kMaxExtras], extraGreen[kMaxExtras], extraBlue[kMaxExtras];
  uint8_t extraIndex[kMaxExtras];
};

// Looks for a grid at the start of the 256 entries of `palette` (note 1) and
// fills `grid`; grid->usable tells whether GridNearest may be used.
void BuildGridSearch(const tagRGBQUAD* palette, GridSearch* grid);

// The exhaustive search's answer for (red, green, blue), any int values, for
// the palette `grid` was built from while grid.usable.
unsigned GridNearest(const GridSearch& grid, int red, int green, int blue);

}  // namespace kel

#endif  // KEL_IMAGING_GRIDPALETTESEARCH_H
