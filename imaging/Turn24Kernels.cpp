// Quarter-turn kernels of CImageTransform for 3 bytes per pixel, compiled once per instruction set
// (SSSE3, SSE4, AVX2, NEON, ...; see cmake/Dependencies.cmake) with Highway and chosen at run
// time. Helpers and the notes on all turns are in TurnKernels-inl.h.
//
//   TurnPixels24  the 3-byte TurnPixels of TransformKernels.h
//   Turn24        4 x 4 pixel transposes in tiles (notes 1, 2); on AVX3_DL, images that stay in
//                 the caches by 16 x 16 pixel transposes of byte permutes (note 3), on AVX2 and
//                 AVX3 by 8 x 8 pixel transposes (16 rows at once on AVX3, note 4)
//
// Notes
//  1. At 3 bytes the transposed tile (TurnKernels-inl.h, note 4) goes to a second block and its
//     rows are copied whole to the destination; tiles of 128 source columns by 64 rows (64 x 64
//     where the destination is not streamed, which measured faster on images that stay in the
//     caches; on AVX3_DL, AVX3 and AVX2 those go by notes 3 and 4) go by squares of 512 x 512 so
//     that the pages of the rows in use stay in the TLB.
//  2. Where the 3-byte turn streams (TurnKernels-inl.h, note 5), the destination rows of a tile
//     that start on 16 bytes stream their whole lines and store the pieces at their ends plainly,
//     so that no line is written both ways (that measured slow). Where a row starts past a line, a
//     whole tile keeps the piece at its row's end for the whole tile below it in the same square,
//     which streams it together with its own first piece as one line; only at the squares' edges
//     are pieces stored plainly (6000 x 4000, rows 32 bytes past a line every other row: Rotate90
//     6.4-6.8 against 7.2-7.7 ms, Rotate270 6.2-6.5 against 6.7-7.0 ms, AVX3_DL on AMD family 26;
//     8192 x 8192 does not take that path).
//  3. On AVX3_DL, 3-byte turns whose source and destination take less than half of StreamBytes()
//     (16 MiB: they stay in the last-level cache) go by 16 x 16 pixel blocks read straight from the
//     source rows and written straight to the destination rows, in tiles of 64 x 64 pixels, each by
//     rows of blocks (across the tile first: 512 x 512 in 20-23 against 22-24 us down each column
//     of blocks). A block is four rounds of interleaving rows i and i + 8 (as in Transpose16x16,
//     but of whole vectors of 16 pixels), each a two-vector permute (VBMI's byte permute, 32-bit
//     lanes in the middle rounds): the first spreads the 3-byte pixels to 32-bit lanes and the last
//     packs them back, so 64 permutes turn 768 bytes, where the 4 x 4 transposes take about 128
//     shuffles and inserts and two copies through the tile blocks. Loads and stores are masked to a
//     block row's 48 bytes, so they never leave the image, and the blocks at the right and bottom
//     edges are the same code with shorter masks, no pixel left to move one by one. The 512 x 512
//     photograph took 23-24 against 40-45 us, 1001 x 777 69-70 against 134-155 us, memcpy about 12
//     and 45 us (all figures of this note: AVX3_DL on AMD family 26). What remains is the stores:
//     512 x 512 took 19.6 us without the permutes and 10.3 us without the stores, against 21-22 us
//     with both (down the columns of blocks). Unmasked 64-byte loads, which split more cache lines,
//     took 23-26 us there; unmasked stores, overwritten by the next block of the row, and
//     prefetches of the destination for writing gained nothing; tiles of 16 to 1024 pixels a side
//     were slower or the same. Larger images keep the tiles of note 1, which fetch the next tile's
//     rows ahead: 2896 x 1900 (31.5 MiB together) took 2.2-2.3 ms by the blocks against 1.7-2.0 ms
//     by those tiles, and fetching ahead in the blocks cost 512 x 512 15 %; 1500 x 1200 (10.3 MiB)
//     took 150-185 against 300-315 us, 2000 x 2000 (22.9 MiB) about the same both ways.
//  4. On AVX2 the same images go by 8 x 8 pixel blocks, read and written in place in tiles of 64 x
//     64 pixels as in note 3. A source row's 8 pixels are one load of 32 bytes from 4 bytes before
//     them, so that each 16-byte half holds 4 whole pixels (a masked load of the 24 bytes where the
//     row ends within the 4 bytes after them: unmasked, 1001 x 777 took 71 against 85 us); a byte
//     shuffle within the halves spreads them to 32-bit lanes, an 8 x 8 transpose of 32-bit lanes
//     (interleaves of lanes and of pairs within the halves, then an exchange of halves) follows,
//     and a byte shuffle packs each destination row's 8 pixels back to the 24 bytes that one masked
//     store writes: 40 shuffles for 192 bytes, against 48 shuffles and inserts for the 4 x 4
//     transposes, and no copies through tile blocks. Those loads and stores reach 4 bytes before
//     the block, so blocks start at column and row 8. The 512 x 512 photograph took 27-29 against
//     45-51 us, 1001 x 777 68-75 against 143-175 us (AVX2 on AMD family 26); masked stores measured
//     the same as plain ones; tiles of 32 to 128 pixels a side and down the columns of blocks were
//     slower. What remains at 512 x 512 is the loads and stores: 24.5 us without the shuffles, 16
//     us without the stores, 30 us with both, memcpy 12 us in that run (1500 x 1200: 300-370 to
//     240-250 us). AVX3 (AVX-512 without VBMI) takes the same blocks, its masked loads and stores
//     by AVX-512's masks (vmaskmov loads and stores measured 4 to 10 % slower there), and turns 16
//     source rows at once where a tile has them: the halves of 64-byte vectors go through the same
//     shuffles, one with rows 0 to 7 and one with rows 8 to 15, and each destination row gets 48
//     bytes by one masked store, half the stores and shuffles (the 512 x 512 photograph in 29.5-31
//     against 31.5-43 us with 8 rows, 1001 x 777 in 80-99 against 89-117 us). Against the tiles of
//     note 1: 1001 x 777 in about 80-90 against 156-169 us, 512 x 512 in 30 against 46-62 us (AVX3
//     forced on AMD family 26).

#include <cstring>

#include "imaging/TransformKernels.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/Turn24Kernels.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "imaging/TransformKernels-inl.h"
#include "imaging/TurnKernels-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kel {
namespace geometry {
namespace HWY_NAMESPACE {

#if HWY_TARGET != HWY_SCALAR
// Transposes 4 x 4 pixels of 3 bytes: row(k) points at 4 pixels of row k (16 bytes are
// read), and store(c, column) receives the 4 pixels of column c in the first 12 bytes of a
// vector. Each row's 12 bytes are spread to four 32-bit lanes, the lanes transposed by two
// rounds of interleaving rows i and i+2 (as in Transpose16x16), and each result packed back
// to 12 bytes.
template <class Row, class Store>
HWY_INLINE void Transpose4x4Pixels24(const Row& row, const Store& store) {
  const D8 d;
  const hn::Repartition<uint32_t, D8> d32;
  using V32 = hn::Vec<decltype(d32)>;
  alignas(16) static constexpr uint8_t kSpread[16] = {0, 1, 2, 2, 3, 4,  5,  5,
                                                      6, 7, 8, 8, 9, 10, 11, 11};
  alignas(16) static constexpr uint8_t kPack[16] = {0,  1,  2,  4,  5,  6,  8,  9,
                                                    10, 12, 13, 14, 15, 15, 15, 15};
  const V8 spread = hn::Load(d, kSpread), pack = hn::Load(d, kPack);
  const auto spreadRow = [&](size_t k) KEL_LAMBDA_INLINE {
    return hn::BitCast(d32, hn::TableLookupBytes(hn::LoadU(d, row(k)), spread));
  };
  V32 v0 = spreadRow(0), v1 = spreadRow(1), v2 = spreadRow(2), v3 = spreadRow(3);
  for (int round = 0; round < 2; ++round) {
    const V32 t0 = hn::InterleaveLower(d32, v0, v2), t1 = hn::InterleaveUpper(d32, v0, v2);
    const V32 t2 = hn::InterleaveLower(d32, v1, v3), t3 = hn::InterleaveUpper(d32, v1, v3);
    v0 = t0, v1 = t1, v2 = t2, v3 = t3;
  }
  store(0, hn::TableLookupBytes(hn::BitCast(d, v0), pack));
  store(1, hn::TableLookupBytes(hn::BitCast(d, v1), pack));
  store(2, hn::TableLookupBytes(hn::BitCast(d, v2), pack));
  store(3, hn::TableLookupBytes(hn::BitCast(d, v3), pack));
}

// Turns the pixels of the source columns [xa, xb) and destination columns [ja, jb) by 4 x 4
// blocks read and written in place. A block loads 16 bytes from its first pixel, 4 past its
// 12, so blocks stop 2 pixels before the row's end; the rest goes pixel by pixel.
void Blocks24(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270,
              size_t xa, size_t xb, size_t ja, size_t jb) {
  const size_t xSafe = std::min(xb, width >= 2 ? width - 2 : 0);
  const size_t xv = xSafe > xa ? xa + (xSafe - xa) / 4 * 4 : xa;
  const size_t jv = ja + (jb - ja) / 4 * 4;
  for (size_t x0 = xa; x0 < xv; x0 += 4) {
    for (size_t j0 = ja; j0 < jv; j0 += 4) {
      const auto row = [&](size_t k) KEL_LAMBDA_INLINE {
        const size_t y = rotate270 ? height - 1 - (j0 + k) : j0 + k;
        return src + (y * width + x0) * 3;
      };
      const auto store = [&](size_t c, V8 column) KEL_LAMBDA_INLINE {
        alignas(16) uint8_t packed[16];
        hn::Store(column, D8(), packed);
        const size_t i = rotate270 ? x0 + c : width - 1 - (x0 + c);
        std::memcpy(dst + (i * height + j0) * 3, packed, 12);
      };
      Transpose4x4Pixels24(row, store);
    }
  }
  TurnRange<3>(src, dst, width, height, rotate270, xv, xb, ja, jb);
  TurnRange<3>(src, dst, width, height, rotate270, xa, xv, jv, jb);
}

// The same as Transpose4x4Pixels24 for each 16-byte block of vectors of d: load(k) gives row
// k of every block's 4 x 4 pixels, and store(c, column) receives column c of all blocks, the
// 12 bytes of each block one after the other at the start of the vector (by a 32-bit lane
// permute where a vector has more than one block).
template <class D, class Load, class Store>
HWY_INLINE void Transpose4x4Pixels24Blocks(D d, const Load& load, const Store& store) {
  const hn::Repartition<uint32_t, D> d32;
  using V32 = hn::Vec<decltype(d32)>;
  alignas(16) static constexpr uint8_t kSpread[16] = {0, 1, 2, 2, 3, 4,  5,  5,
                                                      6, 7, 8, 8, 9, 10, 11, 11};
  alignas(16) static constexpr uint8_t kPack[16] = {0,  1,  2,  4,  5,  6,  8,  9,
                                                    10, 12, 13, 14, 15, 15, 15, 15};
  // The 32-bit lanes that hold pixels, for four blocks and for two.
  alignas(64) static constexpr uint32_t kCompact4[16] = {0,  1,  2,  4,  5,  6,  8,  9,
                                                         10, 12, 13, 14, 15, 15, 15, 15};
  alignas(32) static constexpr uint32_t kCompact2[8] = {0, 1, 2, 4, 5, 6, 7, 7};
  const hn::Vec<D> spread = hn::LoadDup128(d, kSpread), pack = hn::LoadDup128(d, kPack);
  const auto spreadRow = [&](size_t k) KEL_LAMBDA_INLINE {
    return hn::BitCast(d32, hn::TableLookupBytes(load(k), spread));
  };
  V32 v0 = spreadRow(0), v1 = spreadRow(1), v2 = spreadRow(2), v3 = spreadRow(3);
  for (int round = 0; round < 2; ++round) {
    const V32 t0 = hn::InterleaveLower(d32, v0, v2), t1 = hn::InterleaveUpper(d32, v0, v2);
    const V32 t2 = hn::InterleaveLower(d32, v1, v3), t3 = hn::InterleaveUpper(d32, v1, v3);
    v0 = t0, v1 = t1, v2 = t2, v3 = t3;
  }
  const auto packed = [&](V32 v) KEL_LAMBDA_INLINE {
    const hn::Vec<D> bytes = hn::TableLookupBytes(hn::BitCast(d, v), pack);
    if constexpr (hn::MaxLanes(D()) == 16) {
      return bytes;
    } else {
      const auto compact =
          hn::SetTableIndices(d32, hn::MaxLanes(D()) == 64 ? kCompact4 : kCompact2);
      return hn::BitCast(d, hn::TableLookupLanes(hn::BitCast(d32, bytes), compact));
    }
  };
  store(0, packed(v0)), store(1, packed(v1)), store(2, packed(v2)), store(3, packed(v3));
}

// Copies kBytes (a multiple of 16) from s to o, which starts on 16 bytes: the whole cache
// lines streamed, the 16-byte pieces before and after them stored plainly (note 2).
template <size_t kBytes>
HWY_INLINE void StreamRow(const uint8_t* HWY_RESTRICT s, uint8_t* HWY_RESTRICT o) {
  const D8 d;
  const size_t head = std::min(kBytes, (64 - reinterpret_cast<uintptr_t>(o) % 64) % 64);
  size_t k = 0;
  for (; k < head; k += 16) hn::StoreU(hn::LoadU(d, s + k), d, o + k);
  for (; k + 64 <= kBytes; k += 64) StreamLine(s + k, o + k);
  for (; k < kBytes; k += 16) hn::StoreU(hn::LoadU(d, s + k), d, o + k);
}

// Streams the kBytes (a multiple of 64) from s to o, which starts r bytes (a multiple of 16,
// not 0) past a cache line: the whole lines go straight out; the 64 - r bytes before them
// complete the line whose first r bytes the tile before left in line (carryIn) and that
// line is streamed whole, or else are stored plainly; the r bytes after them are kept in
// line for the next tile (carryOut) or else stored plainly (note 2).
template <size_t kBytes>
HWY_INLINE void StreamRowCarried(const uint8_t* HWY_RESTRICT s, uint8_t* HWY_RESTRICT o, size_t r,
                                 uint8_t* HWY_RESTRICT line, bool carryIn, bool carryOut) {
  const D8 d;
  const size_t head = 64 - r;
  if (carryIn) {
    for (size_t k = 0; k < head; k += 16) hn::Store(hn::LoadU(d, s + k), d, line + r + k);
    uint8_t* const start = o - r;
    for (size_t k = 0; k < 64; k += 16) hn::Stream(hn::Load(d, line + k), d, start + k);
  } else {
    for (size_t k = 0; k < head; k += 16) hn::StoreU(hn::LoadU(d, s + k), d, o + k);
  }
  size_t k = head;
  for (; k + 64 <= kBytes; k += 64) StreamLine(s + k, o + k);
  if (carryOut) {
    for (size_t t = 0; k < kBytes; k += 16, t += 16) hn::Store(hn::LoadU(d, s + k), d, line + t);
  } else {
    for (; k < kBytes; k += 16) hn::StoreU(hn::LoadU(d, s + k), d, o + k);
  }
}

// Tiles of 128 source columns (64 without kStream) by 64 rows, by squares of 512 x 512
// (note 1): a transpose turns 4 source columns of 4 rows per 16-byte block, so a store puts
// 12 bytes a block of one destination row into the second block; each destination row of a
// tile is then copied out whole (streamed from StreamBytes() on, note 2). The next tile's
// rows are prefetched meanwhile (TurnKernels-inl.h, note 6).
template <bool kStream>
void Turn24Tiles(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270) {
  constexpr size_t kTileX = kStream ? 128 : 64, kTileJ = 64, kInRow = 3 * kTileX, kRow = 3 * kTileJ;
  const DTurn d;
  constexpr size_t L = hn::MaxLanes(DTurn()), kRows = 4 * (L / 16);
  constexpr size_t kAhead = kTileJ * 4 / kTileX;
  // Spare bytes after each block: the last transposes of a row read 16 bytes for their 12
  // and write a whole vector for the 12 bytes of each of its blocks.
  constexpr size_t kOutRow = kRow + 64;
  // After out, with kStream, the first bytes of the last, partly written line of each
  // destination row of the tile before, kept for the next tile down the same column (note 2).
  alignas(64) uint8_t in[kTileJ * kInRow + 16], out[kTileX * kOutRow + (kStream ? kTileX * 64 : 0)];
  uint8_t* const carry = out + kTileX * kOutRow;
  std::memset(in, 0, sizeof in);  // rows past a short tile's end are turned, never stored
  const ptrdiff_t rowStep =
      rotate270 ? -static_cast<ptrdiff_t>(3 * width) : static_cast<ptrdiff_t>(3 * width);
  const auto sourceRow = [&](size_t j) {
    return src + (rotate270 ? height - 1 - j : j) * width * 3;
  };
  // Turns the tile of the source columns [xt, xt + tx) (tx a multiple of 4, at most kTileX)
  // and the destination columns [jt, jt + n), n <= 64, and prefetches the aheadRows (0 or a
  // multiple of kAhead) rows of kInRow bytes at ahead, rowStep apart: kAhead of them before
  // each column group.
  const auto tile = [&](size_t xt, size_t tx, size_t jt, size_t n, const uint8_t* ahead,
                        size_t aheadRows, bool carryIn, bool carryOut) {
    const uint8_t* const first = sourceRow(jt) + xt * 3;
    for (size_t k = 0; k < n; ++k) {
      const uint8_t* row = first + static_cast<ptrdiff_t>(k) * rowStep;
      if (tx == kTileX) {
        CopyRow<kInRow>(row, in + k * kInRow);
      } else {
        std::memcpy(in + k * kInRow, row, 3 * tx);
      }
    }
    // Stores to a destination row go left to right, each overwriting the spare bytes of the
    // one before.
    const auto turn = [&](size_t bands) KEL_LAMBDA_INLINE {
      size_t fetched = 0;
      for (size_t cx = 0; cx < tx; cx += 4) {
        if (fetched < aheadRows) {
          PrefetchRows<kAhead, kInRow>(ahead + static_cast<ptrdiff_t>(fetched) * rowStep, rowStep);
          fetched += kAhead;
        }
        for (size_t jb = 0; jb < bands; jb += kRows) {
          const uint8_t* first = in + jb * kInRow + cx * 3;
          Transpose4x4Pixels24Blocks(
              d,
              [&](size_t k) KEL_LAMBDA_INLINE {
                return LoadBlocks16(d, first + k * kInRow, static_cast<ptrdiff_t>(4 * kInRow));
              },
              [&](size_t c, hn::Vec<DTurn> column)
                  KEL_LAMBDA_INLINE { hn::StoreU(column, d, out + (cx + c) * kOutRow + jb * 3); });
        }
      }
    };
    // A whole tile with a constant count, which the compiler unrolls.
    if (n == kTileJ) {
      turn(kTileJ);
    } else {
      turn(n);
    }
    for (size_t c = 0; c < tx; ++c) {
      const size_t i = rotate270 ? xt + c : width - 1 - (xt + c);
      uint8_t* o = dst + (i * height + jt) * 3;
      const size_t r = reinterpret_cast<uintptr_t>(o) % 64;
      if (kStream && n == kTileJ && r % 16 == 0 && r != 0) {
        StreamRowCarried<kRow>(out + c * kOutRow, o, r, carry + c * 64, carryIn, carryOut);
      } else if (kStream && n == kTileJ && r % 16 == 0) {
        StreamRow<kRow>(out + c * kOutRow, o);
      } else {
        std::memcpy(o, out + c * kOutRow, 3 * n);
      }
    }
  };
  // Tiles start at the first destination column of row 0 on a cache line (3 * 43 = 129 = 1
  // modulo 64), so that their rows' 192 bytes are whole lines where rows are so aligned; the
  // columns before it go by short tiles. Whole tiles start at the first source column x0 on
  // a cache line, so that where rows are whole lines apart no two tiles share a line; before
  // x0 and after the last whole tile, columns of narrower tiles (multiples of 4).
  const size_t j0 = std::min(height, (64 - reinterpret_cast<uintptr_t>(dst) % 64) % 64 * 43 % 64);
  const size_t ht = height - j0;
  const size_t x0 = std::min(width, (64 - reinterpret_cast<uintptr_t>(src) % 64) % 64 * 43 % 64);
  const size_t xa = x0 % 4, wt = (width - x0) / kTileX * kTileX;
  const size_t xb = x0 + wt + (width - x0 - wt) / 4 * 4;
  // Calls turn(xt, tx) for each column of tiles: the narrow ones, then the whole ones.
  const auto forEachColumn = [&](const auto& turn) {
    if (x0 > xa) turn(xa, x0 - xa);
    if (xb > x0 + wt) turn(x0 + wt, xb - x0 - wt);
    for (size_t xt = x0; xt < x0 + wt; xt += kTileX) turn(xt, kTileX);
  };
  if (j0 != 0) {
    forEachColumn([&](size_t xt, size_t tx) { tile(xt, tx, 0, j0, src, 0, false, false); });
  }
  // Whether the tile before kept its rows' last pieces for this one: it was a whole tile just
  // above it in the same column, and so is this one.
  bool carried = false;
  ForEachTileAndNext<kTileX, kTileJ>(
      wt, ht, 512, 512, [&](size_t xt, size_t jt, const TileAt* next) {
        const uint8_t* const ahead = next ? sourceRow(j0 + next->j) + (x0 + next->x) * 3 : src;
        const size_t aheadRows = next ? std::min(kTileJ, ht - next->j) / kAhead * kAhead : 0;
        const bool carryOut =
            kStream && next && next->x == xt && next->j == jt + kTileJ && ht - next->j >= kTileJ;
        tile(x0 + xt, kTileX, j0 + jt, std::min(kTileJ, ht - jt), ahead, aheadRows, carried,
             carryOut);
        carried = carryOut;
      });
  // The narrow columns of tiles, without prefetches.
  for (size_t jt = 0; jt < ht; jt += kTileJ) {
    const size_t n = std::min(kTileJ, ht - jt);
    if (x0 > xa) tile(xa, x0 - xa, j0 + jt, n, src, 0, false, false);
    if (xb > x0 + wt) tile(x0 + wt, xb - x0 - wt, j0 + jt, n, src, 0, false, false);
  }
  if (kStream) hwy::FlushStream();
  Blocks24(src, dst, width, height, rotate270, 0, xa, 0, height);
  Blocks24(src, dst, width, height, rotate270, xb, width, 0, height);
}

#if HWY_TARGET == HWY_AVX3_DL
// The indices of the 16 x 16 pixel transpose's two-vector permutes (note 3): for each of its
// four rounds those of the lower and of the upper interleave, which take element e of the result
// from element e / 2 of the first vector (even e) or of the second (odd e), of its lower or its
// upper 8. Round 1 (bytes) takes pixels of 3 bytes to 32-bit lanes, rounds 2 and 3 move 32-bit
// lanes, round 4 (bytes) packs the pixels back to 3 bytes.
struct PixelPermutes24 {
  alignas(64) uint8_t spreadLower[64], spreadUpper[64], packLower[64], packUpper[64];
  alignas(64) uint32_t lower[16], upper[16];
};

constexpr PixelPermutes24 MakePixelPermutes24() {
  PixelPermutes24 p{};
  for (unsigned e = 0; e < 16; ++e) {
    const unsigned from = e % 2 == 0 ? 0 : 64, m = e / 2;
    for (unsigned q = 0; q < 4; ++q) {
      const unsigned byte = q < 3 ? q : 2;
      p.spreadLower[4 * e + q] = static_cast<uint8_t>(from + 3 * m + byte);
      p.spreadUpper[4 * e + q] = static_cast<uint8_t>(from + 3 * (8 + m) + byte);
    }
    for (unsigned q = 0; q < 3; ++q) {
      p.packLower[3 * e + q] = static_cast<uint8_t>(from + 4 * m + q);
      p.packUpper[3 * e + q] = static_cast<uint8_t>(from + 4 * (8 + m) + q);
    }
    p.lower[e] = (e % 2 == 0 ? 0 : 16) + m;
    p.upper[e] = (e % 2 == 0 ? 0 : 16) + 8 + m;
  }
  return p;
}

constexpr PixelPermutes24 kPixelPermutes24 = MakePixelPermutes24();

// Turns the block of nr <= 16 source rows (in RowOf order, the first at in, rowStep bytes
// apart) by nc <= 16 source columns to the destination rows out + c * columnStep (c < nc),
// 3 * nr bytes each: loads and stores masked to the block's bytes, missing rows zero. After
// round r the vectors' numbers and their elements' hold the (row, column) address rotated by r
// bits, so after four vector c holds column c (note 3).
template <bool kWhole>
HWY_INLINE void TurnPixelBlock24(const uint8_t* in, ptrdiff_t rowStep, uint8_t* out,
                                 ptrdiff_t columnStep, size_t nr, size_t nc) {
  const __m512i sl = _mm512_load_si512(kPixelPermutes24.spreadLower);
  const __m512i su = _mm512_load_si512(kPixelPermutes24.spreadUpper);
  const __m512i pl = _mm512_load_si512(kPixelPermutes24.packLower);
  const __m512i pu = _mm512_load_si512(kPixelPermutes24.packUpper);
  const __m512i il = _mm512_load_si512(kPixelPermutes24.lower);
  const __m512i iu = _mm512_load_si512(kPixelPermutes24.upper);
  const __mmask64 loadMask = kWhole ? __mmask64{0xFFFFFFFFFFFF} : (__mmask64{1} << (3 * nc)) - 1;
  const __mmask64 storeMask = kWhole ? __mmask64{0xFFFFFFFFFFFF} : (__mmask64{1} << (3 * nr)) - 1;
  const auto load = [&](size_t k) KEL_LAMBDA_INLINE {
    if (!kWhole && k >= nr) return _mm512_setzero_si512();
    return _mm512_maskz_loadu_epi8(loadMask, in + static_cast<ptrdiff_t>(k) * rowStep);
  };
  __m512i r0 = load(0), r1 = load(1), r2 = load(2), r3 = load(3), r4 = load(4), r5 = load(5);
  __m512i r6 = load(6), r7 = load(7), r8 = load(8), r9 = load(9), r10 = load(10), r11 = load(11);
  __m512i r12 = load(12), r13 = load(13), r14 = load(14), r15 = load(15);
  const auto round = [&](const auto& lo, const auto& hi) KEL_LAMBDA_INLINE {
    __m512i t0 = lo(r0, r8), t1 = hi(r0, r8), t2 = lo(r1, r9), t3 = hi(r1, r9);
    __m512i t4 = lo(r2, r10), t5 = hi(r2, r10), t6 = lo(r3, r11), t7 = hi(r3, r11);
    __m512i t8 = lo(r4, r12), t9 = hi(r4, r12), t10 = lo(r5, r13), t11 = hi(r5, r13);
    __m512i t12 = lo(r6, r14), t13 = hi(r6, r14), t14 = lo(r7, r15), t15 = hi(r7, r15);
    r0 = t0, r1 = t1, r2 = t2, r3 = t3, r4 = t4, r5 = t5, r6 = t6, r7 = t7;
    r8 = t8, r9 = t9, r10 = t10, r11 = t11, r12 = t12, r13 = t13, r14 = t14, r15 = t15;
  };
  const auto bytes = [](__m512i index) {
    return [=](__m512i a, __m512i b)
               KEL_LAMBDA_INLINE { return _mm512_permutex2var_epi8(a, index, b); };
  };
  const auto lanes = [](__m512i index) {
    return [=](__m512i a, __m512i b)
               KEL_LAMBDA_INLINE { return _mm512_permutex2var_epi32(a, index, b); };
  };
  round(bytes(sl), bytes(su));
  round(lanes(il), lanes(iu));
  round(lanes(il), lanes(iu));
  round(bytes(pl), bytes(pu));
  const auto store = [&](size_t c, __m512i v) KEL_LAMBDA_INLINE {
    if (kWhole || c < nc) {
      _mm512_mask_storeu_epi8(out + static_cast<ptrdiff_t>(c) * columnStep, storeMask, v);
    }
  };
  store(0, r0), store(1, r1), store(2, r2), store(3, r3), store(4, r4), store(5, r5);
  store(6, r6), store(7, r7), store(8, r8), store(9, r9), store(10, r10), store(11, r11);
  store(12, r12), store(13, r13), store(14, r14), store(15, r15);
}

// Turns an image that stays in the caches by 16 x 16 pixel blocks read straight from the source
// rows and written straight to the destination rows, in tiles of 64 x 64 pixels, each by rows
// of blocks; the blocks at the right and bottom edges are partial (note 3).
void Turn24Vbmi(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270) {
  constexpr size_t kTileX = 64, kTileJ = 64;
  const ptrdiff_t rowStep =
      rotate270 ? -static_cast<ptrdiff_t>(3 * width) : static_cast<ptrdiff_t>(3 * width);
  const ptrdiff_t columnStep =
      rotate270 ? static_cast<ptrdiff_t>(3 * height) : -static_cast<ptrdiff_t>(3 * height);
  const auto sourceRow = [&](size_t j) {
    return src + (rotate270 ? height - 1 - j : j) * width * 3;
  };
  uint8_t* const row0 = dst + (rotate270 ? 0 : width - 1) * height * 3;
  for (size_t xt = 0; xt < width; xt += kTileX) {
    const size_t xe = std::min(width, xt + kTileX);
    for (size_t jt = 0; jt < height; jt += kTileJ) {
      const size_t je = std::min(height, jt + kTileJ);
      for (size_t j = jt; j < je; j += 16) {
        const size_t nr = std::min<size_t>(16, je - j);
        for (size_t x = xt; x < xe; x += 16) {
          const size_t nc = std::min<size_t>(16, xe - x);
          uint8_t* const out = row0 + static_cast<ptrdiff_t>(x) * columnStep;
          const uint8_t* in = sourceRow(j) + 3 * x;
          if (nr == 16 && nc == 16) {
            TurnPixelBlock24<true>(in, rowStep, out + 3 * j, columnStep, 16, 16);
          } else {
            TurnPixelBlock24<false>(in, rowStep, out + 3 * j, columnStep, nr, nc);
          }
        }
      }
    }
  }
}
#endif

#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
// Turns the 8 x 8 pixels of 8 source rows (in RowOf order, the first at in, rowStep bytes apart)
// to the 8 destination rows out + c * columnStep, 24 bytes each. Each row is one load of 32
// bytes from 4 bytes before in, so that each 16-byte half holds 4 whole pixels (with kMasked
// a load of those 24 bytes only, for blocks whose rows end within the 4 bytes after them), and
// each destination row one masked store of 24 bytes.
template <bool kMasked>
HWY_INLINE void TurnPixelBlock24Avx2(const uint8_t* in, ptrdiff_t rowStep, uint8_t* out,
                                     ptrdiff_t columnStep) {
#if HWY_TARGET == HWY_AVX3
  constexpr __mmask8 kMask = 0x7E;  // the 32-bit lanes 1 to 6: the block row's 24 bytes
#else
  const __m256i mask = _mm256_setr_epi32(0, -1, -1, -1, -1, -1, -1, 0);
#endif
  const __m256i spread = _mm256_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1,
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i pack = _mm256_setr_epi8(-1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0,
                                        1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const auto load = [&](ptrdiff_t k) KEL_LAMBDA_INLINE {
    const uint8_t* p = in + k * rowStep - 4;
#if HWY_TARGET == HWY_AVX3
    const __m256i row = kMasked ? _mm256_maskz_loadu_epi32(kMask, p)
                                : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
#else
    const __m256i row = kMasked ? _mm256_maskload_epi32(reinterpret_cast<const int*>(p), mask)
                                : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
#endif
    return _mm256_shuffle_epi8(row, spread);
  };
  const __m256i v0 = load(0), v1 = load(1), v2 = load(2), v3 = load(3);
  const __m256i v4 = load(4), v5 = load(5), v6 = load(6), v7 = load(7);
  const __m256i t0 = _mm256_unpacklo_epi32(v0, v1), t1 = _mm256_unpackhi_epi32(v0, v1);
  const __m256i t2 = _mm256_unpacklo_epi32(v2, v3), t3 = _mm256_unpackhi_epi32(v2, v3);
  const __m256i t4 = _mm256_unpacklo_epi32(v4, v5), t5 = _mm256_unpackhi_epi32(v4, v5);
  const __m256i t6 = _mm256_unpacklo_epi32(v6, v7), t7 = _mm256_unpackhi_epi32(v6, v7);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  const auto store = [&](ptrdiff_t c, __m256i v) KEL_LAMBDA_INLINE {
    int* p = reinterpret_cast<int*>(out + c * columnStep - 4);
#if HWY_TARGET == HWY_AVX3
    _mm256_mask_storeu_epi32(p, kMask, _mm256_shuffle_epi8(v, pack));
#else
    _mm256_maskstore_epi32(p, mask, _mm256_shuffle_epi8(v, pack));
#endif
  };
  store(0, _mm256_permute2x128_si256(u0, u4, 0x20)),
      store(4, _mm256_permute2x128_si256(u0, u4, 0x31));
  store(1, _mm256_permute2x128_si256(u1, u5, 0x20)),
      store(5, _mm256_permute2x128_si256(u1, u5, 0x31));
  store(2, _mm256_permute2x128_si256(u2, u6, 0x20)),
      store(6, _mm256_permute2x128_si256(u2, u6, 0x31));
  store(3, _mm256_permute2x128_si256(u3, u7, 0x20)),
      store(7, _mm256_permute2x128_si256(u3, u7, 0x31));
}

#if HWY_TARGET == HWY_AVX3
// The same as TurnPixelBlock24Avx2 for 16 source rows at once: the two halves of each 64-byte
// vector go through the same shuffles, one with rows 0 to 7 and the other with rows 8 to 15,
// and each destination row gets its 16 pixels by one masked store of 48 bytes (note 4).
template <bool kMasked>
HWY_INLINE void TurnPixelBlock24x16(const uint8_t* in, ptrdiff_t rowStep, uint8_t* out,
                                    ptrdiff_t columnStep) {
  constexpr __mmask8 kMask = 0x7E;  // the 32-bit lanes 1 to 6: the block row's 24 bytes
  const __m512i spread = _mm512_broadcast_i64x4(
      _mm256_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1, 0, 1, 2, -1, 3, 4,
                       5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
  const __m512i pack =
      _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
  // The blocks of a destination row hold the pixels of source rows 0-3, 8-11, 4-7 and 12-15,
  // 12 bytes at the start of each after pack.
  const __m512i gather = _mm512_setr_epi32(0, 1, 2, 8, 9, 10, 4, 5, 6, 12, 13, 14, 0, 0, 0, 0);
  const auto load8 = [&](ptrdiff_t k) KEL_LAMBDA_INLINE {
    const uint8_t* p = in + k * rowStep - 4;
    return kMasked ? _mm256_maskz_loadu_epi32(kMask, p)
                   : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  };
  const auto load = [&](ptrdiff_t k) KEL_LAMBDA_INLINE {
    const __m512i both = _mm512_inserti64x4(_mm512_castsi256_si512(load8(k)), load8(k + 8), 1);
    return _mm512_shuffle_epi8(both, spread);
  };
  const __m512i v0 = load(0), v1 = load(1), v2 = load(2), v3 = load(3);
  const __m512i v4 = load(4), v5 = load(5), v6 = load(6), v7 = load(7);
  const __m512i t0 = _mm512_unpacklo_epi32(v0, v1), t1 = _mm512_unpackhi_epi32(v0, v1);
  const __m512i t2 = _mm512_unpacklo_epi32(v2, v3), t3 = _mm512_unpackhi_epi32(v2, v3);
  const __m512i t4 = _mm512_unpacklo_epi32(v4, v5), t5 = _mm512_unpackhi_epi32(v4, v5);
  const __m512i t6 = _mm512_unpacklo_epi32(v6, v7), t7 = _mm512_unpackhi_epi32(v6, v7);
  const __m512i u0 = _mm512_unpacklo_epi64(t0, t2), u1 = _mm512_unpackhi_epi64(t0, t2);
  const __m512i u2 = _mm512_unpacklo_epi64(t1, t3), u3 = _mm512_unpackhi_epi64(t1, t3);
  const __m512i u4 = _mm512_unpacklo_epi64(t4, t6), u5 = _mm512_unpackhi_epi64(t4, t6);
  const __m512i u6 = _mm512_unpacklo_epi64(t5, t7), u7 = _mm512_unpackhi_epi64(t5, t7);
  // The 16-byte blocks of u_c hold column c of source rows 0-3, column c + 4 of rows 0-3,
  // column c of rows 8-11 and column c + 4 of rows 8-11; those of u_{c+4} the same of rows 4-7
  // and 12-15.
  const auto store = [&](ptrdiff_t c, __m512i v) KEL_LAMBDA_INLINE {
    const __m512i packed = _mm512_permutexvar_epi32(gather, _mm512_shuffle_epi8(v, pack));
    _mm512_mask_storeu_epi32(out + c * columnStep, 0x0FFF, packed);
  };
  store(0, _mm512_shuffle_i64x2(u0, u4, _MM_SHUFFLE(2, 0, 2, 0))),
      store(4, _mm512_shuffle_i64x2(u0, u4, _MM_SHUFFLE(3, 1, 3, 1)));
  store(1, _mm512_shuffle_i64x2(u1, u5, _MM_SHUFFLE(2, 0, 2, 0))),
      store(5, _mm512_shuffle_i64x2(u1, u5, _MM_SHUFFLE(3, 1, 3, 1)));
  store(2, _mm512_shuffle_i64x2(u2, u6, _MM_SHUFFLE(2, 0, 2, 0))),
      store(6, _mm512_shuffle_i64x2(u2, u6, _MM_SHUFFLE(3, 1, 3, 1)));
  store(3, _mm512_shuffle_i64x2(u3, u7, _MM_SHUFFLE(2, 0, 2, 0))),
      store(7, _mm512_shuffle_i64x2(u3, u7, _MM_SHUFFLE(3, 1, 3, 1)));
}
#endif

// Turns an image that stays in the caches by 8 x 8 pixel blocks (on AVX3 8 x 16 where a tile
// has 16 rows left) read straight from the source rows and written straight to the destination
// rows, in tiles of 64 x 64 pixels, each by rows of blocks (note 4); the first 8 columns and rows
// and what does not fill a block at the other edges go by Blocks24.
void Turn24Avx2(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270) {
  constexpr size_t kTileX = 64, kTileJ = 64;
  const ptrdiff_t rowStep =
      rotate270 ? -static_cast<ptrdiff_t>(3 * width) : static_cast<ptrdiff_t>(3 * width);
  const ptrdiff_t columnStep =
      rotate270 ? static_cast<ptrdiff_t>(3 * height) : -static_cast<ptrdiff_t>(3 * height);
  const auto sourceRow = [&](size_t j) {
    return src + (rotate270 ? height - 1 - j : j) * width * 3;
  };
  uint8_t* const row0 = dst + (rotate270 ? 0 : width - 1) * height * 3;
  // Blocks from column and row 8 on, so that the loads and stores 4 bytes before a block's
  // first pixel stay within the images.
  const size_t xv = width >= 16 ? 8 + (width - 8) / 8 * 8 : 8,
               jv = height >= 16 ? 8 + (height - 8) / 8 * 8 : 8;
  // Blocks before xu load their rows unmasked: they do not end within 4 bytes after them.
  const size_t xu = xv + 2 <= width ? xv : xv - 8;
  if (xv > 8 && jv > 8) {
    for (size_t xt = 8; xt < xv; xt += kTileX) {
      const size_t xe = std::min(xv, xt + kTileX);
      for (size_t jt = 8; jt < jv; jt += kTileJ) {
        const size_t je = std::min(jv, jt + kTileJ);
        size_t j = jt;
#if HWY_TARGET == HWY_AVX3
        for (; j + 16 <= je; j += 16) {
          const uint8_t* const in = sourceRow(j);
          uint8_t* const out = row0 + 3 * j;
          size_t x = xt;
          for (; x < std::min(xe, xu); x += 8) {
            TurnPixelBlock24x16<false>(in + 3 * x, rowStep,
                                       out + static_cast<ptrdiff_t>(x) * columnStep, columnStep);
          }
          for (; x < xe; x += 8) {
            TurnPixelBlock24x16<true>(in + 3 * x, rowStep,
                                      out + static_cast<ptrdiff_t>(x) * columnStep, columnStep);
          }
        }
#endif
        for (; j < je; j += 8) {
          const uint8_t* const in = sourceRow(j);
          uint8_t* const out = row0 + 3 * j;
          size_t x = xt;
          for (; x < std::min(xe, xu); x += 8) {
            TurnPixelBlock24Avx2<false>(in + 3 * x, rowStep,
                                        out + static_cast<ptrdiff_t>(x) * columnStep, columnStep);
          }
          for (; x < xe; x += 8) {
            TurnPixelBlock24Avx2<true>(in + 3 * x, rowStep,
                                       out + static_cast<ptrdiff_t>(x) * columnStep, columnStep);
          }
        }
      }
    }
    Blocks24(src, dst, width, height, rotate270, 0, 8, 0, height);
    Blocks24(src, dst, width, height, rotate270, xv, width, 0, height);
    Blocks24(src, dst, width, height, rotate270, 8, xv, 0, 8);
    Blocks24(src, dst, width, height, rotate270, 8, xv, jv, height);
    return;
  }
  Blocks24(src, dst, width, height, rotate270, 0, width, 0, height);
}
#endif

void Turn24(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270,
            bool stream) {
#if HWY_TARGET == HWY_AVX3_DL
  // Source and destination together below half of StreamBytes() (notes 3, 4).
  if (6 * width * height < StreamBytes() / 2) {
    Turn24Vbmi(src, dst, width, height, rotate270);
    return;
  }
#endif
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
  if (6 * width * height < StreamBytes() / 2) {
    Turn24Avx2(src, dst, width, height, rotate270);
    return;
  }
#endif
  if (stream) {
    Turn24Tiles<true>(src, dst, width, height, rotate270);
  } else {
    Turn24Tiles<false>(src, dst, width, height, rotate270);
  }
}
#else
void Turn24(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270,
            bool /*stream*/) {
  constexpr size_t kTile = 32;
  for (size_t xt = 0; xt < width; xt += kTile) {
    const size_t xEnd = std::min(xt + kTile, width);
    for (size_t jt = 0; jt < height; jt += kTile) {
      TurnRange<3>(src, dst, width, height, rotate270, xt, xEnd, jt, std::min(jt + kTile, height));
    }
  }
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

HWY_EXPORT(Turn24);

void TurnPixels24(const std::uint8_t* src, std::uint8_t* dst, std::size_t width, std::size_t height,
                  bool rotate270) {
  // Source and destination together of StreamBytes() or more (TurnKernels-inl.h, note 5).
  const bool stream = 6 * width * height >= StreamBytes();
  HWY_DYNAMIC_DISPATCH(Turn24)(src, dst, width, height, rotate270, stream);
}

}  // namespace geometry
}  // namespace kel
#endif  // HWY_ONCE
