// InverseMapBuild.cpp: exact inverse colour map by blocks of cells.
//
//   UniqueEntries     the first entry of each distinct colour, in index order
//   SelectCandidates  the entries that can be nearest somewhere in a block
//   FillBlock         distance buffer over a block's cells, entry by entry
//   kel::BuildInverseMap
//
// Notes
//  1. An entry whose colour equals that of a lower-indexed entry is at the same
//     distance from every point and loses every tie, so it is never an answer
//     and is dropped first. A palette of one colour repeated costs one entry.
//  2. The map is filled in blocks of 8 x 4 x 4 cells (red, green, blue). For a
//     block, T is the smallest over the entries of the largest squared distance
//     from the entry to the block's sample points (per axis the farther end).
//     Every sample point has a nearest distance of at most T, so an entry whose
//     smallest distance to the block's box exceeds T is never nearest there,
//     nor tied with the nearest: it is left out. Kept entries stay in index order.
//  3. FillBlock visits the kept entries in index order and replaces a cell's
//     answer only on a strictly smaller distance, so ties keep the lowest index,
//     as in the exhaustive search. All distances inside 0-255 are exact ints
//     (at most 3 x 255^2), far below the search's limit of 2147483647, so some
//     entry is always taken and the limit never decides.
//  4. The inner loops run over the 8 red cells of a row with fixed trip counts
//     so that the compiler turns them into vector code.

#include "imaging/InverseMapBuild.h"
#include "imaging/ColorMath.h"

#include <algorithm>
#include <cstdint>

namespace kel {
namespace {

constexpr int kBlockRed = 8, kBlockGreen = 4, kBlockBlue = 4;
constexpr int kBlockCells = kBlockRed * kBlockGreen * kBlockBlue;

// Distinct colours of a palette as separate component arrays with their indices.
struct EntrySet {
  int count = 0;
  int32_t red[256], green[256], blue[256];
  uint8_t index[256];
};

// Note 1: the lowest-indexed entry of every distinct colour, in index order.
void UniqueEntries(const tagRGBQUAD* palette, EntrySet& out) {
  uint32_t keys[256];
  for (int i = 0; i < 256; ++i) {
    const uint32_t rgb = (uint32_t{palette[i].rgbRed} << 16) |
                         (uint32_t{palette[i].rgbGreen} << 8) | palette[i].rgbBlue;
    keys[i] = (rgb << 8) | static_cast<uint32_t>(i);
  }
  std::sort(keys, keys + 256);
  bool keep[256] = {};
  for (int i = 0; i < 256; ++i)
    if (i == 0 || (keys[i] >> 8) != (keys[i - 1] >> 8)) keep[keys[i] & 255] = true;
  out.count = 0;
  for (int i = 0; i < 256; ++i) {
    if (!keep[i]) continue;
    out.red[out.count] = palette[i].rgbRed;
    out.green[out.count] = palette[i].rgbGreen;
    out.blue[out.count] = palette[i].rgbBlue;
    out.index[out.count] = static_cast<uint8_t>(i);
    ++out.count;
  }
}

// Squared distance from v to the interval [lo, hi], and to its farther end.
inline int32_t Near2(int32_t v, int32_t lo, int32_t hi) {
  const int32_t d = v < lo ? lo - v : (v > hi ? v - hi : 0);
  return d * d;
}
inline int32_t Far2(int32_t v, int32_t lo, int32_t hi) {
  const int32_t d = std::max(v - lo, hi - v);
  return d * d;
}

// Note 2: positions (into `all`) of the entries that can be nearest in the box
// [rLo, rHi] x [gLo, gHi] x [bLo, bHi] of sample values. Returns their number.
int SelectCandidates(const EntrySet& all, int32_t rLo, int32_t rHi, int32_t gLo, int32_t gHi,
                     int32_t bLo, int32_t bHi, uint8_t* chosen) {
  int32_t nearest[256];
  int32_t bound = INT32_MAX;
  for (int i = 0; i < all.count; ++i) {
    nearest[i] =
        Near2(all.red[i], rLo, rHi) + Near2(all.green[i], gLo, gHi) + Near2(all.blue[i], bLo, bHi);
    const int32_t farthest =
        Far2(all.red[i], rLo, rHi) + Far2(all.green[i], gLo, gHi) + Far2(all.blue[i], bLo, bHi);
    bound = std::min(bound, farthest);
  }
  int n = 0;
  for (int i = 0; i < all.count; ++i)
    if (nearest[i] <= bound) chosen[n++] = static_cast<uint8_t>(i);
  return n;
}

// Note 3: the nearest kept entry for every cell of the block whose first cell
// is (R0, G0, B0), written to the map.
void FillBlock(const EntrySet& all, const uint8_t* chosen, int n, int R0, int G0, int B0,
               unsigned char* colorMap) {
  int32_t bestDist[kBlockCells];
  int32_t bestIndex[kBlockCells];
  for (int k = 0; k < kBlockCells; ++k) {
    bestDist[k] = INT32_MAX;
    bestIndex[k] = 0;
  }
  for (int c = 0; c < n; ++c) {
    const int e = chosen[c];
    int32_t dr2[kBlockRed], dg2[kBlockGreen], db2[kBlockBlue];
    for (int i = 0; i < kBlockRed; ++i) {
      const int32_t d = 8 * (R0 + i) + 7 - all.red[e];
      dr2[i] = d * d;
    }
    for (int i = 0; i < kBlockGreen; ++i) {
      const int32_t d = 4 * (G0 + i) + 3 - all.green[e];
      dg2[i] = d * d;
    }
    for (int i = 0; i < kBlockBlue; ++i) {
      const int32_t d = 8 * (B0 + i) + 7 - all.blue[e];
      db2[i] = d * d;
    }
    const int32_t index = all.index[e];
    for (int b = 0; b < kBlockBlue; ++b) {
      for (int g = 0; g < kBlockGreen; ++g) {
        const int32_t base = db2[b] + dg2[g];
        int32_t* dist = bestDist + (b * kBlockGreen + g) * kBlockRed;
        int32_t* best = bestIndex + (b * kBlockGreen + g) * kBlockRed;
        for (int r = 0; r < kBlockRed; ++r) {
          const int32_t d = base + dr2[r];
          const bool closer = d < dist[r];
          dist[r] = closer ? d : dist[r];
          best[r] = closer ? index : best[r];
        }
      }
    }
  }
  for (int b = 0; b < kBlockBlue; ++b)
    for (int g = 0; g < kBlockGreen; ++g)
      for (int r = 0; r < kBlockRed; ++r)
        colorMap[(R0 + r) | ((G0 + g) << 5) | ((B0 + b) << 11)] =
            static_cast<unsigned char>(bestIndex[(b * kBlockGreen + g) * kBlockRed + r]);
}

}  // namespace

void BuildInverseMap(const tagRGBQUAD* palette, unsigned char* colorMap) {
  EntrySet all;
  UniqueEntries(palette, all);
  uint8_t chosen[256];
  for (int B0 = 0; B0 < 32; B0 += kBlockBlue)
    for (int G0 = 0; G0 < 64; G0 += kBlockGreen)
      for (int R0 = 0; R0 < 32; R0 += kBlockRed) {
        const int n = SelectCandidates(all, 8 * R0 + 7, 8 * (R0 + kBlockRed - 1) + 7, 4 * G0 + 3,
                                       4 * (G0 + kBlockGreen - 1) + 3, 8 * B0 + 7,
                                       8 * (B0 + kBlockBlue - 1) + 7, chosen);
        FillBlock(all, chosen, n, R0, G0, B0, colorMap);
      }
}

}  // namespace kel
