// Quarter-turn kernels of CImageTransform for 1 bit per pixel, compiled once per instruction set
// (SSSE3, SSE4, AVX2, NEON, ...; see cmake/Dependencies.cmake) with Highway and chosen at run
// time. Helpers and the notes on all turns are in TurnKernels-inl.h.
//
//   TurnBits      bit swaps between row vectors, stored by planes, then byte transposes, in
//                 tiles of 512 x 512 pixels (256 x 1024 where streamed destination rows are 1024
//                 bytes; note 2), or GFNI's bit-matrix transposes where the CPU has them (note 3,
//                 GfniBitKernels.cpp)
//   GfniUsed      whether the GFNI kernels run; SetGfniForTest turns them off for the tests
//
// Notes
//  1. Bit kernels compose whole destination bytes. The only byte that can hold padding is the last
//     of a row; it is merged into the destination, keeping its padding bits.
//  2. Without GFNI, 1-bit tiles are 512 x 512 pixels, down each column of tiles, turned in two
//     passes through a block of 32 KB, all in vector registers. The first pass takes 8 source rows
//     at a time, read in place by whole vectors (whole cache lines where the rows are so aligned):
//     three rounds of bit swaps between the 8 vectors (shift, xor, and, xor, shift, xor for each
//     pair) transpose the 8 x 8 bits at every byte position, so that vector 7 - q holds the
//     destination bytes of the columns 8 b + q, and it is stored as it is in plane q of the block:
//     row g of a plane holds destination byte g of the rows 8 b + q. The second pass transposes
//     each plane by 16 x 16 byte transposes, one per 16-byte block of a vector (with 32-byte
//     vectors the halves come from rows g and g + 16 of the plane), and each of their 16 stores is
//     a whole vector of one of 16 destination rows 8 apart, plane by plane, so that a plane's lines
//     stay in the first-level cache while they are read. That is 14 vector operations per 32 bytes;
//     the former layout took three rounds of interleaves more in the first pass to give 16
//     consecutive destination rows per transpose (512 x 512 with AVX2 in 1.79-1.88 against
//     2.14-2.18 us, 6000 x 4000 in 333-344 against 363-393 us, alternating runs). Where rows 8
//     apart fall in fewer than 8 sets of the first-level cache (destination rows a multiple of 128
//     bytes long), the transposes of the 8 planes go to a staging block of 128 rows of 8 KB, copied
//     out in row order: 2048 x 2048 in 65-68 against 83-86 us stored in place, 8192 x 8192 in
//     1.80-1.84 against 3.05-3.11 ms (1.90-1.98 ms by the former layout in that run). Where source
//     and destination together take half of StreamBytes() or more (as for the GFNI turn, note 3)
//     and the destination rows of a column of tiles take more than 512 KB (rows longer than 1024
//     bytes), the staged rows stream, and the first tile of each column ends where a destination
//     line starts, so that the whole tiles write whole lines (Rotate90: 8192 x 9216 in 0.90-1.33
//     against 1.57-2.08 ms, 8192 x 16384 in 3.0-3.6 against 4.5-5.1 ms, 4096 x 24576 in 2.7-2.8
//     against 3.1-3.2 ms). With rows shorter than 1024 bytes (32768 x 4096) streaming gained
//     nothing and the shorter first tile cost up to 15 % (cause not measured). Where such streamed
//     destination rows are exactly 1024 bytes long (8192 x 8192, images 8185 to 8192 rows high),
//     writing one 64-byte line of each row a tile cost about 1 ms of 1.67 at 8192 x 8192, plainly
//     or streamed, and there tiles are 256 source columns by 1024 rows, in pairs side by side down
//     each column of pairs, with the same 32 KB block: each destination row gets 128 bytes (two
//     whole lines) from a tile, each tile reads 32 bytes of each source row and the other tile of
//     the pair the other half of the same lines while they are still in the caches (Rotate90 in a
//     timing program, page-aligned images: 8192 x 8192 1.39 against 1.75 ms, 12288 x 8192 2.24
//     against 2.98, 16384 x 8192 4.17 against 4.49, 4096 x 8192 0.60 against 0.65; SSE4 2.41
//     against 2.91 ms at 8192 x 8192, AVX3 1.43 against 1.60; down each column of tiles, not in
//     pairs, 1.53 ms; the same tiles lost with rows of 512, 1152 and 2048 bytes: 32768 x 4096 5.39
//     against 4.85 ms, 8192 x 9216 1.52 against 1.34, 8192 x 16384 3.46 against 3.24, and
//     unstreamed, 4096 x 4096 181 against 176 us; 128 x 2048 tiles, with 16-byte vectors in the
//     first pass, took 2.20 ms; plain stores in place of streaming 1.83). Each of a tall tile's two
//     staged blocks (16 KB each; the kernel takes 66.25 KiB of stack) is copied out 16 rows before
//     each plane's transposes of the next one, the second during the next tile's first pass, one
//     row a group, so that the streaming stores overlap the work in place of a burst (8192 x 8192,
//     images 16 bytes past a page as the bench's: 1.72-1.74 against 1.94-1.97 ms, 1.79-1.83 with
//     only the last block so deferred; page-aligned 0.85-0.87 against 1.05-1.06 ms). Where the
//     source rows are a whole number of lines apart (256 bytes or more), the first pair ends where
//     a source line starts, so that every pair reads whole lines (16 bytes past a page: 1.27-1.43
//     against 1.30-1.53 ms, a noisy bus). With all of it, five alternating bench runs: 8192 x 8192
//     0.93-1.50 against 1.27-2.11 ms (0.21-0.26 against 0.14-0.17 x memcpy; one noisy pair
//     0.18-0.19 against 0.20-0.22, ±20 %). What holds it there: 1.34 ms whole on a loaded bus,
//     1.11-1.18 without the copy-out, 0.56-0.76 for the first pass alone (the strided reads of the
//     source; no fetch ahead), against memcpy's 0.26-0.30 ms; fetching half of the next pair's rows
//     during each tile of a pair, in place of all of them during the second, was slower (1.38-1.54
//     against 1.23-1.43 ms). Where the source takes 4 MiB or more, the second pass of a whole tile
//     prefetches the next tile's source rows, 16 per 16 destination rows (8192 x 8192: 0.99 to 0.92
//     ms; sources of 2 and 3 MB took 5 % longer so). A group short of rows, or one whose loads past
//     its rows' last byte would leave the image, is copied to a zeroed block first. The bottom
//     tiles and the first tiles of the streamed columns, whose destination rows end within the
//     tile's bytes, go through the staging block in 256 x 1024 tiles, each row copied out plainly
//     (8192 x 8192, 16 bytes past a page: 1.19 against 1.42 ms in place; with 512 x 512 tiles 4096
//     x 4093 gained 5-7 % so but 1001 x 1020 lost 10-20 %); elsewhere they write each row by whole
//     vectors, the last one moved back to end at the row's end and overlapping the one before
//     (16-byte vectors where the rows are shorter than a vector, a small block where they are
//     shorter than 16 bytes); the last byte, read from the destination just before its row's
//     vectors are stored, is merged with its padding bits in the block (1001 x 777 in 8.6-9.7
//     against 10.3-11.3 us with the former layout and copies of the rows' ends through a small
//     block; merged after the stores, the padding bytes cost twice as much). What holds these turns
//     is the count of operations: this CPU runs about 4 a cycle of every kind together (16 vector
//     xors in 4.6 cycles, 16 byte interleaves and 16 scalar adds in 7.8; vector loads about 1.8 and
//     stores 1.6 a cycle), and 32 bytes take about 19 of them (9 bit swaps, 4 interleaves, an
//     insert, 3 loads, 2 stores, spills and addresses), so 512 x 512 takes 1.35-1.9 us against
//     memcpy's 0.25-0.4 us. Targets without vectors use 64 x 64 bit-matrix transposes. All figures:
//     AVX2 on AMD family 26.
//  3. On CPUs with GFNI the AVX3_DL kernels turn 1-bit images by GFNI's 8 x 8 bit-matrix transposes
//     in tiles of 512 x 512 pixels, read straight from the source rows and written straight to the
//     destination rows (GfniBitKernels.cpp), the edges by partial tiles of the same kernel: 1001 x
//     777 takes 4.7 us against 21 us with 64 x 64 blocks at the edges (AMD family 26). Where the
//     destination rows are a multiple of 512 bytes apart, their lines at one offset share a few
//     cache sets, and writing one line of each row a tile ran at a third of memory speed: there
//     tiles are 1024 source rows tall, and each destination row gets its two lines at once
//     (GfniBitKernels.cpp, note 6; 8192 x 8192: 0.46 against 0.59 ms, 2048 x 8192: 77 against 128
//     us). So are they for images of 513 to 1023 rows: one tile down each column in place of a
//     whole one and a partial one, whose second pass costs nearly as much (8192 x 777: 40 against
//     46 us, 1001 x 777: 3 % faster). Elsewhere they are 512 rows, whose 32 KB block stays in the
//     first-level cache (3072 x 3072: 39.5 against 45.5 us with 1024 rows). Where the rows are a
//     whole number of cache lines apart and 256 bytes or more, the first column of tiles and the
//     first tile of each column end where a line starts, so that the other tiles load and store
//     whole lines (both images 16 bytes past a line: 4096 x 4096 in 110 against 124 us, 8192 x 8192
//     in 0.52-0.56 against 0.60-0.70 ms). Where source and destination together take half of
//     StreamBytes() or more (16 MiB: they do not stay in the last-level cache), those whole tiles
//     stream their destination lines (GfniBitKernels.cpp, note 9: 8192 x 8192 in 1.16-1.38 against
//     2.24-2.41 ms on a loaded bus, about 8 % slower on a quiet one). All on AMD family 26.

#include <atomic>

#include "imaging/GfniBitKernels.h"
#include "imaging/TransformKernels.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/TurnBitKernels.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "imaging/TransformKernels-inl.h"
#include "imaging/TurnKernels-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kel {
namespace geometry {
namespace HWY_NAMESPACE {

// Tiles of the targets without GFNI: 512 x 512 bits, source rows of 64 bytes (note 2).
constexpr size_t kTileBits = 512, kTileRow = kTileBits / 8;

#if HWY_TARGET != HWY_SCALAR
// Vectors of up to 64 bytes. Scalable targets (SVE) take 16 bytes: their vector length is
// known only at run time, and the code below needs it at compile time.
#if HWY_HAVE_SCALABLE
using DRows = hn::Full128<uint8_t>;
template <size_t kRow>
using DSplit = hn::Full128<uint8_t>;
#else
using DRows = hn::CappedTag<uint8_t, 64>;
// The first pass's vectors for source rows of kRow bytes a tile.
template <size_t kRow>
using DSplit = hn::CappedTag<uint8_t, kRow>;
#endif

// A tile's bytes between the two passes (note 2): row g of plane q holds destination byte g
// (source rows 8 g to 8 g + 7) of the destination rows 8 b + q for the tile's source bytes b.
// Tiles of kRow source bytes a row (64 or 32) are kDepth = kPlane / kRow destination bytes
// (8 kDepth source rows) deep.
constexpr size_t kPlane = kTileBits / 8 * kTileRow;

// Swaps bit p + kShift of every byte of a with bit p of the same byte of b, for the bit
// positions p set in mask (those whose kShift bit is clear). The 16-bit shifts carry bits
// across bytes only into the positions that mask clears.
template <int kShift, class D, class V = hn::Vec<D>>
HWY_INLINE void SwapBits(D d, V& a, V& b, V mask) {
  const hn::Repartition<uint16_t, D> dw;
  const V t = hn::And(hn::Xor(hn::BitCast(d, hn::ShiftRight<kShift>(hn::BitCast(dw, a))), b), mask);
  b = hn::Xor(b, t);
  a = hn::Xor(
      a, kShift == 1 ? hn::Add(t, t) : hn::BitCast(d, hn::ShiftLeft<kShift>(hn::BitCast(dw, t))));
}

// First pass over a group of 8 source rows (RowOf order), row k at first + k * step, bytes
// [0, hb) (hb a multiple of Lanes): row (the group's row of plane 0) and the same row of the
// other planes receive the destination byte of the group of each of the 8 hb columns. Three
// rounds of bit swaps between the rows' vectors transpose the 8 x 8 bits at each byte
// position (each round exchanges one bit of the vector's index with the same bit of the
// bit's position), so that vector 7 - q holds the bytes of columns 8 b + q, stored in plane q.
template <size_t kRow>
HWY_INLINE void SplitBitGroup(const uint8_t* first, ptrdiff_t step, size_t hb, uint8_t* row) {
  using D = DSplit<kRow>;
  using V = hn::Vec<D>;
  const D d;
  constexpr size_t N = hn::MaxLanes(D());
  const V m1 = hn::Set(d, 0x55), m2 = hn::Set(d, 0x33), m4 = hn::Set(d, 0x0F);
  for (size_t h = 0; h < hb; h += N) {
    // Row 7 - j into vector j, so that the first row lands in the top bit (note 1).
    const auto load = [&](ptrdiff_t j)
                          KEL_LAMBDA_INLINE { return hn::LoadU(d, first + (7 - j) * step + h); };
    V x0 = load(0), x1 = load(1), x2 = load(2), x3 = load(3);
    V x4 = load(4), x5 = load(5), x6 = load(6), x7 = load(7);
    SwapBits<1>(d, x0, x1, m1), SwapBits<1>(d, x2, x3, m1), SwapBits<1>(d, x4, x5, m1);
    SwapBits<1>(d, x6, x7, m1);
    SwapBits<2>(d, x0, x2, m2), SwapBits<2>(d, x1, x3, m2), SwapBits<2>(d, x4, x6, m2);
    SwapBits<2>(d, x5, x7, m2);
    SwapBits<4>(d, x0, x4, m4), SwapBits<4>(d, x1, x5, m4), SwapBits<4>(d, x2, x6, m4);
    SwapBits<4>(d, x3, x7, m4);
    hn::Store(x7, d, row + h), hn::Store(x6, d, row + kPlane + h);
    hn::Store(x5, d, row + 2 * kPlane + h), hn::Store(x4, d, row + 3 * kPlane + h);
    hn::Store(x3, d, row + 4 * kPlane + h), hn::Store(x2, d, row + 5 * kPlane + h);
    hn::Store(x1, d, row + 6 * kPlane + h), hn::Store(x0, d, row + 7 * kPlane + h);
  }
}

// Copies n bytes: by 16-byte vectors, the last overlapping the one before, where
// a memcpy of a length known only at run time is a call.
HWY_INLINE void CopyShortRow(const uint8_t* HWY_RESTRICT s, uint8_t* HWY_RESTRICT o, size_t n) {
  if (n < 16) {
    std::memcpy(o, s, n);
    return;
  }
  const D8 d;
  for (size_t k = 0; k + 16 < n; k += 16) hn::StoreU(hn::LoadU(d, s + k), d, o + k);
  hn::StoreU(hn::LoadU(d, s + n - 16), d, o + n - 16);
}

// Copies `count` rows of kDepth bytes from staged to o, o + next, ...: streamed past the
// caches when `stream` (o and next then whole cache lines).
template <size_t kDepth>
HWY_INLINE void CopyStagedRows(const uint8_t* staged, uint8_t* o, ptrdiff_t next, size_t count,
                               bool stream) {
  const DRows d;
  constexpr size_t N = hn::MaxLanes(d);
  if (stream) {
    for (size_t r = 0; r < count; ++r, o += next) {
      for (size_t k = 0; k < kDepth; k += N) {
        hn::Stream(hn::Load(d, staged + r * kDepth + k), d, o + k);
      }
    }
    return;
  }
  for (size_t r = 0; r < count; ++r, o += next) {
    for (size_t k = 0; k < kDepth; k += N) {
      hn::StoreU(hn::Load(d, staged + r * kDepth + k), d, o + k);
    }
  }
}

// Second pass: the destination rows 8 (b0 + m) + q of the tile for m in [0, 16), their bytes
// [gb0, gb) (gb - gb0 a multiple of Lanes(d)), each vector of row m by one store at
// row(m) + g, from a block of tiles kRow source bytes wide.
template <size_t kRow, class D, class Row>
HWY_INLINE void JoinBitRows(const uint8_t* rows, size_t q, size_t b0, size_t gb0, size_t gb,
                            const Row& row) {
  const D d;
  for (size_t g0 = gb0; g0 < gb; g0 += hn::MaxLanes(d)) {
    const uint8_t* const block = rows + q * kPlane + g0 * kRow + b0;
    const auto load = [=](size_t k) KEL_LAMBDA_INLINE {
      return LoadBlocks16(d, block + k * kRow, 16 * kRow);
    };
    const auto store = [&](size_t m, hn::Vec<D> column)
                           KEL_LAMBDA_INLINE { hn::StoreU(column, d, row(m) + g0); };
    Transpose16x16(d, load, store);
  }
}

// The same for the bytes [0, whole) (whole at least Lanes(D())): by whole vectors, the last
// one moved back to end at whole, overlapping the one before.
template <size_t kRow, class D, class Row>
HWY_INLINE void JoinBitSpan(const uint8_t* rows, size_t q, size_t b0, size_t whole,
                            const Row& row) {
  constexpr size_t L = hn::MaxLanes(D());
  for (size_t g0 = 0; g0 + L <= whole; g0 += L) {
    JoinBitRows<kRow, D>(rows, q, b0, g0, g0 + L, row);
  }
  if (whole % L != 0) JoinBitRows<kRow, D>(rows, q, b0, whole - L, whole, row);
}
#endif

#if HWY_TARGET == HWY_AVX3_DL
// Turns by GFNI (note 3): tiles of up to 512 source columns by 512 or 1024 source rows, down
// each column of tiles, so that each tile writes whole destination lines where the rows' bytes
// are so aligned; the tiles at the edges are partial.
void TurnBitsGfni(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270,
                  bool stream) {
  const size_t s = (width + 7) / 8, t = (height + 7) / 8;
  const unsigned keep = (1u << (8 * t - height)) - 1u;
  const ptrdiff_t in = static_cast<ptrdiff_t>(s), out = static_cast<ptrdiff_t>(t);
  const size_t tall = t % 512 == 0 || (height > 512 && height < 1024) ? 1024 : 512;
  // Rows a whole number of cache lines apart, four tiles across or more: the first column of
  // tiles, and the first tile of each column, end where a line starts.
  const auto lead = [](size_t stride, const uint8_t* p) -> size_t {
    return stride % 64 == 0 && stride >= 256 ? 8 * ((64 - reinterpret_cast<uintptr_t>(p) % 64) % 64)
                                             : 0;
  };
  const size_t leadCols = lead(s, src), leadRows = lead(t, dst);
  for (size_t xt = 0; xt < width;) {
    const size_t cols = std::min<size_t>(xt == 0 && leadCols != 0 ? leadCols : 512, width - xt);
    for (size_t jt = 0; jt < height;) {
      BitTile tile;
      tile.rows = std::min<size_t>(jt == 0 && leadRows != 0 ? leadRows : tall, height - jt);
      tile.bytes = std::min<size_t>((cols + 7) / 8, s - xt / 8);
      tile.cols = cols;
      tile.in = src + (rotate270 ? height - 1 - jt : jt) * s + xt / 8;
      tile.inStride = rotate270 ? -in : in;
      tile.out = dst + (rotate270 ? xt : width - 1 - xt) * t + jt / 8;
      tile.outStride = rotate270 ? out : -out;
      tile.keep = jt + tile.rows == height ? keep : 0;
      tile.stream = stream;
      TurnBitTileGfni(tile);
      jt += tile.rows;
    }
    xt += cols;
  }
  if (stream) hwy::FlushStream();
}
#endif

#if HWY_TARGET != HWY_SCALAR
// Turns by tiles of 8 kRow source columns by 8 kDepth source rows (512 x 512, or 256 x 1024),
// down each column of kPair tiles side by side, in two passes through a block of the tile's
// bytes (note 2; TurnKernels-inl.h, note 4). Whole tiles write their destination rows in place, or
// through a staging block where rows 8 apart share few cache sets (streamed on large images where
// `stream`); the bottom ones, whose rows end within their bytes, by whole vectors that overlap at
// the rows' ends.
template <size_t kRow, size_t kPair>
void TurnBitsBySwaps(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270,
                     bool stream) {
  constexpr size_t N = hn::MaxLanes(DRows()), NS = hn::MaxLanes(DSplit<kRow>());
  constexpr size_t kDepth = kPlane / kRow, kCols = 8 * kRow, kRows = 8 * kDepth;
  static_assert(kDepth % N == 0 && kRow % 16 == 0, "whole vectors of the planes' rows");
  // Tall tiles copy each staged block out while the next one is made (note 2).
  constexpr bool kTall = kRow < kTileRow;
  const size_t s = (width + 7) / 8, t = (height + 7) / 8;
  const ptrdiff_t in = rotate270 ? -static_cast<ptrdiff_t>(s) : static_cast<ptrdiff_t>(s);
  const ptrdiff_t next = rotate270 ? static_cast<ptrdiff_t>(t) : -static_cast<ptrdiff_t>(t);
  alignas(64) uint8_t rows[8 * kPlane], out[16 * kTileRow], part[8 * kRow];
  alignas(64) uint8_t stagedBoth[kTall ? 2 : 1][128 * kDepth];
  uint8_t* staged = stagedBoth[0];
  // Sources of 4 MiB or more fetch the next tile's rows while a whole tile is written (note 2).
  const bool fetchAhead = s * height >= (size_t{4} << 20);
  // Destination rows 8 apart that fall in fewer than 8 sets of the first-level cache: whole
  // tiles go through `staged` (note 2).
  const bool stage = t % 128 == 0;
  // Those tiles stream their rows where source and destination do not stay in the caches and the
  // destination rows of a column of tiles (512 t bytes) take more than 512 KB; then the first
  // tile of each column ends where a destination line starts, so that the whole tiles write
  // whole lines (note 2).
  const bool streamStaged =
      stage && stream && (kRow < kTileRow || kTileBits * t > (size_t{512} << 10));
  const size_t lead = streamStaged ? 8 * ((64 - reinterpret_cast<uintptr_t>(dst) % 64) % 64) : 0;
  const auto tileRows = [=](size_t jt) {
    return std::min(jt == 0 && lead != 0 ? lead : kRows, height - jt);
  };
  // Tall tiles leave each staged block's rows pending, copied out a few at a time while the
  // next block is made (by the next tile's first pass for a tile's last one), into the other
  // staging block (note 2).
  const uint8_t* pendingFrom = staged;
  uint8_t* pendingTo = dst;
  size_t pendingRows = 0;
  const auto copyPending = [&](size_t most) {
    const size_t k = std::min(pendingRows, most);
    if (k == 0) return;
    CopyStagedRows<kDepth>(pendingFrom, pendingTo, next, k, streamStaged);
    pendingFrom += k * kDepth, pendingTo += static_cast<ptrdiff_t>(k) * next, pendingRows -= k;
  };
  // Tall tiles of source rows a whole number of lines apart: the first kPair tiles end where a
  // source line starts, so that each pair reads whole lines (note 2).
  const size_t leadCols = kTall && s % 64 == 0 && s >= 256
                              ? 8 * ((64 - reinterpret_cast<uintptr_t>(src) % 64) % 64)
                              : 0;
  for (size_t xp = 0, xpEnd = 0; xp < width; xp = xpEnd) {
    xpEnd = std::min(xp + (xp == 0 && leadCols != 0 ? leadCols : kPair * kCols), width);
    for (size_t jt = 0, n = 0; jt < height; jt += n) {
      n = tileRows(jt);
      for (size_t xt = xp; xt < xpEnd; xt += kCols) {
        const size_t cols = std::min(kCols, xpEnd - xt),
                     bytes = std::min((cols + 7) / 8, s - xt / 8);
        const size_t hb = (bytes + NS - 1) / NS * NS;
        const size_t groups = (n + 7) / 8;
        const uint8_t* row0 = src + (rotate270 ? height - 1 - jt : jt) * s + xt / 8;
        uint8_t* const o0 = dst + (rotate270 ? xt : width - 1 - xt) * t + jt / 8;
        for (size_t g = 0; g < groups; ++g) {
          copyPending(128 / kDepth);
          const uint8_t* first = row0 + static_cast<ptrdiff_t>(8 * g) * in;
          // Whole groups are read in place. Past a row's last byte the loads read the rows
          // after it in memory, which only make destination rows that are never stored; so a
          // group is read in place only if the source rows after its last one in memory hold
          // the hb - bytes bytes read past it (TurnKernels-inl.h, note 2).
          const bool full = 8 * g + 8 <= n;
          const size_t after = !full ? 0 : rotate270 ? jt + 8 * g : height - (jt + 8 * g + 8);
          if (full && hb - bytes <= after * s) {
            SplitBitGroup<kRow>(first, in, hb, rows + g * kRow);
          } else {
            // A group past the source's last row or byte goes through a block, the missing
            // rows and bytes zero.
            std::memset(part, 0, sizeof part);
            for (size_t k = 0; k < std::min<size_t>(8, n - 8 * g); ++k) {
              std::memcpy(part + k * kRow, first + static_cast<ptrdiff_t>(k) * in, bytes);
            }
            SplitBitGroup<kRow>(part, static_cast<ptrdiff_t>(kRow), hb, rows + g * kRow);
          }
        }
        copyPending(128);
        if (n == kRows) {
          // Whole destination rows of kDepth bytes. With fetchAhead, the next tile's source rows
          // (unless it is the next of kPair, whose source lines this one read) before each 16
          // destination rows, if that tile's rows are whole kRow bytes.
          const bool down = xt + kCols >= xpEnd;
          const size_t xn = !down ? xt : jt + kRows < height ? xp : xpEnd;
          const size_t jn = !down ? jt : jt + kRows < height ? jt + kRows : 0;
          const bool ahead = fetchAhead && down && cols == kCols && xn / 8 + kRow <= s;
          const uint8_t* const first =
              ahead ? src + (rotate270 ? height - 1 - jn : jn) * s + xn / 8 : src;
          const size_t fetched = ahead ? tileRows(jn) : 0;
          // kFetch of the next tile's rows per call, k from 0 to kRow / 2 - 1.
          constexpr size_t kFetch = kRows / (kRow / 2);
          const auto fetch = [=](size_t k) KEL_LAMBDA_INLINE {
            if (kFetch * k + kFetch <= fetched) {
              PrefetchRows<kFetch, kRow>(first + static_cast<ptrdiff_t>(kFetch * k) * in, in);
            }
          };
          if (stage) {
            for (size_t b0 = 0; 8 * b0 < cols; b0 += 16) {
              staged = stagedBoth[kTall ? b0 / 16 % 2 : 0];
              for (size_t q = 0; q < 8; ++q) {
                fetch(b0 / 2 + q);
                copyPending(16);
                JoinBitRows<kRow, DRows>(rows, q, b0, 0, kDepth, [=](size_t m) KEL_LAMBDA_INLINE {
                  return staged + (8 * m + q) * kDepth;
                });
              }
              uint8_t* const o = o0 + static_cast<ptrdiff_t>(8 * b0) * next;
              const size_t count = std::min<size_t>(128, cols - 8 * b0);
              if (kTall) {
                pendingFrom = staged, pendingTo = o, pendingRows = count;
              } else {
                CopyStagedRows<kDepth>(staged, o, next, count, streamStaged);
              }
            }
            continue;
          }
          // Plane by plane, so that a plane's lines stay in the first-level cache while it is
          // read.
          for (size_t q = 0; q < 8; ++q) {
            for (size_t b0 = 0; 8 * b0 < cols; b0 += 16) {
              fetch(kRow / 16 * q + b0 / 16);
              const size_t rowsHere = std::min<size_t>(128, cols - 8 * b0);
              uint8_t* const o = o0 + static_cast<ptrdiff_t>(8 * b0 + q) * next;
              if (rowsHere == 128) {
                JoinBitRows<kRow, DRows>(rows, q, b0, 0, kDepth, [=](size_t m) KEL_LAMBDA_INLINE {
                  return o + static_cast<ptrdiff_t>(m) * 8 * next;
                });
                continue;
              }
              JoinBitRows<kRow, DRows>(
                  rows, q, b0, 0, kDepth, [=, &out](size_t m) KEL_LAMBDA_INLINE {
                    return 8 * m + q < rowsHere ? o + static_cast<ptrdiff_t>(m) * 8 * next : out;
                  });
            }
          }
          continue;
        }
        // The bottom tiles: destination rows of `groups` bytes, the last one merged with the
        // padding bits read above in the block. Rows of 16 bytes or more by whole vectors, the
        // last one moved back to end at the row's end; shorter rows through out.
        const size_t whole = n / 8, pad = n % 8 == 0 ? 0 : 8 - n % 8;
        const unsigned keep = (1u << pad) - 1u;
        // The last byte of each row keeps its padding bits (note 1), merged in the block: rows
        // 8 m + q of the 128 from b0, of which rowsHere are in the image, o the first.
        const auto mergePad = [=, &rows](size_t q, size_t b0, size_t rowsHere, const uint8_t* o) {
          if (pad == 0 || q >= rowsHere) return;
          uint8_t* const last = rows + q * kPlane + whole * kRow + b0;
          const uint8_t* p = o + static_cast<ptrdiff_t>(q) * next + whole;
          const size_t count = std::min<size_t>(16, (rowsHere - q + 7) / 8);
          for (size_t m = 0; m < count; ++m, p += 8 * next) {
            last[m] = static_cast<uint8_t>((*p & keep) | (last[m] & ~keep));
          }
        };
        if (kTall) {
          // Tall tiles (whose rows 8 apart share cache sets) through `staged` as the whole ones, by
          // whole vectors of the block's rows (those past the tile's zero), each destination row's
          // `groups` bytes copied out plainly.
          const size_t span = (groups + N - 1) / N * N;
          for (size_t q = 0; q < 8; ++q) {
            std::memset(rows + q * kPlane + groups * kRow, 0, (span - groups) * kRow);
          }
          for (size_t b0 = 0; 8 * b0 < cols; b0 += 16) {
            const size_t rowsHere = std::min<size_t>(128, cols - 8 * b0);
            uint8_t* const o = o0 + static_cast<ptrdiff_t>(8 * b0) * next;
            for (size_t q = 0; q < 8; ++q) {
              mergePad(q, b0, rowsHere, o);
              JoinBitRows<kRow, DRows>(rows, q, b0, 0, span,
                                       [=, &staged](size_t m) KEL_LAMBDA_INLINE {
                                         return staged + (8 * m + q) * kDepth;
                                       });
            }
            for (size_t r = 0; r < rowsHere; ++r) {
              CopyShortRow(staged + r * kDepth, o + static_cast<ptrdiff_t>(r) * next, groups);
            }
          }
          continue;
        }
        if (groups < 16) {
          for (size_t q = 0; q < 8; ++q) {
            std::memset(rows + q * kPlane + groups * kRow, 0, (16 - groups) * kRow);
          }
        }
        for (size_t q = 0; q < 8; ++q) {
          for (size_t b0 = 0; 8 * b0 < cols; b0 += 16) {
            const size_t rowsHere = std::min<size_t>(128, cols - 8 * b0);
            uint8_t* const o = o0 + static_cast<ptrdiff_t>(8 * b0) * next;
            const bool all = rowsHere == 128;
            const auto to = [=, &out](size_t m) KEL_LAMBDA_INLINE {
              const size_t r = 8 * m + q;
              return all || r < rowsHere ? o + static_cast<ptrdiff_t>(r) * next : out;
            };
            mergePad(q, b0, rowsHere, o);
            if (groups >= N) {
              JoinBitSpan<kRow, DRows>(rows, q, b0, groups, to);
            } else if (N == 64 && groups >= 32) {
              JoinBitSpan<kRow, hn::CappedTag<uint8_t, 32>>(rows, q, b0, groups, to);
            } else if (groups >= 16) {
              JoinBitSpan<kRow, D8>(rows, q, b0, groups, to);
            } else {
              JoinBitRows<kRow, D8>(rows, q, b0, 0, 16,
                                    [&](size_t m) KEL_LAMBDA_INLINE { return out + m * kTileRow; });
              for (size_t m = 0; 8 * m + q < rowsHere && m < 16; ++m) {
                CopyShortRow(out + m * kTileRow, o + static_cast<ptrdiff_t>(8 * m + q) * next,
                             groups);
              }
            }
          }
        }
      }
    }
  }
  copyPending(128);
  if (streamStaged) hwy::FlushStream();
}
#else
// Transposes a 64 x 64 bit matrix: a[r] is row r, its most significant bit column 0. Each
// stage swaps the off-diagonal quarters of every 2j x 2j block.
HWY_INLINE void Transpose64x64(uint64_t* a) {
  uint64_t mask = 0x00000000FFFFFFFFull;
  for (size_t j = 32; j != 0; j >>= 1, mask ^= mask << j) {
    for (size_t base = 0; base < 64; base += 2 * j) {
      for (size_t k = base; k < base + j; ++k) {
        const uint64_t t = (a[k] ^ (a[k + j] >> j)) & mask;
        a[k] ^= t;
        a[k + j] ^= t << j;
      }
    }
  }
}

// Turns by 64 x 64 bit matrices in tiles of 512 x 512 pixels (note 2), for the target
// without vectors.
void TurnBitsByMatrices(const uint8_t* src, uint8_t* dst, size_t width, size_t height,
                        bool rotate270) {
  const size_t s = (width + 7) / 8, t = (height + 7) / 8;
  const ptrdiff_t in = rotate270 ? -static_cast<ptrdiff_t>(s) : static_cast<ptrdiff_t>(s);
  const ptrdiff_t next = rotate270 ? static_cast<ptrdiff_t>(t) : -static_cast<ptrdiff_t>(t);
  alignas(16) uint8_t out[kTileBits * kTileRow];
  for (size_t xt = 0; xt < width; xt += kTileBits) {
    const size_t bytes = std::min(kTileRow, s - xt / 8), cols = std::min(kTileBits, width - xt);
    for (size_t jt = 0; jt < height; jt += kTileBits) {
      const size_t rows = std::min(kTileBits, height - jt);
      const uint8_t* row0 = src + (rotate270 ? height - 1 - jt : jt) * s + xt / 8;
      // 64 source rows by 8 bytes at a time, the missing rows and bytes zero.
      for (size_t g = 0; g < rows; g += 64) {
        const size_t k = std::min<size_t>(64, rows - g);
        for (size_t q = 0; q < bytes; q += 8) {
          alignas(16) uint64_t m[64];
          if (k < 64) std::memset(m, 0, sizeof m);
          const uint8_t* p = row0 + static_cast<ptrdiff_t>(g) * in + q;
          if (q + 8 <= bytes) {
            for (size_t r = 0; r < k; ++r) m[r] = LoadBE64(p + static_cast<ptrdiff_t>(r) * in);
          } else {
            for (size_t r = 0; r < k; ++r) {
              uint8_t b[8] = {};
              std::memcpy(b, p + static_cast<ptrdiff_t>(r) * in, bytes - q);
              m[r] = LoadBE64(b);
            }
          }
          Transpose64x64(m);
          for (size_t c = 0; c < 64; ++c) StoreBE64(m[c], out + (8 * q + c) * kTileRow + g / 8);
        }
      }
      // Destination rows get (rows + 7) / 8 bytes; the last keeps its padding bits (note 1).
      const size_t whole = rows / 8, pad = rows % 8 == 0 ? 0 : 8 - rows % 8;
      uint8_t* o0 = dst + (rotate270 ? xt : width - 1 - xt) * t + jt / 8;
      for (size_t c = 0; c < cols; ++c) {
        const uint8_t* row = out + c * kTileRow;
        uint8_t* o = o0 + static_cast<ptrdiff_t>(c) * next;
        std::memcpy(o, row, whole);
        if (pad != 0) MergeLastByte(o + whole, row[whole], static_cast<unsigned>(pad));
      }
    }
  }
}
#endif

void TurnBitsImpl(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool rotate270,
                  bool gfni, bool stream) {
#if HWY_TARGET == HWY_AVX3_DL
  if (gfni) {
    TurnBitsGfni(src, dst, width, height, rotate270, stream);
    return;
  }
#else
  (void)gfni;
#endif
#if HWY_TARGET != HWY_SCALAR
  // Streamed destination rows of 1024 bytes: tiles of 256 x 1024 pixels in pairs (note 2).
  if (stream && (height + 7) / 8 == 1024) {
    TurnBitsBySwaps<kTileRow / 2, 2>(src, dst, width, height, rotate270, stream);
  } else {
    TurnBitsBySwaps<kTileRow, 1>(src, dst, width, height, rotate270, stream);
  }
#else
  (void)stream;
  TurnBitsByMatrices(src, dst, width, height, rotate270);
#endif
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace geometry
}  // namespace kel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel {
namespace geometry {

HWY_EXPORT(TurnBitsImpl);

namespace {

std::atomic<bool> gfniAllowed{true};

}  // namespace

bool GfniUsed() {
  return GfniBitKernelsBuilt() && CpuHasGfni() && gfniAllowed.load(std::memory_order_relaxed);
}

void SetGfniForTest(bool enabled) {
  gfniAllowed.store(enabled, std::memory_order_relaxed);
}

void TurnBits(const std::uint8_t* src, std::uint8_t* dst, std::size_t width, std::size_t height,
              bool rotate270) {
  // Source and destination together of half of StreamBytes() or more (note 3).
  const bool stream = ((width + 7) / 8 * height + (height + 7) / 8 * width) * 2 >= StreamBytes();
  HWY_DYNAMIC_DISPATCH(TurnBitsImpl)(src, dst, width, height, rotate270, GfniUsed(), stream);
}

}  // namespace geometry
}  // namespace kel
#endif  // HWY_ONCE
