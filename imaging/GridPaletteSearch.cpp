// GridPaletteSearch.cpp: nearest entry of a palette that starts with a grid.
//
//   Levels            the strictly rising levels of one axis from a stride
//   FillAxis          an axis' nearest-level table
//   Square            a squared difference, cut to 2147483647
//   kel::BuildGridSearch, kel::GridNearest
//
// The header's notes state why the answers equal the exhaustive search's.
// Distances: each squared difference is cut to M = 2147483647, so a sum is
// exact below M and M or more otherwise; sums of M or more only ever compete
// with a best of M or more, whose answer is 0 whatever the order.

#include "imaging/GridPaletteSearch.h"

#include "imaging/ColorMath.h"

namespace kel {
namespace {

inline int Component(const tagRGBQUAD& e, int axis) {
  return axis == 0 ? e.rgbRed : (axis == 1 ? e.rgbGreen : e.rgbBlue);
}

// The number of entries 0, stride, 2 stride, ... (below 256) whose `axis`
// component rises strictly and whose other components equal entry 0's.
int Levels(const tagRGBQUAD* palette, int axis, int stride, uint8_t* levels) {
  int n = 0;
  for (int i = 0; i < 256; i += stride) {
    const tagRGBQUAD& e = palette[i];
    bool same = true;
    for (int other = 0; other < 3; ++other)
      if (other != axis && Component(e, other) != Component(palette[0], other)) same = false;
    if (!same || (n > 0 && Component(e, axis) <= levels[n - 1])) break;
    levels[n++] = static_cast<uint8_t>(Component(e, axis));
  }
  return n;
}

// Note 3: for v = -1 ... 256 the lowest of the levels nearest to v.
void FillAxis(const uint8_t* levels, int n, int stride, uint16_t* at, uint8_t* level) {
  for (int v = -1; v <= 256; ++v) {
    int best = 0;
    for (int i = 1; i < n; ++i) {
      const int d = v - levels[i], bestD = v - levels[best];
      if (d * d < bestD * bestD) best = i;
    }
    at[v + 1] = static_cast<uint16_t>(best * stride);
    level[v + 1] = levels[best];
  }
}

inline int ClampIndex(int v) {
  return v < -1 ? 0 : (v > 256 ? 257 : v + 1);
}

}  // namespace

void BuildGridSearch(const tagRGBQUAD* palette, GridSearch* grid) {
  grid->usable = false;
  uint8_t red[256], green[256], blue[256];
  const int nr = Levels(palette, 0, 1, red);
  const int ng = Levels(palette, 1, nr, green);
  int nb = Levels(palette, 2, nr * ng, blue);
  // Every entry of a full blue layer must sit where the grid puts it.
  int checked = 0;
  for (int k = 0; k < nb; ++k) {
    bool layer = true;
    for (int j = 0; j < ng && layer; ++j)
      for (int i = 0; i < nr && layer; ++i) {
        const tagRGBQUAD& e = palette[i + nr * j + nr * ng * k];
        layer = e.rgbRed == red[i] && e.rgbGreen == green[j] && e.rgbBlue == blue[k];
      }
    if (!layer) break;
    ++checked;
  }
  nb = checked;
  const int size = nr * ng * nb;
  if (size < 8) return;
  // Header note 5: only the first entry of each colour outside the grid counts.
  bool isRed[256] = {}, isGreen[256] = {}, isBlue[256] = {};
  for (int i = 0; i < nr; ++i) isRed[red[i]] = true;
  for (int j = 0; j < ng; ++j) isGreen[green[j]] = true;
  for (int k = 0; k < nb; ++k) isBlue[blue[k]] = true;
  int extras = 0;
  for (int x = size; x < 256; ++x) {
    const tagRGBQUAD& e = palette[x];
    bool repeat = isRed[e.rgbRed] && isGreen[e.rgbGreen] && isBlue[e.rgbBlue];
    for (int y = 0; y < extras && !repeat; ++y)
      repeat = grid->extraRed[y] == e.rgbRed && grid->extraGreen[y] == e.rgbGreen &&
               grid->extraBlue[y] == e.rgbBlue;
    if (repeat) continue;
    if (extras == GridSearch::kMaxExtras) return;
    grid->extraRed[extras] = e.rgbRed;
    grid->extraGreen[extras] = e.rgbGreen;
    grid->extraBlue[extras] = e.rgbBlue;
    grid->extraIndex[extras] = static_cast<uint8_t>(x);
    ++extras;
  }
  grid->extras = extras;
  FillAxis(red, nr, 1, grid->redAt, grid->redLevel);
  FillAxis(green, ng, nr, grid->greenAt, grid->greenLevel);
  FillAxis(blue, nb, nr * ng, grid->blueAt, grid->blueLevel);
  grid->usable = true;
}

// A squared difference cut to kLimit: sums below kLimit stay exact, sums of
// kLimit or more stay so, and three of them cannot overflow.
constexpr int64_t kLimit = 2147483647;
inline int64_t Square(int value, int component) {
  const int64_t d = int64_t{value} - component;
  return d * d < kLimit ? d * d : kLimit;
}

unsigned GridNearest(const GridSearch& grid, int red, int green, int blue) {
  const int ir = ClampIndex(red), ig = ClampIndex(green), ib = ClampIndex(blue);
  int64_t best = Square(red, grid.redLevel[ir]) + Square(green, grid.greenLevel[ig]) +
                 Square(blue, grid.blueLevel[ib]);
  unsigned index = unsigned{grid.redAt[ir]} + grid.greenAt[ig] + grid.blueAt[ib];
  for (int x = 0; x < grid.extras; ++x) {
    const int64_t d = Square(red, grid.extraRed[x]) + Square(green, grid.extraGreen[x]) +
                      Square(blue, grid.extraBlue[x]);
    if (d < best) {
      best = d;
      index = grid.extraIndex[x];
    }
  }
  return best < kLimit ? index : 0u;
}

}  // namespace kel
