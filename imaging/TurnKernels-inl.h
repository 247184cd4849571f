// Helpers shared by the quarter-turn kernels (Turn8Kernels.cpp, Turn24Kernels.cpp and
// TurnBitKernels.cpp), compiled for each instruction set with them. Included after
// "hwy/highway.h", once per target.
//
//   TurnRange           pixels moved one by one, for what the blocks leave (notes 1, 2)
//   ForEachTile         the tile loop of the byte and 3-byte turns, by squares (note 4);
//                       ForEachTileAndNext passes each tile the one after it
//   PrefetchRows        a constant count of rows fetched ahead (note 6)
//   Transpose16x16      16 x 16 byte transposes, one per 16-byte block of a vector
//   CopyRow             a tile's row copied by whole vectors, unrolled
//   LoadBlocks16        16-byte rows `step` bytes apart gathered into the blocks of a vector
//
// Notes
//  1. A quarter turn is a transpose followed by a mirror. Destination row i holds source column
//     ColumnOf(i) and destination column j holds source row RowOf(j); for Rotate90 those are
//     (width-1-i, j), for Rotate270 (i, height-1-j). The kernels read the rows of a block in the
//     RowOf order and store the transposed rows at their destination row, so no pixel is ever
//     reversed inside a vector.
//  2. Only whole blocks go through the vector code; what does not fill a block is moved pixel by
//     pixel, and no load or store ever leaves the images (a 3-byte block loads 16 bytes for its 12,
//     so such blocks stop 2 pixels before the end of a row).
//  3. No kernel allocates: blocks live in registers or in small arrays on the stack (at most about
//     68 KiB, the 1-bit GFNI turn's blocks for tiles of 1024 rows).
//  4. Quarter turns go by tiles: a tile's source rows are copied whole into a block on the stack,
//     so every cache line of the source is read in one burst whatever the strides (power-of-two
//     strides would otherwise make the lines of one column evict each other), and each load of the
//     transposes then stays within the block, not within as many pages as the tile has rows. At 1
//     and 3 bytes whole tiles start on a cache line of the source and the columns left at either
//     side go by narrower tiles. The sizes (Turn8Kernels.cpp, note 1; Turn24Kernels.cpp, note 1)
//     were chosen by measurement on images of 8192 x 8192.
//  5. Where source and destination together take StreamBytes() bytes or more (they do not both stay
//     in the last-level cache), the byte and 3-byte turns write the destination with streaming
//     stores: it saves reading each destination line before it is overwritten and leaves the cache
//     to the source (6000 x 4000 at 1 byte: 2.0 against 2.6 ms on AMD family 26). Only aligned
//     vectors of 32 or 64 bytes stream (half or whole cache lines; on AVX2 the halves stream faster
//     than plain stores, 10.9 against 15.2 ms at 8192 x 8192 on AMD family 26); 16-byte targets
//     store plainly. How each depth streams: Turn8Kernels.cpp, note 2; Turn24Kernels.cpp, note 2.
//  6. The byte and 3-byte turns prefetch the next tile's source rows while they turn a tile, a few
//     rows before each transpose, so that its strided reads no longer wait on memory (8192 x 8192
//     on AMD family 26, AVX3_DL: 7.1 to 5.5 ms at 1 byte, 32 to 21 ms at 3 bytes). The counts are
//     constants: the same prefetches in a loop of run-time length, issued ahead of the transposes'
//     loads, measured as slow as none.

// Per-target include guard: toggled by foreach_target.h for each target.
#if defined(KEL_IMAGING_TURNKERNELS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KEL_IMAGING_TURNKERNELS_INL_H_
#undef KEL_IMAGING_TURNKERNELS_INL_H_
#else
#define KEL_IMAGING_TURNKERNELS_INL_H_
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hwy/cache_control.h"
#include "hwy/highway.h"
#include "imaging/TransformKernels-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kel {
namespace geometry {
namespace HWY_NAMESPACE {

// Moves pixels one by one for destination rows of the source columns [x0, x1) and the
// destination columns [j0, j1) (note 1).
template <size_t kBytes>
void TurnRange(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270,
               size_t x0, size_t x1, size_t j0, size_t j1) {
  for (size_t x = x0; x < x1; ++x) {
    uint8_t* o = dst + (rotate270 ? x : width - 1 - x) * height * kBytes;
    for (size_t j = j0; j < j1; ++j) {
      const size_t y = rotate270 ? height - 1 - j : j;
      std::memcpy(o + j * kBytes, src + (y * width + x) * kBytes, kBytes);
    }
  }
}

// Calls turn(xt, jt) for every kTileX x kTileJ tile of [0, wt) x [0, ht) (source columns by
// destination columns), area by area of areaX x areaJ pixels (multiples of the tile), and
// within an area down its columns of tiles: a column of tiles writes its destination rows
// from left to right (note 4).
template <size_t kTileX, size_t kTileJ, class Turn>
HWY_INLINE void ForEachTile(size_t wt, size_t ht, size_t areaX, size_t areaJ, const Turn& turn) {
  for (size_t xs = 0; xs < wt; xs += areaX) {
    for (size_t js = 0; js < ht; js += areaJ) {
      const size_t xEnd = std::min(xs + areaX, wt), jEnd = std::min(js + areaJ, ht);
      for (size_t xt = xs; xt < xEnd; xt += kTileX) {
        for (size_t jt = js; jt < jEnd; jt += kTileJ) turn(xt, jt);
      }
    }
  }
}

// Calls turn(xt, jt, next) for every tile in ForEachTile's order, with next the tile that
// follows it (nullptr for the last), so that a tile's work can fetch the next one's source.
struct TileAt {
  size_t x, j;
};

template <size_t kTileX, size_t kTileJ, class Turn>
HWY_INLINE void ForEachTileAndNext(size_t wt, size_t ht, size_t areaX, size_t areaJ,
                                   const Turn& turn) {
  TileAt pending{0, 0};
  bool have = false;
  ForEachTile<kTileX, kTileJ>(wt, ht, areaX, areaJ, [&](size_t xt, size_t jt) {
    const TileAt next{xt, jt};
    if (have) turn(pending.x, pending.j, &next);
    pending = next, have = true;
  });
  if (have) turn(pending.x, pending.j, static_cast<const TileAt*>(nullptr));
}

// Prefetches kRows rows, row k at first + k * rowStep: the cache lines of their first kBytes
// bytes (note 6). Constant counts, so that the prefetches are unrolled among the work they
// hide behind.
template <size_t kRows, size_t kBytes>
HWY_INLINE void PrefetchRows(const uint8_t* first, ptrdiff_t rowStep) {
  for (size_t k = 0; k < kRows; ++k) {
    const uint8_t* p = first + static_cast<ptrdiff_t>(k) * rowStep;
    for (size_t b = 0; b < kBytes; b += 64) hwy::Prefetch(p + b);
    hwy::Prefetch(p + kBytes - 1);  // the last line, where p does not start one
  }
}

#if HWY_TARGET != HWY_SCALAR
// Transposes the 16 x 16 bytes in each 16-byte block of the rows load(0), ..., load(15) and
// passes the columns to store(0, column), ..., store(15, column): four rounds of
// interleaving rows i and i+8 each rotate the 8-bit (row, column) address by one bit, so
// after four the row and column swap. The rows are named locals because vectors may not live
// in arrays (SVE vectors have no size).
template <class D, class Load, class Store>
HWY_INLINE void Transpose16x16(D d, const Load& load, const Store& store) {
  using V = hn::Vec<D>;
  V r0 = load(0), r1 = load(1), r2 = load(2), r3 = load(3), r4 = load(4), r5 = load(5);
  V r6 = load(6), r7 = load(7), r8 = load(8), r9 = load(9), r10 = load(10), r11 = load(11);
  V r12 = load(12), r13 = load(13), r14 = load(14), r15 = load(15);
  for (int round = 0; round < 4; ++round) {
    const V t0 = hn::InterleaveLower(d, r0, r8), t1 = hn::InterleaveUpper(d, r0, r8);
    const V t2 = hn::InterleaveLower(d, r1, r9), t3 = hn::InterleaveUpper(d, r1, r9);
    const V t4 = hn::InterleaveLower(d, r2, r10), t5 = hn::InterleaveUpper(d, r2, r10);
    const V t6 = hn::InterleaveLower(d, r3, r11), t7 = hn::InterleaveUpper(d, r3, r11);
    const V t8 = hn::InterleaveLower(d, r4, r12), t9 = hn::InterleaveUpper(d, r4, r12);
    const V t10 = hn::InterleaveLower(d, r5, r13), t11 = hn::InterleaveUpper(d, r5, r13);
    const V t12 = hn::InterleaveLower(d, r6, r14), t13 = hn::InterleaveUpper(d, r6, r14);
    const V t14 = hn::InterleaveLower(d, r7, r15), t15 = hn::InterleaveUpper(d, r7, r15);
    r0 = t0, r1 = t1, r2 = t2, r3 = t3, r4 = t4, r5 = t5, r6 = t6, r7 = t7;
    r8 = t8, r9 = t9, r10 = t10, r11 = t11, r12 = t12, r13 = t13, r14 = t14, r15 = t15;
  }
  store(0, r0), store(1, r1), store(2, r2), store(3, r3), store(4, r4), store(5, r5);
  store(6, r6), store(7, r7), store(8, r8), store(9, r9), store(10, r10), store(11, r11);
  store(12, r12), store(13, r13), store(14, r14), store(15, r15);
}

// Vectors of up to 64 bytes for the byte and 3-byte turns: one 16-byte block for each 16
// source rows of the byte turn, or each 4 of the 3-byte turn. Scalable targets (SVE) take 16
// bytes: the code needs the vector length at compile time.
#if HWY_HAVE_SCALABLE
using DTurn = hn::Full128<uint8_t>;
#else
using DTurn = hn::CappedTag<uint8_t, 64>;
#endif

// Copies kBytes (a multiple of 64) from s to o by whole vectors of DTurn: a constant count,
// unrolled, where a copy by memcpy may become a string instruction, slow to start (26
// against 18 ms for the 3-byte turn at 8192 x 8192 on AVX2, AMD family 26).
template <size_t kBytes>
HWY_INLINE void CopyRow(const uint8_t* HWY_RESTRICT s, uint8_t* HWY_RESTRICT o) {
  const DTurn d;
  constexpr size_t L = hn::MaxLanes(DTurn());
  static_assert(kBytes % L == 0, "whole vectors");
  for (size_t k = 0; k < kBytes; k += L) hn::StoreU(hn::LoadU(d, s + k), d, o + k);
}

// The 16 bytes at p in the first block of a vector, those `step` bytes further in the next.
template <class D>
HWY_INLINE hn::Vec<D> LoadBlocks16(D d, const uint8_t* p, ptrdiff_t step) {
  const hn::Full128<uint8_t> d16;
  if constexpr (hn::MaxLanes(D()) == 16) {
    return hn::LoadU(d, p);
  } else if constexpr (hn::MaxLanes(D()) == 32) {
    return hn::Combine(d, hn::LoadU(d16, p + step), hn::LoadU(d16, p));
  } else {
    const hn::Half<D> d32;
    return hn::Combine(d,
                       hn::Combine(d32, hn::LoadU(d16, p + 3 * step), hn::LoadU(d16, p + 2 * step)),
                       hn::Combine(d32, hn::LoadU(d16, p + step), hn::LoadU(d16, p)));
  }
}
#endif

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace geometry
}  // namespace kel
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
