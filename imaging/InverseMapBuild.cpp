// InverseMapBuild.cpp: exact inverse colour map by blocks of cells, with
// Highway SIMD.
//
//   UniqueEntries     the first entry of each distinct colour, in index order
//   SelectCandidates  the entries that can be nearest somewhere in a block
//   FillBlock         the nearest candidate of each of a block's cells
//   FillMap           every block (one source for every instruction set)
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
//  3. FillBlock keys each candidate e at cell c by
//       256 (|e|^2 - 2 c.e) + index = 256 (d - |c|^2) + index,
//     d the squared distance. |c|^2 is the same for all entries at one cell, so
//     the smallest key holds the smallest distance and, among equal distances,
//     the lowest index, as in the exhaustive search; its low byte is the index.
//     Keys lie within -10^8 ... 5 10^7 (components 0-255), so int32 lanes hold
//     them; a cell needs one multiply-add per axis and one minimum per entry.
//     All distances inside 0-255 are far below the search's limit of
//     2147483647, so some entry is always taken and the limit never decides.
//  4. The entry arrays are padded to 256 with a colour far outside 0-255, whose
//     smallest distance to any block exceeds every bound: never a candidate.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/InverseMapBuild.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "imaging/ColorMath.h"
#include "imaging/InverseMapBuild.h"

#include <algorithm>
#include <cstdint>

#ifndef KEL_IMAGING_INVERSEMAPBUILD_ONCE
#define KEL_IMAGING_INVERSEMAPBUILD_ONCE
namespace kel {
namespace map_build {

constexpr int kBlockRed = 8, kBlockGreen = 4, kBlockBlue = 4;
constexpr int kBlockCells = kBlockRed * kBlockGreen * kBlockBlue;
constexpr int32_t kFarAway = 10000;  // note 4

// Distinct colours of a palette as separate component arrays, padded to 256
// (note 4), with each entry's key base 256 |e|^2 + index (note 3).
struct EntrySet {
  int count = 0;
  alignas(64) int32_t red[256];
  alignas(64) int32_t green[256];
  alignas(64) int32_t blue[256];
  alignas(64) int32_t keyBase[256];
};

}  // namespace map_build
}  // namespace kel
#endif  // KEL_IMAGING_INVERSEMAPBUILD_ONCE

HWY_BEFORE_NAMESPACE();
namespace kel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using map_build::EntrySet;
using map_build::kBlockBlue;
using map_build::kBlockCells;
using map_build::kBlockGreen;
using map_build::kBlockRed;

// Note 2: positions (into `all`) of the entries that can be nearest in the box
// [lo[k], hi[k]] of sample values per axis k. Returns their number; `chosen`
// has room for 256 positions and one vector more.
int SelectCandidates(const EntrySet& all, const int32_t* lo, const int32_t* hi, int32_t* chosen) {
  const hn::ScalableTag<int32_t> d;
  const size_t lanes = hn::Lanes(d);
  const size_t padded = (static_cast<size_t>(all.count) + lanes - 1) / lanes * lanes;
  const int32_t* axes[3] = {all.red, all.green, all.blue};
  HWY_ALIGN int32_t nearest[256];
  auto bound = hn::Set(d, INT32_MAX);
  for (size_t i = 0; i < padded; i += lanes) {
    auto near = hn::Zero(d), far = hn::Zero(d);
    for (int k = 0; k < 3; ++k) {
      const auto v = hn::Load(d, axes[k] + i);
      const auto l = hn::Set(d, lo[k]), h = hn::Set(d, hi[k]);
      const auto out = hn::Max(hn::Max(hn::Sub(l, v), hn::Sub(v, h)), hn::Zero(d));
      const auto end = hn::Max(hn::Sub(v, l), hn::Sub(h, v));
      near = hn::Add(near, hn::Mul(out, out));
      far = hn::Add(far, hn::Mul(end, end));
    }
    hn::Store(near, d, nearest + i);
    bound = hn::Min(bound, far);
  }
  // The bound is at most 3 x 255^2: one more stays within int32.
  const auto above = hn::Add(hn::MinOfLanes(d, bound), hn::Set(d, 1));
  size_t n = 0;
  for (size_t i = 0; i < padded; i += lanes) {
    const auto keep = hn::Lt(hn::Load(d, nearest + i), above);
    n += hn::CompressStore(hn::Iota(d, static_cast<int32_t>(i)), keep, d, chosen + n);
  }
  return static_cast<int>(n);
}

// Note 3: the nearest of the n chosen entries for every cell of the block whose
// first cell is (R0, G0, B0), written to the map. Cell k of the block is red
// k % 8, green k / 8 % 4, blue k / 32.
void FillBlock(const EntrySet& all, const int32_t* chosen, int n, int R0, int G0, int B0,
               unsigned char* colorMap) {
  const hn::ScalableTag<int32_t> d;
  const size_t lanes = hn::Lanes(d);
  HWY_ALIGN int32_t red[kBlockCells], green[kBlockCells], blue[kBlockCells], best[kBlockCells];
  for (int k = 0; k < kBlockCells; ++k) {
    red[k] = 8 * (R0 + k % kBlockRed) + 7;
    green[k] = 4 * (G0 + k / kBlockRed % kBlockGreen) + 3;
    blue[k] = 8 * (B0 + k / (kBlockRed * kBlockGreen)) + 7;
  }
  for (size_t v = 0; v < static_cast<size_t>(kBlockCells); v += lanes) {
    const auto cr = hn::Load(d, red + v), cg = hn::Load(d, green + v), cb = hn::Load(d, blue + v);
    auto key = hn::Set(d, INT32_MAX);
    for (int c = 0; c < n; ++c) {
      const int e = chosen[c];
      auto dot = hn::Mul(cr, hn::Set(d, all.red[e]));
      dot = hn::Add(dot, hn::Mul(cg, hn::Set(d, all.green[e])));
      dot = hn::Add(dot, hn::Mul(cb, hn::Set(d, all.blue[e])));
      key = hn::Min(key, hn::Sub(hn::Set(d, all.keyBase[e]), hn::ShiftLeft<9>(dot)));
    }
    hn::Store(key, d, best + v);
  }
  for (int k = 0; k < kBlockCells; ++k) {
    const int r = R0 + k % kBlockRed, g = G0 + k / kBlockRed % kBlockGreen,
              b = B0 + k / (kBlockRed * kBlockGreen);
    colorMap[r | (g << 5) | (b << 11)] = static_cast<unsigned char>(best[k] & 255);
  }
}

void FillMap(const EntrySet& all, unsigned char* colorMap) {
  HWY_ALIGN int32_t chosen[256 + HWY_MAX_BYTES / sizeof(int32_t)];
  for (int B0 = 0; B0 < 32; B0 += kBlockBlue)
    for (int G0 = 0; G0 < 64; G0 += kBlockGreen)
      for (int R0 = 0; R0 < 32; R0 += kBlockRed) {
        const int32_t lo[3] = {8 * R0 + 7, 4 * G0 + 3, 8 * B0 + 7};
        const int32_t hi[3] = {8 * (R0 + kBlockRed - 1) + 7, 4 * (G0 + kBlockGreen - 1) + 3,
                               8 * (B0 + kBlockBlue - 1) + 7};
        const int n = SelectCandidates(all, lo, hi, chosen);
        FillBlock(all, chosen, n, R0, G0, B0, colorMap);
      }
}

}  // namespace HWY_NAMESPACE
}  // namespace kel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel {

HWY_EXPORT(FillMap);

namespace {

// Note 1: the lowest-indexed entry of every distinct colour, in index order.
void UniqueEntries(const tagRGBQUAD* palette, map_build::EntrySet& out) {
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
    const int32_t r = palette[i].rgbRed, g = palette[i].rgbGreen, b = palette[i].rgbBlue;
    out.red[out.count] = r;
    out.green[out.count] = g;
    out.blue[out.count] = b;
    out.keyBase[out.count] = 256 * (r * r + g * g + b * b) + i;
    ++out.count;
  }
  for (int i = out.count; i < 256; ++i) {
    out.red[i] = out.green[i] = out.blue[i] = map_build::kFarAway;
    out.keyBase[i] = 0;
  }
}

}  // namespace

void BuildInverseMap(const tagRGBQUAD* palette, unsigned char* colorMap) {
  map_build::EntrySet all;
  UniqueEntries(palette, all);
  HWY_DYNAMIC_DISPATCH(FillMap)(all, colorMap);
}

}  // namespace kel
#endif  // HWY_ONCE
