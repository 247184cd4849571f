// Quarter-turn kernels of CImageTransform for 1 byte per pixel, compiled once per instruction set
// (SSSE3, SSE4, AVX2, NEON, ...; see cmake/Dependencies.cmake) with Highway and chosen at run
// time. Helpers and the notes on all turns are in TurnKernels-inl.h.
//
//   TurnPixels    the quarter turn of TransformKernels.h; 3-byte images go to Turn24Kernels.cpp
//   Turn8         16 x 16 byte transposes, one per 16-byte block of a vector of up to 64 bytes:
//                 in tiles (notes 1, 2), in place where the destination is not streamed (note 3),
//                 short or narrow images by units of 16 rows (note 4), on AVX-512 under masks
//                 (note 5), on AVX3_DL by byte gathers, compresses and expands (note 6)
//
// Notes
//  1. The byte turn goes by tiles (TurnKernels-inl.h, note 4) where the destination streams, or its
//     rows or the source's are a multiple of 2048 bytes apart (elsewhere note 3): tiles of 256
//     source columns by 128 rows (64 with 32-byte vectors that do not stream), by squares of 1024 x
//     1024, are transposed straight into the destination, one whole vector of a destination row per
//     store (streamed, note 2; with 32-byte vectors through a small block).
//  2. Where the byte turn streams (TurnKernels-inl.h, note 5) with 32-byte vectors, its transposes
//     of 16 columns of a whole tile go to a block of 16 x 128 bytes in the first-level cache, and
//     each destination row's 128 bytes are then streamed back to back: streamed straight from the
//     transposes, the two halves of a line were 16 stores apart, and 8192 x 8192 took 6.4-6.7
//     against 4.6-5.2 ms, 6000 x 4000 2.1-2.2 against 1.3-1.4 ms (AVX2 on AMD family 26; the block
//     with 64-row tiles gained only on 6000 x 4000, and the same block for 64-byte vectors was
//     slower at 8192 x 8192).
//  3. Where the destination is not streamed (note 2), the byte turn reads the source and writes the
//     destination in place, with no tile block, by units of one vector's rows in tiles of 128
//     columns by 64 rows. With 64-byte vectors a unit is 32 columns: each vector holds two rows' 32
//     bytes, and after two Transpose16x16 a 128-bit block shuffle of each pair of results makes two
//     destination vectors. Per 64 destination bytes that is two loads, a block insert, four
//     interleaves and a shuffle, against four loads, three inserts and four interleaves with
//     16-byte rows (0.52 against 0.67 ns in the first-level cache; 512 x 512 in 6.4 against 7.2
//     us). Elsewhere a unit is 16 columns and one Transpose16x16 of 16-byte rows. The grid of tiles
//     starts on the source's cache lines and, where every destination row starts at the same place
//     in a line (a height that is a multiple of 64), on the destination's, so that each store fills
//     one line. The last unit of each row and column of units moves back to end at the image's edge
//     and overlaps the one before, writing some bytes twice with the same values, in place of
//     narrow tiles and moves pixel by pixel. Against the tiles of note 1: 1001 x 777 in 20 against
//     34 us, 512 x 512 in 6.4 against 8.3 us, 1920 x 1080 in 51 against 90 us, 2000 x 2000 in 108
//     against 176 us, 4000 x 2000 in 229 against 484 us (AVX3_DL on AMD family 26). On images that
//     stay in the second-level cache the memory traffic, not the transposes, sets the time: the
//     same loads and stores without the transposes take 4.8-6.4 us at 512 x 512, the transposes
//     alone on data in the first-level cache 2.8 us, memcpy 2.0 us. With 32-byte vectors (AVX2)
//     loads and stores set the time too: a unit of 16 columns is 32 loads (16 of them inserts of a
//     second row's 16 bytes), 64 interleaves and 16 stores, and this CPU issues about 2 loads and
//     stores a cycle. A timing program of the AVX2 unit, alternating, medians of 41 batches: at 512
//     x 512 the transposes alone on data in the first-level cache take 4.4 us, the same
//     instructions on consecutive addresses 6.0 us, their loads and stores alone 7.1 us, the turn
//     7.5-7.6 us, memcpy 2.3 us; at 1001 x 777 13, 22, 24 and 28 us against 11 us (loads alone 12,
//     stores alone 12: they add up). A unit of 32 columns of 32-byte rows needs 32 vector registers
//     where AVX2 has 16: spilled, stored as 16-byte halves or kept in a block in the first-level
//     cache, it makes as many loads and stores and was slower (512 x 512 8.0 against 7.5-7.6 us,
//     1001 x 777 30-32 against 28 us). Broadcast loads and blends in place of the inserts,
//     prefetches of the next lines or tile, the two halves of a line stored back to back, staggered
//     units, strips of 64 to 512 columns and other tile shapes were the same or slower (AVX2 on AMD
//     family 26). Rows a multiple of 2048 bytes apart, in the source or the destination, put a
//     unit's rows in one or two sets of the first-level cache; those images keep the tiles (4096 x
//     128: 43 against 85 us, 1024 x 4096: 442 against 502 us).
//  4. Byte turns that are not streamed, of images fewer rows high than a vector's bytes or fewer
//     columns wide than a unit of note 3, go by units of 16 rows by one vector's bytes read and
//     written in place (16 x 16 blocks of 16-byte rows where the image is narrower than a vector):
//     one Transpose16x16 of whole vectors, each result stored as its 16-byte blocks. Where a side
//     is as long as a unit, the last unit along it moves back to overlap the one before, as in note
//     3; the tiles of note 1 left such images' edges to moves pixel by pixel. Source rows shorter
//     than 16 bytes are loaded 16 bytes at a time across the rows after them (through a zeroed copy
//     at the image's end). Destination rows shorter than 16 bytes are stored a whole vector at a
//     time in rising address order, so that what a store writes past its row the next ones
//     overwrite (through a copy where a store would pass the image's end). Images one pixel high or
//     wide are a copy or a reversed one. Tiles against units, alternating, medians of 3 runs,
//     AVX3_DL on AMD family 26: 5000 x 20 15.8 against 3.3 us, 3000 x 40 14.6 against 3.0 us, 8000
//     x 16 16.6 against 2.9 us, 20 x 5000 19.6 against 6.1 us, 1920 x 10 7.6 against 1.2 us, 5000 x
//     1 29 against 0.1 us (memcpy 1.0-1.2 us at 100 KB); 20 x 400000 6.2 against 0.75 ms. With AVX2
//     5000 x 20 16.9 against 4.1 us; 16 columns by 32 rows are a unit there. On 64-byte vectors,
//     images 16 to 31 columns wide at least 64 rows high go by units of 16 columns by 64 rows of
//     note 3 (LoadBlocks16, whole 64-byte stores): 20 x 5000 6.3 against 3.4 us by the blocks
//     above, 16 x 8000 4.9 against 2.9 us.
//  5. On AVX-512 (AVX3, AVX3_DL) the images of note 4 that are 2 to 63 rows high and at least 64
//     columns wide, or 2 to 15 columns wide and at least 64 rows high, store or load each row's
//     bytes under a mask (masked-out bytes are neither touched nor can fault), so no store passes
//     its row and no stack block is needed. Short images go by units of 64 source columns and all
//     the rows, rows past the last repeating it: up to 16 rows one Transpose16x16 of whole 64-byte
//     rows, each destination row stored from its 16-byte block; up to 32 rows two, each pair of
//     results regrouped by two 64-bit lane permutes so that a 32-byte half holds a destination row;
//     up to 63 rows two units of note 3 with masked 64-byte stores. Rows of exactly 16 or 32 bytes
//     store plainly (a run-time mask test in each store made 4000 x 16 half as fast). Narrow images
//     go by units of 64 rows, each vector 16 bytes of rows k, k + 16, k + 32 and k + 48 loaded
//     under a mask of the row's bytes, and one Transpose16x16 gives whole 64-byte vectors of the
//     destination rows. Images 17 to 31 columns wide at least 64 rows high go by units of 64 rows
//     and all the columns, TurnUnit32's transposes of 32-byte halves loaded under a mask of the
//     row's bytes, in place of two overlapping units of 16 columns (note 4). On AVX3_DL images up
//     to 16 rows high or 15 columns wide go by note 6 instead. Against note 4, three alternating
//     runs, each the best of 15 batches (AVX3_DL on AMD family 26): 5000 x 20 3.1-4.0 against
//     3.4-6.0 us, 3000 x 40 3.0-4.6 against 3.1-5.2 us, 20 x 5000 2.6-3.3 against 3.6-4.8 us, 31 x
//     4000 2.4-3.6 against 3.2-3.7 us, 100 x 63 0.20-0.23 against 0.21 us; with AVX3 forced 1920 x
//     10 0.56-1.21 against 1.57-2.83 us, 4000 x 15 1.34-1.43 against 3.30-3.40 us, 15 x 4000
//     1.74-1.79 against 2.69-2.76 us.
//  6. On AVX3_DL (byte permutes, compresses and expands), images 2 to 5 rows high and at least 64
//     columns wide, or 2 to 5 columns wide and at least 64 rows high, go by byte gathers: a unit's
//     64 columns of a short image have their destination in 64 x height contiguous bytes, and each
//     of its height vectors takes its bytes from the height source row vectors by one byte permute
//     each (the first plain, the others merged under a mask of the bytes they give); a narrow
//     image's 64 rows are 64 x width contiguous source bytes, and each destination row's 64 bytes
//     come from those width vectors the same way. The permutes' indexes and masks are made once an
//     image by 16-bit vector arithmetic. Against note 5 (AVX3_DL on AMD family 26, alternating
//     runs): 1920 x 2 0.13-0.20 against 0.40-0.65 us, 1920 x 5 0.28-0.42 against 0.47-0.69 us, 2 x
//     1920 0.08-0.13 against 0.59-0.89 us, 5 x 1920 0.25-0.39 against 0.61-0.88 us; at 7 rows or
//     more the transposes were faster (1920 x 8 0.77-1.12 against 0.43-0.73 us); pairs of rows by
//     two-table permutes and a blend were no faster. Images 6 to 16 rows high (at least 64 columns
//     wide) go by one Transpose16x16 of source rows whose bytes a byte permute has put in the order
//     of columns b, b + 4, b + 8, ... in block b, so that each result holds four neighbouring
//     columns, one a block: a byte compress packs their rows' bytes to the 4 x height contiguous
//     bytes of four destination rows, one masked store, in place of four stores (1920 x 10
//     0.49-0.73 against 0.53-1.06 us, 4000 x 16 1.03-1.61 against 1.23-2.25 us, 1920 x 6 about the
//     same). Images 6 to 15 columns wide (at least 64 rows high) load four rows' 4 x width
//     contiguous bytes at once under a mask, and a byte expand spreads them to the four blocks of a
//     vector; after one Transpose16x16 each destination row's bytes are a byte permute away from
//     their order (in place of four loads and three inserts a vector: 10 x 1920 0.47-0.51 against
//     0.73-1.16 us, 15 x 4000 1.08-1.53 against 1.72-2.47 us, 6 x 4000 0.95-0.97 against 1.45-2.15
//     us).

#include <cstring>

#include "imaging/TransformKernels.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/Turn8Kernels.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "imaging/TransformKernels-inl.h"
#include "imaging/TurnKernels-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kel {
namespace geometry {
namespace HWY_NAMESPACE {

#if HWY_TARGET != HWY_SCALAR
// Turns the pixels of the source columns [xa, xb) and destination columns [ja, jb)
// (TurnKernels-inl.h, note 1) by 16 x 16 blocks read and written in place; what does not fill a
// block pixel by pixel.
void Blocks8(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270,
             size_t xa, size_t xb, size_t ja, size_t jb) {
  const D8 d;
  const size_t xv = xa + (xb - xa) / 16 * 16, jv = ja + (jb - ja) / 16 * 16;
  for (size_t x0 = xa; x0 < xv; x0 += 16) {
    for (size_t j0 = ja; j0 < jv; j0 += 16) {
      const auto load = [&](size_t k) KEL_LAMBDA_INLINE {
        const size_t y = rotate270 ? height - 1 - (j0 + k) : j0 + k;
        return hn::LoadU(d, src + y * width + x0);
      };
      const auto store = [&](size_t c, V8 column) KEL_LAMBDA_INLINE {
        const size_t i = rotate270 ? x0 + c : width - 1 - (x0 + c);
        hn::StoreU(column, d, dst + i * height + j0);
      };
      Transpose16x16(d, load, store);
    }
  }
  TurnRange<1>(src, dst, width, height, rotate270, xv, xb, ja, jb);
  TurnRange<1>(src, dst, width, height, rotate270, xa, xv, jv, jb);
}

// Stores the 16-byte blocks of v, the first at p, the next `step` bytes further, and so on.
template <class D>
HWY_INLINE void StoreBlocks16(D d, hn::Vec<D> v, uint8_t* p, ptrdiff_t step) {
  const hn::Full128<uint8_t> d16;
  if constexpr (hn::MaxLanes(D()) == 16) {
    hn::StoreU(v, d, p);
  } else if constexpr (hn::MaxLanes(D()) == 32) {
    hn::StoreU(hn::LowerHalf(d16, v), d16, p);
    hn::StoreU(hn::UpperHalf(d16, v), d16, p + step);
  } else {
    const hn::Half<D> d32;
    const hn::Vec<decltype(d32)> low = hn::LowerHalf(d32, v), high = hn::UpperHalf(d32, v);
    hn::StoreU(hn::LowerHalf(d16, low), d16, p);
    hn::StoreU(hn::UpperHalf(d16, low), d16, p + step);
    hn::StoreU(hn::LowerHalf(d16, high), d16, p + 2 * step);
    hn::StoreU(hn::UpperHalf(d16, high), d16, p + 3 * step);
  }
}

// Tiles of 256 source columns by 128 source rows (64 with 32-byte vectors that do not
// stream; note 1): the tile's source rows are copied into a block on the stack, and a
// transpose takes 16 of its columns of 16 rows per 16-byte block of a vector, so each of its
// 16 stores is a whole vector of one destination row (a cache line with 64-byte vectors).
// With kStream, vectors that start on a multiple of their size are streamed past the caches,
// and 64-byte ones that start half-way into a line as two halves; the tiles start at the
// destination column where row 0's vectors are so aligned, so with a height that is a
// multiple of 32 every store streams. With 32-byte vectors a whole tile's transposes of 16
// columns go to a block of their 16 destination row pieces first, streamed row by row
// (note 2). The next tile's rows are prefetched meanwhile (TurnKernels-inl.h, note 6).
template <bool kStream>
void Turn8Tiles(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270) {
  // A vector holds 16 bytes of each of L rows (DTurn has exactly MaxLanes lanes; a
  // compile-time L keeps divisions out of the loop).
  constexpr size_t L = hn::MaxLanes(DTurn()), rows = L, kAhead = L / 16;
  // With 32-byte vectors that store plainly, tiles of 64 rows (8192 x 8192 on AVX2, AMD
  // family 26: 7.0 against 7.5 ms; 16-byte vectors measured slower so).
  constexpr bool kPieces = kStream && L == 32;
  constexpr size_t kTileX = 256, kTileJ = L == 32 && !kStream ? 64 : 128;
  const DTurn d;
  // The tile's source rows, then with kPieces the pieces of 16 destination rows.
  alignas(64) uint8_t in[kTileJ * kTileX + (kPieces ? 16 * kTileJ : 0)];
  const size_t j0 = std::min(height, (L - reinterpret_cast<uintptr_t>(dst) % L) % L);
  // The last tile of a column may be short, by a multiple of L rows.
  const size_t ht = (height - j0) / L * L;
  // Whole tiles start at the first source column x0 on a cache line, so that where rows are
  // whole lines apart each row of a tile is read as whole lines that no other tile shares.
  // Before x0 and after the last whole tile, columns of narrower tiles (multiples of 16).
  const size_t x0 = std::min(width, (64 - reinterpret_cast<uintptr_t>(src) % 64) % 64);
  const size_t xa = x0 % 16, wt = (width - x0) / kTileX * kTileX;
  const size_t xb = x0 + wt + (width - x0 - wt) / 16 * 16;
  // Source row j (RowOf order) and destination row of source column x (TurnKernels-inl.h, note 1),
  // and the steps to the next of each.
  const ptrdiff_t rowStep =
      rotate270 ? -static_cast<ptrdiff_t>(width) : static_cast<ptrdiff_t>(width);
  const ptrdiff_t columnStep =
      rotate270 ? static_cast<ptrdiff_t>(height) : -static_cast<ptrdiff_t>(height);
  const auto sourceRow = [&](size_t j) { return src + (rotate270 ? height - 1 - j : j) * width; };
  const auto destinationRow = [&](size_t x) {
    return dst + (rotate270 ? x : width - 1 - x) * height;
  };
  // Turns the tile of the source columns [xt, xt + tx) (tx a multiple of 16, at most kTileX)
  // and the destination columns [j0 + jt, j0 + jt + n), and prefetches the aheadRows
  // (a multiple of kAhead) rows of kTileX bytes at ahead: kAhead of them before each
  // transpose (a whole tile has 16 * kTileJ / L of them), so that they arrive while this tile
  // is written.
  const auto tile = [&](size_t xt, size_t tx, size_t jt, const uint8_t* ahead, size_t aheadRows) {
    const size_t n = std::min(kTileJ, ht - jt);
    const uint8_t* const first = sourceRow(j0 + jt) + xt;
    for (size_t k = 0; k < n; ++k) {
      const uint8_t* row = first + static_cast<ptrdiff_t>(k) * rowStep;
      if (tx == kTileX) {
        CopyRow<kTileX>(row, in + k * kTileX);
      } else {
        std::memcpy(in + k * kTileX, row, tx);
      }
    }
    size_t fetched = 0;
    uint8_t* const out = destinationRow(xt) + j0 + jt;
    const bool toPieces = kPieces && n == kTileJ;
    uint8_t* const pieces = in + kTileJ * kTileX;
    for (size_t cx = 0; cx < tx; cx += 16) {
      for (size_t jb = 0; jb < n; jb += rows) {
        if (fetched < aheadRows) {
          PrefetchRows<kAhead, kTileX>(ahead + static_cast<ptrdiff_t>(fetched) * rowStep, rowStep);
          fetched += kAhead;
        }
        const uint8_t* const block = in + jb * kTileX + cx;
        const auto load = [=](size_t k) KEL_LAMBDA_INLINE {
          return LoadBlocks16(d, block + k * kTileX, 16 * kTileX);
        };
        // The destination row of column cx + c. The lambda holds copies, which the stores
        // (that may alias anything) do not make the compiler reload.
        uint8_t* const o0 = out + static_cast<ptrdiff_t>(cx) * columnStep + jb;
        uint8_t* const piece0 = pieces + jb;
        const auto store = [=](size_t c, hn::Vec<DTurn> column) KEL_LAMBDA_INLINE {
          uint8_t* o = o0 + static_cast<ptrdiff_t>(c) * columnStep;
          if (kPieces && toPieces) {
            hn::Store(column, d, piece0 + c * kTileJ);
          } else if (kStream && L >= 32 && reinterpret_cast<uintptr_t>(o) % L == 0) {
            hn::Stream(column, d, o);
          } else if constexpr (kStream && L == 64) {
            if (reinterpret_cast<uintptr_t>(o) % 32 == 0) {
              const hn::Half<DTurn> dh;
              hn::Stream(hn::LowerHalf(dh, column), dh, o);
              hn::Stream(hn::UpperHalf(dh, column), dh, o + 32);
            } else {
              hn::StoreU(column, d, o);
            }
          } else {
            hn::StoreU(column, d, o);
          }
        };
        Transpose16x16(d, load, store);
      }
      if (kPieces && toPieces) {
        for (size_t c = 0; c < 16; ++c) {
          uint8_t* const o = out + static_cast<ptrdiff_t>(cx + c) * columnStep;
          const bool aligned = reinterpret_cast<uintptr_t>(o) % L == 0;
          for (size_t k = 0; k < kTileJ; k += L) {
            const hn::Vec<DTurn> v = hn::Load(d, pieces + c * kTileJ + k);
            if (aligned) {
              hn::Stream(v, d, o + k);
            } else {
              hn::StoreU(v, d, o + k);
            }
          }
        }
      }
    }
  };
  ForEachTileAndNext<kTileX, kTileJ>(
      wt, ht, 1024, 1024, [&](size_t xt, size_t jt, const TileAt* next) {
        const uint8_t* const ahead = next ? sourceRow(j0 + next->j) + x0 + next->x : src;
        tile(x0 + xt, kTileX, jt, ahead, next ? std::min(kTileJ, ht - next->j) : 0);
      });
  // The narrow columns of tiles, without prefetches.
  for (size_t jt = 0; jt < ht; jt += kTileJ) {
    if (x0 > xa) tile(xa, x0 - xa, jt, src, 0);
    if (xb > x0 + wt) tile(x0 + wt, xb - x0 - wt, jt, src, 0);
  }
  if (kStream) hwy::FlushStream();
  Blocks8(src, dst, width, height, rotate270, xa, xb, 0, j0);
  Blocks8(src, dst, width, height, rotate270, xa, xb, j0 + ht, height);
  Blocks8(src, dst, width, height, rotate270, 0, xa, 0, height);
  Blocks8(src, dst, width, height, rotate270, xb, width, 0, height);
}

// Columns a unit of Turn8InPlace turns: 32 where 64-byte vectors take two rows of 32 bytes
// (note 3), else 16.
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
constexpr size_t kInPlaceUnitX = 32;

// Transposes the rows load0(0), ..., load0(15) and then load1(0), ..., load1(15) as
// Transpose16x16 does, and passes column c of both to both(c, first, second). The first
// transpose's columns wait in 16 named locals (vectors may not live in arrays; this code is
// x86 only, where they have a size).
template <class Load0, class Load1, class Both>
HWY_INLINE void Transpose16x16Twice(const Load0& load0, const Load1& load1, const Both& both) {
  const DTurn d;
  using V = hn::Vec<DTurn>;
  V a0 = hn::Zero(d), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0, a8 = a0;
  V a9 = a0, a10 = a0, a11 = a0, a12 = a0, a13 = a0, a14 = a0, a15 = a0;
  const auto keep = [&](size_t c) KEL_LAMBDA_INLINE -> V& {
    V* const all[16] = {&a0, &a1, &a2,  &a3,  &a4,  &a5,  &a6,  &a7,
                        &a8, &a9, &a10, &a11, &a12, &a13, &a14, &a15};
    return *all[c];
  };
  Transpose16x16(d, load0, [&](size_t c, V column) KEL_LAMBDA_INLINE { keep(c) = column; });
  Transpose16x16(d, load1, [&](size_t c, V column) KEL_LAMBDA_INLINE { both(c, keep(c), column); });
}

// The mask of a vector's first n bytes (n <= 64).
HWY_INLINE __mmask64 FirstBytes(size_t n) {
  return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

// Stores block kBlock of v (16 bytes a block, 32 with kHalf) to p: with kMasked only the bytes
// of `mask` (its low bits), by a masked store as wide as the block.
template <size_t kBlock, bool kHalf, bool kMasked>
HWY_INLINE void StoreBlock(hn::Vec<DTurn> v, __mmask64 mask, uint8_t* p) {
  const __m256i half =
      kHalf ? (kBlock == 0 ? _mm512_castsi512_si256(v.raw) : _mm512_extracti64x4_epi64(v.raw, 1))
            : (kBlock < 2 ? _mm512_castsi512_si256(v.raw) : _mm512_extracti64x4_epi64(v.raw, 1));
  if constexpr (kHalf) {
    if constexpr (kMasked) {
      _mm256_mask_storeu_epi8(p, static_cast<__mmask32>(mask), half);
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), half);
    }
  } else {
    const __m128i block =
        kBlock % 2 == 0 ? _mm256_castsi256_si128(half) : _mm256_extracti128_si256(half, 1);
    if constexpr (kMasked) {
      _mm_mask_storeu_epi8(p, static_cast<__mmask16>(mask), block);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), block);
    }
  }
}

// Turns the 32 source columns by 64 rows at first (RowOf order, rows rowStep apart) to the
// destination rows at o0 + c * columnStep (c = 0..31): two Transpose16x16 of the rows' 32-byte
// halves, rows k and k + 16 in one vector, then rows k + 32 and k + 48, and a 128-bit block
// shuffle of each pair of results gives whole destination vectors of 64 rows (note 3). With
// kShort, the unit has only n rows (33 to 63; rows past the last repeat it) and each
// destination row gets its n bytes by a masked store (note 5).
template <bool kShort = false>
HWY_INLINE void TurnUnit32(const uint8_t* first, ptrdiff_t rowStep, uint8_t* o0,
                           ptrdiff_t columnStep, size_t n = 64) {
  const DTurn d;
  const hn::Half<DTurn> dh;
  using V = hn::Vec<DTurn>;
  const __mmask64 mask = FirstBytes(n);
  const auto at = [&](size_t k) KEL_LAMBDA_INLINE {
    return first + static_cast<ptrdiff_t>(kShort ? std::min(k, n - 1) : k) * rowStep;
  };
  // Column c of rows 0-15 and 16-31 in blocks 0 and 2 of the first result, column 16 + c in
  // blocks 1 and 3; the same of rows 32-63 in the second.
  const auto rows = [&](size_t k) KEL_LAMBDA_INLINE {
    return hn::Combine(d, hn::LoadU(dh, at(k + 16)), hn::LoadU(dh, at(k)));
  };
  Transpose16x16Twice(
      rows, [&](size_t k) KEL_LAMBDA_INLINE { return rows(k + 32); },
      [&](size_t c, V a, V b) KEL_LAMBDA_INLINE {
        const V low{_mm512_shuffle_i64x2(a.raw, b.raw, 0x88)};
        const V high{_mm512_shuffle_i64x2(a.raw, b.raw, 0xDD)};
        uint8_t* const o = o0 + static_cast<ptrdiff_t>(c) * columnStep;
        if constexpr (kShort) {
          _mm512_mask_storeu_epi8(o, mask, low.raw);
          _mm512_mask_storeu_epi8(o + 16 * columnStep, mask, high.raw);
        } else {
          hn::StoreU(low, d, o);
          hn::StoreU(high, d, o + 16 * columnStep);
        }
      });
}

// Turns an image 2 to 32 rows high and at least 64 columns wide by units of 64 source columns
// and all the rows (rows past the last repeat it): one Transpose16x16 of whole 64-byte rows up
// to 16 rows, each destination row's bytes stored from the 16-byte block that holds them, or
// two up to 32 rows (kPairs), each destination row's bytes gathered into a 32-byte half (note
// 5). kMasked (all but 16 and 32 rows) stores only each row's bytes.
template <bool kMasked, bool kPairs>
void Turn8ShortRows(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270) {
  const DTurn d;
  using V = hn::Vec<DTurn>;
  const size_t n = height;
  const __mmask64 mask = FirstBytes(n);
  const ptrdiff_t rowStep =
      rotate270 ? -static_cast<ptrdiff_t>(width) : static_cast<ptrdiff_t>(width);
  const ptrdiff_t columnStep =
      rotate270 ? static_cast<ptrdiff_t>(height) : -static_cast<ptrdiff_t>(height);
  // 64-bit lanes of two vectors: blocks 0 of each, then blocks 1 (low), or 2 and 3 (high).
  const __m512i pairLow = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
  const __m512i pairHigh = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
  for (size_t bx = 0; bx < width; bx += 64) {
    const size_t x = std::min(bx, width - 64);
    const uint8_t* const first = src + (rotate270 ? height - 1 : 0) * width + x;
    uint8_t* const o0 = dst + (rotate270 ? x : width - 1 - x) * height;
    // Copies, which the stores (that may alias anything) do not make the compiler reload.
    const auto load = [=](size_t k) KEL_LAMBDA_INLINE {
      return hn::LoadU(d, first + static_cast<ptrdiff_t>(std::min(k, n - 1)) * rowStep);
    };
    const auto out = [=](size_t c)
                         KEL_LAMBDA_INLINE { return o0 + static_cast<ptrdiff_t>(c) * columnStep; };
    if constexpr (!kPairs) {  // block b of column c: rows 0-15 of source column 16 b + c
      Transpose16x16(d, load, [=](size_t c, V column) KEL_LAMBDA_INLINE {
        StoreBlock<0, false, kMasked>(column, mask, out(c));
        StoreBlock<1, false, kMasked>(column, mask, out(16 + c));
        StoreBlock<2, false, kMasked>(column, mask, out(32 + c));
        StoreBlock<3, false, kMasked>(column, mask, out(48 + c));
      });
    } else {
      Transpose16x16Twice(
          load, [=](size_t k) KEL_LAMBDA_INLINE { return load(k + 16); },
          [=](size_t c, V a, V b) KEL_LAMBDA_INLINE {
            const V low{_mm512_permutex2var_epi64(a.raw, pairLow, b.raw)};
            const V high{_mm512_permutex2var_epi64(a.raw, pairHigh, b.raw)};
            StoreBlock<0, true, kMasked>(low, mask, out(c));
            StoreBlock<1, true, kMasked>(low, mask, out(16 + c));
            StoreBlock<0, true, kMasked>(high, mask, out(32 + c));
            StoreBlock<1, true, kMasked>(high, mask, out(48 + c));
          });
    }
  }
}

// Turns an image 2 to 63 rows high and at least 64 columns wide (note 5): up to 32 rows by
// Turn8ShortRows, more by two units of TurnUnit32 per 64 columns, each destination row's bytes
// by one masked store.
void Turn8Short(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270) {
  // One function for each kind of store: AddressSanitizer checks a masked store byte by byte,
  // and one function that held the stores of both 16-byte blocks and 32-byte halves took
  // minutes to compile with it.
  if (height <= 16) {
    if (height == 16) return Turn8ShortRows<false, false>(src, dst, width, height, rotate270);
    return Turn8ShortRows<true, false>(src, dst, width, height, rotate270);
  }
  if (height <= 32) {
    if (height == 32) return Turn8ShortRows<false, true>(src, dst, width, height, rotate270);
    return Turn8ShortRows<true, true>(src, dst, width, height, rotate270);
  }
  const ptrdiff_t rowStep =
      rotate270 ? -static_cast<ptrdiff_t>(width) : static_cast<ptrdiff_t>(width);
  const ptrdiff_t columnStep =
      rotate270 ? static_cast<ptrdiff_t>(height) : -static_cast<ptrdiff_t>(height);
  for (size_t bx = 0; bx < width; bx += 64) {
    const size_t x = std::min(bx, width - 64);
    const uint8_t* const first = src + (rotate270 ? height - 1 : 0) * width + x;
    uint8_t* const o0 = dst + (rotate270 ? x : width - 1 - x) * height;
    TurnUnit32<true>(first, rowStep, o0, columnStep, height);
    TurnUnit32<true>(first + 32, rowStep, o0 + 32 * columnStep, columnStep, height);
  }
}

// Turns an image 2 to 15 columns wide and at least 64 rows high by units of 64 rows (the last
// one moved back to end at the image's edge): a vector holds 16 bytes of rows k, k + 16, k + 32
// and k + 48, each loaded under a mask of the row's bytes, and one Transpose16x16 gives whole
// vectors of the destination rows (note 5).
void Turn8Narrow(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270) {
  const DTurn d;
  const hn::Full128<uint8_t> d16;
  const hn::Half<DTurn> d32;
  const auto bytes = hn::FirstN(d16, width);
  const ptrdiff_t rowStep =
      rotate270 ? -static_cast<ptrdiff_t>(width) : static_cast<ptrdiff_t>(width);
  for (size_t bj = 0; bj < height; bj += 64) {
    const size_t j = std::min(bj, height - 64);
    const uint8_t* const first = src + (rotate270 ? height - 1 - j : j) * width;
    const auto row = [&](size_t k) KEL_LAMBDA_INLINE {
      return hn::MaskedLoad(bytes, d16, first + static_cast<ptrdiff_t>(k) * rowStep);
    };
    const auto load = [&](size_t k) KEL_LAMBDA_INLINE {
      return hn::Combine(d, hn::Combine(d32, row(k + 48), row(k + 32)),
                         hn::Combine(d32, row(k + 16), row(k)));
    };
    Transpose16x16(d, load, [&](size_t c, hn::Vec<DTurn> column) KEL_LAMBDA_INLINE {
      if (c < width) hn::StoreU(column, d, dst + (rotate270 ? c : width - 1 - c) * height + j);
    });
  }
}

// Turns an image 17 to 31 columns wide and at least 64 rows high by units of 64 rows and all
// the columns (the last unit moved back to end at the image's edge): TurnUnit32's transposes of
// the rows' 32-byte halves, each loaded under a mask of the row's bytes, and stores of the
// destination rows there are (note 5).
void Turn8Narrow32(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270) {
  const DTurn d;
  const hn::Half<DTurn> dh;
  using V = hn::Vec<DTurn>;
  const auto bytes = hn::FirstN(dh, width);
  const ptrdiff_t rowStep =
      rotate270 ? -static_cast<ptrdiff_t>(width) : static_cast<ptrdiff_t>(width);
  for (size_t bj = 0; bj < height; bj += 64) {
    const size_t j = std::min(bj, height - 64);
    const uint8_t* const first = src + (rotate270 ? height - 1 - j : j) * width;
    const auto row = [=](size_t k) KEL_LAMBDA_INLINE {
      return hn::MaskedLoad(bytes, dh, first + static_cast<ptrdiff_t>(k) * rowStep);
    };
    const auto rows = [=](size_t k)
                          KEL_LAMBDA_INLINE { return hn::Combine(d, row(k + 16), row(k)); };
    const auto out = [=](size_t c) KEL_LAMBDA_INLINE {
      return dst + (rotate270 ? c : width - 1 - c) * height + j;
    };
    Transpose16x16Twice(
        rows, [=](size_t k) KEL_LAMBDA_INLINE { return rows(k + 32); },
        [=](size_t c, V a, V b) KEL_LAMBDA_INLINE {
          hn::StoreU(V{_mm512_shuffle_i64x2(a.raw, b.raw, 0x88)}, d, out(c));
          if (c + 16 < width)
            hn::StoreU(V{_mm512_shuffle_i64x2(a.raw, b.raw, 0xDD)}, d, out(c + 16));
        });
  }
}

#if HWY_TARGET == HWY_AVX3_DL
// Sides of up to this many bytes go by byte gathers (note 6).
constexpr size_t kGatherRows = 5;

// Where each byte of `count` output vectors comes from: output m takes byte index[64 m + t] of
// input vector i where bit t of from[m][i] is set (the inputs are one vector of each short row,
// or the 64-byte vectors of a block of narrow rows).
struct ByteGathers {
  alignas(64) uint8_t index[kGatherRows * 64];
  __mmask64 from[kGatherRows][kGatherRows];
};

// Fills g for a relation given on 16-bit lanes of positions: place(p16) returns for the output
// bytes p16 = 64 m + t the 16-bit pairs (input << 8 | byte).
template <class Place>
HWY_INLINE void MakeByteGathers(size_t count, const Place& place, ByteGathers& g) {
  const __m512i lanes = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17,
                                         16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const auto bytes = [](__m512i a, __m512i b) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi16_epi8(a)),
                              _mm512_cvtepi16_epi8(b), 1);
  };
  for (size_t m = 0; m < count; ++m) {
    const __m512i base = _mm512_set1_epi16(static_cast<short>(64 * m));
    const __m512i low = place(_mm512_add_epi16(base, lanes));
    const __m512i high =
        place(_mm512_add_epi16(base, _mm512_add_epi16(lanes, _mm512_set1_epi16(32))));
    _mm512_store_si512(g.index + 64 * m, bytes(low, high));
    const __m512i inputs = bytes(_mm512_srli_epi16(low, 8), _mm512_srli_epi16(high, 8));
    for (size_t i = 0; i < count; ++i) {
      g.from[m][i] = _mm512_cmpeq_epi8_mask(inputs, _mm512_set1_epi8(static_cast<char>(i)));
    }
  }
}

// Output vector m of g: its bytes gathered from the count vectors at in + i * step, one byte
// permute each.
HWY_INLINE __m512i GatherBytes(const ByteGathers& g, size_t m, size_t count, const uint8_t* in,
                               ptrdiff_t step) {
  const __m512i index = _mm512_load_si512(g.index + 64 * m);
  __m512i out = _mm512_permutexvar_epi8(index, _mm512_loadu_si512(in));
  for (size_t i = 1; i < count; ++i) {
    out = _mm512_mask_permutexvar_epi8(out, g.from[m][i], index,
                                       _mm512_loadu_si512(in + static_cast<ptrdiff_t>(i) * step));
  }
  return out;
}

// Turns an image 6 to 16 rows high and at least 64 columns wide by units of 64 columns: a byte
// permute of each source row vector puts columns b, b + 4, b + 8, ... in its block b, so that
// after one Transpose16x16 each result holds four neighbouring columns, one a block, which a
// byte compress packs to the 4 x height contiguous bytes of their destination rows, stored by one
// masked store (note 6).
void Turn8ShortCompress(const uint8_t* src, uint8_t* dst, size_t width, size_t height,
                        bool rotate270) {
  const DTurn d;
  using V = hn::Vec<DTurn>;
  const size_t n = height;
  // Byte i of block b: column 4 i + b, or 4 i + 3 - b where destination rows fall (Rotate90).
  alignas(64) uint8_t order[64];
  for (size_t b = 0; b < 4; ++b) {
    for (size_t i = 0; i < 16; ++i)
      order[16 * b + i] = static_cast<uint8_t>(4 * i + (rotate270 ? b : 3 - b));
  }
  const __m512i columns = _mm512_load_si512(order);
  const uint64_t rows = FirstBytes(n);
  const __mmask64 keep = rows | rows << 16 | rows << 32 | rows << 48, group = FirstBytes(4 * n);
  const ptrdiff_t rowStep =
      rotate270 ? -static_cast<ptrdiff_t>(width) : static_cast<ptrdiff_t>(width);
  for (size_t bx = 0; bx < width; bx += 64) {
    const size_t x = std::min(bx, width - 64);
    const uint8_t* const first = src + (rotate270 ? height - 1 : 0) * width + x;
    uint8_t* const o0 = dst + (rotate270 ? x : width - 4 - x) * height;
    const ptrdiff_t groupStep =
        rotate270 ? static_cast<ptrdiff_t>(4 * n) : -static_cast<ptrdiff_t>(4 * n);
    const auto load = [=](size_t k) KEL_LAMBDA_INLINE {
      const __m512i row =
          _mm512_loadu_si512(first + static_cast<ptrdiff_t>(std::min(k, n - 1)) * rowStep);
      return V{_mm512_permutexvar_epi8(columns, row)};
    };
    Transpose16x16(d, load, [=](size_t c, V four) KEL_LAMBDA_INLINE {
      _mm512_mask_storeu_epi8(o0 + static_cast<ptrdiff_t>(c) * groupStep, group,
                              _mm512_maskz_compress_epi8(keep, four.raw));
    });
  }
}

// Turns an image 6 to 15 columns wide and at least 64 rows high by units of 64 rows (the last
// one moved back to end at the image's edge): a byte expand spreads four rows' bytes, loaded
// together, to the blocks of a vector, one Transpose16x16 follows, and a byte permute puts each
// destination row's 64 bytes in order (note 6).
void Turn8NarrowExpand(const uint8_t* src, uint8_t* dst, size_t width, size_t height,
                       bool rotate270) {
  const DTurn d;
  using V = hn::Vec<DTurn>;
  const size_t n = width;
  // Result c of the transpose holds in byte 16 b + k column c of the unit's row 4 k + b; byte t
  // of a destination row comes from the unit's row t (Rotate90) or 63 - t (Rotate270).
  alignas(64) uint8_t order[64];
  for (size_t t = 0; t < 64; ++t) {
    const size_t p = rotate270 ? 63 - t : t;
    order[t] = static_cast<uint8_t>(16 * (p % 4) + p / 4);
  }
  const __m512i rows = _mm512_load_si512(order);
  const uint64_t row = FirstBytes(n);
  const __mmask64 spread = row | row << 16 | row << 32 | row << 48, four = FirstBytes(4 * n);
  for (size_t bj = 0; bj < height; bj += 64) {
    const size_t j = std::min(bj, height - 64);
    const uint8_t* const block = src + (rotate270 ? height - 64 - j : j) * width;
    const auto load = [=](size_t k) KEL_LAMBDA_INLINE {
      return V{_mm512_maskz_expand_epi8(spread, _mm512_maskz_loadu_epi8(four, block + 4 * n * k))};
    };
    Transpose16x16(d, load, [=](size_t c, V column) KEL_LAMBDA_INLINE {
      if (c < n) {
        _mm512_storeu_si512(dst + (rotate270 ? c : n - 1 - c) * height + j,
                            _mm512_permutexvar_epi8(rows, column.raw));
      }
    });
  }
}

// Turns an image 2 to kGatherRows rows high and at least 64 columns wide by units of 64
// columns: the unit's destination is 64 x height contiguous bytes, whose height vectors each
// gather their bytes from the height source row vectors (note 6).
void Turn8ShortGathers(const uint8_t* src, uint8_t* dst, size_t width, size_t height,
                       bool rotate270) {
  const size_t n = height;
  ByteGathers g;
  // Destination byte p of a unit: column p / n (from the unit's right end for Rotate90) of
  // RowOf row p % n. p / n by a 16-bit multiply, exact for p < 64 n.
  const __m512i magic = _mm512_set1_epi16(static_cast<short>((65536 + n - 1) / n));
  const __m512i rows = _mm512_set1_epi16(static_cast<short>(n));
  const __m512i last = _mm512_set1_epi16(63);
  MakeByteGathers(
      n,
      [&](__m512i p) {
        const __m512i c = _mm512_mulhi_epu16(p, magic);
        const __m512i k = _mm512_sub_epi16(p, _mm512_mullo_epi16(c, rows));
        return _mm512_or_si512(_mm512_slli_epi16(k, 8), rotate270 ? c : _mm512_sub_epi16(last, c));
      },
      g);
  const ptrdiff_t rowStep =
      rotate270 ? -static_cast<ptrdiff_t>(width) : static_cast<ptrdiff_t>(width);
  for (size_t bx = 0; bx < width; bx += 64) {
    const size_t x = std::min(bx, width - 64);
    const uint8_t* const first = src + (rotate270 ? height - 1 : 0) * width + x;
    uint8_t* const o = dst + (rotate270 ? x : width - 64 - x) * height;
    for (size_t m = 0; m < n; ++m) {
      _mm512_storeu_si512(o + 64 * m, GatherBytes(g, m, n, first, rowStep));
    }
  }
}

// Turns an image 2 to kGatherRows columns wide and at least 64 rows high by units of 64 rows:
// the unit's source is 64 x width contiguous bytes, and each destination row's 64 bytes gather
// from its width vectors (note 6).
void Turn8NarrowGathers(const uint8_t* src, uint8_t* dst, size_t width, size_t height,
                        bool rotate270) {
  const size_t n = width;
  ByteGathers g;
  // Byte t of destination row c of a unit: byte r n + c of the unit's source, r = t for
  // Rotate90 (rows in rising order), 63 - t for Rotate270.
  const __m512i columns = _mm512_set1_epi16(static_cast<short>(n));
  const __m512i last = _mm512_set1_epi16(63), low6 = _mm512_set1_epi16(63);
  MakeByteGathers(
      n,
      [&](__m512i p) {
        const __m512i c = _mm512_srli_epi16(p, 6), t = _mm512_and_si512(p, low6);
        const __m512i r = rotate270 ? _mm512_sub_epi16(last, t) : t;
        const __m512i q = _mm512_add_epi16(_mm512_mullo_epi16(r, columns), c);
        return _mm512_or_si512(_mm512_slli_epi16(_mm512_srli_epi16(q, 6), 8),
                               _mm512_and_si512(q, low6));
      },
      g);
  for (size_t bj = 0; bj < height; bj += 64) {
    const size_t j = std::min(bj, height - 64);
    const uint8_t* const block = src + (rotate270 ? height - 64 - j : j) * width;
    for (size_t c = 0; c < n; ++c) {
      _mm512_storeu_si512(dst + (rotate270 ? c : n - 1 - c) * height + j,
                          GatherBytes(g, c, n, block, 64));
    }
  }
}
#endif
#else
constexpr size_t kInPlaceUnitX = 16;
#endif

// Turns by units of kUnitX (kInPlaceUnitX, or 16 where that is 32) source columns by L source
// rows, read in place and written in place, in tiles of 128 source columns by 64 rows; the last
// unit of each row and column of units is moved back to end at the image's edge, so that it
// overlaps the one before and writes some destination bytes twice, with the same values (note
// 10). Needs width >= kUnitX and height >= L.
template <size_t kUnitX>
void Turn8InPlace(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270) {
  constexpr size_t L = hn::MaxLanes(DTurn()), kTileX = 128, kTileJ = 64;
  static_assert(kTileJ % L == 0 && kTileX % kUnitX == 0, "whole units");
  const DTurn d;
  const ptrdiff_t rowStep =
      rotate270 ? -static_cast<ptrdiff_t>(width) : static_cast<ptrdiff_t>(width);
  const ptrdiff_t columnStep =
      rotate270 ? static_cast<ptrdiff_t>(height) : -static_cast<ptrdiff_t>(height);
  const ptrdiff_t w = static_cast<ptrdiff_t>(width), h = static_cast<ptrdiff_t>(height);
  const ptrdiff_t ux = static_cast<ptrdiff_t>(kUnitX), uj = static_cast<ptrdiff_t>(L);
  const ptrdiff_t xl = w - ux, jl = h - uj;
  // The grid of tiles starts where the source rows' lines start, and where the destination
  // rows' do when all of them start at the same place in a line.
  const ptrdiff_t xg = (64 - reinterpret_cast<uintptr_t>(src) % 64) % 64;
  const ptrdiff_t jg = height % 64 == 0 ? (64 - reinterpret_cast<uintptr_t>(dst) % 64) % 64 : 0;
  const ptrdiff_t tx = static_cast<ptrdiff_t>(kTileX), tj = static_cast<ptrdiff_t>(kTileJ);
  for (ptrdiff_t xt = xg == 0 ? 0 : xg - tx; xt < w; xt += tx) {
    const ptrdiff_t xEnd = std::min(xt + tx, w);
    for (ptrdiff_t jt = jg == 0 ? 0 : jg - tj; jt < h; jt += tj) {
      const ptrdiff_t jEnd = std::min(jt + tj, h);
      for (ptrdiff_t x0 = xt; x0 < xEnd; x0 += ux) {
        if (x0 + ux <= 0) continue;
        const size_t x = static_cast<size_t>(std::max<ptrdiff_t>(0, std::min(x0, xl)));
        uint8_t* const out = dst + (rotate270 ? x : width - 1 - x) * height;
        for (ptrdiff_t j0 = jt; j0 < jEnd; j0 += uj) {
          if (j0 + uj <= 0) continue;
          const size_t j = static_cast<size_t>(std::max<ptrdiff_t>(0, std::min(j0, jl)));
          const uint8_t* const first = src + (rotate270 ? height - 1 - j : j) * width + x;
          uint8_t* const o0 = out + j;
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
          if constexpr (kUnitX == 32) {
            TurnUnit32(first, rowStep, o0, columnStep);
            continue;
          }
#endif
          const auto load = [=](size_t k) KEL_LAMBDA_INLINE {
            return LoadBlocks16(d, first + static_cast<ptrdiff_t>(k) * rowStep, 16 * rowStep);
          };
          const auto store = [=](size_t c, hn::Vec<DTurn> column) KEL_LAMBDA_INLINE {
            hn::StoreU(column, d, o0 + static_cast<ptrdiff_t>(c) * columnStep);
          };
          Transpose16x16(d, load, store);
        }
      }
    }
  }
}

// Turns an image fewer than L rows high or fewer than kInPlaceUnitX columns wide (on AVX-512
// those of fewer than 64 rows and columns, and those 16 to 31 columns wide whose destination rows
// are a multiple of 2048 bytes apart; the others go by notes 5 and 6) by units of 16 rows and
// one vector's bytes (16 x 16 blocks where the image is narrower than a vector) read
// and written in place; where a side is as long as a unit, the last unit along it moves back to
// end at the image's edge and overlaps the one before (note 4).
void Turn8Small(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270) {
  if (height == 1 || width == 1) {  // a copy, or a reversed one
    if (rotate270 == (height == 1)) {
      std::memcpy(dst, src, width * height);
    } else {
      MirrorPixels(src, dst, width * height, 1, 1, false);
    }
    return;
  }
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
#if HWY_TARGET == HWY_AVX3_DL
  if (height <= kGatherRows && width >= 64) {
    return Turn8ShortGathers(src, dst, width, height, rotate270);
  }
  if (height <= 16 && width >= 64) {
    return Turn8ShortCompress(src, dst, width, height, rotate270);
  }
  if (width <= kGatherRows && height >= 64) {
    return Turn8NarrowGathers(src, dst, width, height, rotate270);
  }
  if (width < 16 && height >= 64) {
    return Turn8NarrowExpand(src, dst, width, height, rotate270);
  }
#endif
  if (height < 64 && width >= 64) return Turn8Short(src, dst, width, height, rotate270);
  if (width < 16 && height >= 64) return Turn8Narrow(src, dst, width, height, rotate270);
#endif
  constexpr size_t L = hn::MaxLanes(DTurn());
  const uint8_t* const srcEnd = src + width * height;
  uint8_t* const dstEnd = dst + width * height;
  const ptrdiff_t rowStep =
      rotate270 ? -static_cast<ptrdiff_t>(width) : static_cast<ptrdiff_t>(width);
  const ptrdiff_t columnStep =
      rotate270 ? static_cast<ptrdiff_t>(height) : -static_cast<ptrdiff_t>(height);
  const size_t nj = std::min<size_t>(16, height), jLast = height - nj;
  // The columns of a unit fewer than 16 rows high, and their destination rows in rising order.
  alignas(64) uint8_t columns[L * 16];
  // Turns the nx columns from x (nx <= the lanes of dv) of the 16 rows from j.
  const auto unit = [&](auto dv, size_t nx, size_t x, size_t j) KEL_LAMBDA_INLINE {
    using V = hn::Vec<decltype(dv)>;
    const uint8_t* const first = src + (rotate270 ? height - 1 - j : j) * width + x;
    const auto load = [&](size_t k) KEL_LAMBDA_INLINE {
      const uint8_t* const p = first + static_cast<ptrdiff_t>(std::min(k, nj - 1)) * rowStep;
      if (width >= 16 || srcEnd - p >= 16) return hn::LoadU(dv, p);
      alignas(16) uint8_t row[16] = {};
      std::memcpy(row, p, width);
      return hn::LoadU(dv, row);  // dv has 16 lanes where rows are that short
    };
    uint8_t* const o0 = dst + (rotate270 ? x : width - 1 - x) * height + j;
    const ptrdiff_t blockStep = 16 * columnStep;
    if (height >= 16) {
      Transpose16x16(dv, load, [&](size_t c, V column) KEL_LAMBDA_INLINE {
        if (c < nx)
          StoreBlocks16(dv, column, o0 + static_cast<ptrdiff_t>(c) * columnStep, blockStep);
      });
      return;
    }
    // Each store writes past its row what the next ones overwrite; the last ones of the image
    // keep to it.
    Transpose16x16(dv, load, [&](size_t c, V column) KEL_LAMBDA_INLINE {
      StoreBlocks16(dv, column, columns + c * 16, 256);
    });
    for (size_t k = 0; k < nx; ++k) {
      const size_t c = rotate270 ? k : nx - 1 - k;
      uint8_t* const o = o0 + static_cast<ptrdiff_t>(c) * columnStep;
      if (dstEnd - o >= 16) {
        hn::StoreU(hn::Load(D8(), columns + c * 16), D8(), o);
      } else {
        std::memcpy(o, columns + c * 16, height);
      }
    }
  };
  // Units in rising destination order where destination rows are short (Rotate90 takes the
  // source columns from the right).
  const auto units = [&](auto dv, size_t nx) KEL_LAMBDA_INLINE {
    const size_t xLast = width - nx;
    for (size_t bx = 0; bx < width; bx += nx) {
      const size_t x = rotate270 ? std::min(bx, xLast) : xLast - std::min(bx, xLast);
      for (size_t j = 0; j < height; j += 16) unit(dv, nx, x, std::min(j, jLast));
    }
  };
  if (L > 16 && width >= L) {
    units(DTurn(), L);
  } else {
    units(D8(), std::min<size_t>(16, width));
  }
}

void Turn8(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270,
           bool stream) {
  constexpr size_t L = hn::MaxLanes(DTurn());
  // Rows a multiple of 2048 bytes apart, in the source or the destination, put the rows of a
  // unit in one or two sets of the first-level cache (note 3).
  // Images narrower than a unit of 32 columns take units of 16 (note 4).
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
  if (!stream && width > 16 && width < 32 && height >= L && height % 2048 != 0) {
    return Turn8Narrow32(src, dst, width, height, rotate270);
  }
#endif
  if (!stream && width >= 16 && width < kInPlaceUnitX && height >= L && height % 2048 != 0) {
    Turn8InPlace<16>(src, dst, width, height, rotate270);
  } else if (!stream && (width < kInPlaceUnitX || height < L)) {
    Turn8Small(src, dst, width, height, rotate270);
  } else if (!stream && width % 2048 != 0 && height % 2048 != 0) {
    Turn8InPlace<kInPlaceUnitX>(src, dst, width, height, rotate270);
  } else if (stream) {
    Turn8Tiles<true>(src, dst, width, height, rotate270);
  } else {
    Turn8Tiles<false>(src, dst, width, height, rotate270);
  }
}
#else
void Turn8(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270,
           bool /*stream*/) {
  TurnRange<1>(src, dst, width, height, rotate270, 0, width, 0, height);
}
#endif

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace geometry
}  // namespace kel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel {
namespace geometry {

HWY_EXPORT(Turn8);

void TurnPixels(const std::uint8_t* src, std::uint8_t* dst, std::size_t width, std::size_t height,
                std::size_t bytesPerPixel, bool rotate270) {
  if (bytesPerPixel != 1) return TurnPixels24(src, dst, width, height, rotate270);
  // Source and destination together of StreamBytes() or more (TurnKernels-inl.h, note 5).
  const bool stream = 2 * width * height >= StreamBytes();
  HWY_DYNAMIC_DISPATCH(Turn8)(src, dst, width, height, rotate270, stream);
}

}  // namespace geometry
}  // namespace kel
#endif  // HWY_ONCE
