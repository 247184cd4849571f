// 1-bit kernels on GFNI (see GfniBitKernels.h).
//
//   TurnBitTileGfni   up to 1024 rows by 512 bits by unpacks and 8 x 8 bit-matrix transposes
//                     (notes 1, 5, 6); whole tiles of large images streamed (note 9)
//   MirrorBitRowsGfni rows of 64 bytes or more reversed by bit-reversing affine transforms and
//                     a byte permute (note 2; rows of more than 64 bytes with padding, note 7;
//                     of 1 to 63 bytes, by groups of rows or by rows, note 8); the half turn of
//                     rows without padding as one stream (note 4)
//
// Notes
//  1. GF2P8AFFINEQB with the data as the matrix and the bytes 0x80, 0x40, ..., 0x01 (the
//     constant 0x0102040810204080) as the vector transposes the 8 x 8 bits of each 8-byte lane:
//     lane byte r is row r, bit 7 its first pixel, and output byte j is column j, bit 7 from
//     row 0. A tile is up to 512 source rows (r8..r0) by 512 source columns (c8..c0, one
//     64-byte vector of a row), turned in two halves of 256 rows through a block on the stack
//     (tiles of up to 1024 rows, r9..r0, in four: note 6).
//     Pass (a) loads 16 rows at a time, (r6, r2, r1, r0): three rounds of unpacks within the
//     16-byte blocks of the vectors (bytes, words, doublewords) put byte c8..c3 of 8 rows in
//     one 8-byte lane, the affine transform turns each lane, and a round of byte unpacks pairs
//     the rows r6 = 0 and 1; its 16 results, one for each (c6, c5, c4, c3), go to the block.
//     Pass (b) takes for each (c6, c5, c4, c3) the 16 vectors of the 16 steps: three rounds of
//     byte unpacks and one exchange of 16-byte blocks give 16 vectors of two destination rows
//     each (columns c and c + 256), 32 bytes a row, the half's 256 rows. Every unpack round
//     moves one address bit between the vectors' numbers and their bytes. Unpacks run on all
//     four vector pipes of AMD family 26, byte and lane permutes and the affine transform on
//     two (measured 4 against 2 a cycle), so most of the work is unpacks: about 10 operations
//     per 64 bytes, none on mask registers.
//  2. Destination byte i of a row of n bytes with pad padding bits is R(s[n-1-i]) << pad |
//     R(s[n-2-i]) >> (8 - pad), R the bit reversal: two affine transforms (each bit a source
//     bit or zero) of the source bytes and of the bytes one before them (only the first
//     without padding), then the vector's bytes reversed by one permute. A row of n >= 64
//     bytes takes ceil(n / 64) whole vectors, the last one ending at the row's end and
//     overlapping the one before; its load goes first, its store last. The last byte, which
//     holds the padding, is merged in the vector by a bitwise select with the destination's
//     last 64 bytes, loaded before the row's stores (a load from where a store has just
//     written waits for it). That vector load in place of a byte load and broadcast took
//     1001 x 777 from 1.7-1.8 to 1.5 us (the half turn 1.9-2.0 to 1.5-1.8) on AMD family 26.
//     Only the image's first source row lacks the byte before it: that load is masked. Rows of
//     one vector without padding go two rows at a time, both loads before the stores: 512 x
//     512 took 0.35 against 0.75 us one row at a time there. The 64-bit funnel shift (VBMI2) in
//     place of the second affine transform measured the same (1001 x 777: 2.0 us both ways).
//     Fetching the source rows ahead pays even at 512 x 512 (0.33-0.35 against 0.40-0.42 us
//     without).
//  3. Only x86-64 builds hold this code; elsewhere the functions say they are not built and
//     the callers keep their own kernels.
//  4. Without padding the half turn is the whole image's bytes in reverse order, each byte's
//     bits reversed: whole vectors run across the rows, with no per-row work and no masks
//     but at the image's start. On AMD family 26, 512 x 512 took 0.40 against 1.16 us by
//     rows, 8192 x 8192 173 against 218 us by the kernel of MirrorKernels.cpp.
//  5. Pass (b) makes each group of destination rows from both halves in turn, the first
//     half's 16 vectors kept in a block of 1 KB, and stores each row's 64 bytes whole (8192 x
//     8192: 1.8 ms with the halves of a tile of 512 rows stored one after the other, 0.9 ms
//     with each group's halves stored in turn; 1001 x 777: 5.0 -> 4.3 us with whole rows, AMD
//     family 26). Partial tiles (the image's right and bottom edges) go the same way: loads
//     masked to the row's bytes, missing rows as zeros, stores masked to the tile's bytes of
//     each row, and the padding bits of a row's last byte taken from the destination by a byte
//     load and a bitwise select (a masked vector load there waits for the stores of the rows
//     before it: 512 x 265 took 1.55 against 0.97 us).
//  6. Tiles of 513 to 1024 rows take three or four halves, and pass (b) makes each group of
//     destination rows from all of them: the vectors of the halves before the last are kept in
//     a block of 3 KB, and each row's two lines (128 bytes) are stored one after the other. At a
//     destination stride of 1024 bytes, stores of one line per row, the next line of each row
//     only a tile later, ran at a third of memcpy's speed (a store-only test of 8192 x 8192: 0.30
//     to 0.50 ms), and of both lines of each row in turn at its speed (0.18 to 0.22 ms, memcpy
//     0.18 to 0.24; AMD family 26). The block of the four halves takes 64 KB, more than the
//     first-level cache, so images of 1024 rows or more whose destination rows are not a multiple
//     of 512 bytes apart keep tiles of 512 rows (TurnBitKernels.cpp, note 3).
//  7. Rows of more than 64 bytes with padding take one load a vector: the bytes one before each
//     vector come from vectors loaded anyway, by byte permutes, not from a second unaligned load
//     (byte -1 of a row lands in its padding bits, which the merge replaces). Rows of 65 to 128
//     bytes (1001 pixels: 126 bytes, 7 padding bits) load their first and last 64 bytes; longer
//     rows go from their end to their start, each vector's byte before it in the next one loaded,
//     the last one's in the row's first vector. Unaligned loads across cache lines, not the vector
//     work, held the two loads a vector of note 2. VerticalFlip / Rotate180 in us, before against
//     after: 1001 x 777 1.29-1.47 / 1.33-1.54 against 0.93-0.99 / 1.02-1.15; 2047 x 700
//     2.36-2.45 / 2.52-2.68 against 1.73-1.76 / 2.17-2.41; 2051 x 3000 14.8-16.0 / 13.3-14.9
//     against 12.8-13.2 / 13.0; 5803 x 5801 78-79 / 77-80 against 70-73 / 68-76. The source rows
//     are fetched ahead only for sources of 1 MiB or more (1001 x 30000: 65 us with, 77 without;
//     1001 x 777: 1.09 with, 0.97 without; 2051 x 3000: 15.7 with, 13.2 without). All on AMD
//     family 26.
//  8. Rows of 1 to 63 bytes take one masked load and one masked store for each group of 64 / n
//     rows (rows of 1 to 32 bytes) or for each row (33 to 63 bytes), two byte permutes
//     (destination byte i of a row from its source bytes n - 1 - i and n - 2 - i; the rows of a
//     group in order or, for the half turn, reversed) and the affine transforms. For the order
//     of loads and stores a masked operation covers all its 64 bytes, so a group's last bytes
//     in the destination are loaded one group ahead, before the store of the group before them
//     (read after that store, one byte a row of 32 bytes, 250 x 777 took 3.7 against 0.7 us).
//     VerticalFlip against the 16-byte vectors and bytes of MirrorKernels.cpp: 401 x 777 3.2 to
//     0.6 us, 250 x 777 1.9 to 0.33, 129 x 777 1.9 to 0.2, 120 x 777 5.1 to 0.14, 9 x 777 1.4
//     to 0.1, 1 x 7777 10.5 to 0.24, 13 x 5 0.022 to 0.020 us. AMD family 26.
//  9. Whole tiles of large images (the caller says which: TurnBitKernels.cpp, note 3) whose
//     destination rows start on cache lines write them by streaming stores, whole lines only, so
//     that no destination line is read before it is overwritten and the stores do not evict the
//     source from the last-level cache. Streamed against plain, alternating, medians of 5, the
//     destination 16 bytes past a page as in the benchmark: 8192 x 8192 (16 MiB together) on a
//     loaded bus (memcpy 415-440 us) 1.16-1.38 against 2.24-2.41 ms in 6 pairs, lighter 0.59-0.77
//     against 0.60-1.93 ms, and in the one quiet pair 0.68 against 0.63 ms; 16384 x 8192 4.1-4.2
//     against 5.6-5.7 ms; 9000 x 9216 (192-byte destination rows, tiles of 512 rows) 0.79-0.93
//     against 0.91-2.26 ms. Smaller images lost by it (8192 x 4096: 0.52 against 0.35 ms, 4096 x
//     4096: 0.18-0.21 against 0.10-0.13 ms), as their destination stays in the caches. A streamed
//     8192 x 8192 then takes as long as a timing program of its loads and streamed stores alone,
//     in the same order, without the transposes (0.59-0.68 ms; the loads alone 0.23-0.32, the
//     stores alone 0.33-0.36 ms: one after the other, not overlapped). Fetching the next tile's
//     source rows during pass (b), to either cache level, gained nothing there (0.65-0.68 against
//     0.61-0.64 ms), and streamed tiles of 512 rows were slower (1.17-1.21 against 0.82-0.87 ms).
//     AMD family 26.
#include "imaging/GfniBitKernels.h"

#include <algorithm>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KEL_GFNI_BUILT 1
#include <cpuid.h>
#include <immintrin.h>
// GCC 12's intrinsics fill "undefined" vectors from themselves (`__m512i __Y = __Y;`), which
// it then reports as uninitialized in functions with a target attribute.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#endif

namespace kel {
namespace geometry {

#if KEL_GFNI_BUILT

namespace {

#define KEL_GFNI_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,gfni")))

struct ByteIndex {
  std::uint8_t at[64];
};

KEL_GFNI_TARGET inline __m512i LoadIndex(const void* p) {
  return _mm512_loadu_si512(p);
}

// Byte i of a vector taken from byte i - 1 (byte 0 from byte 0): the bytes one before each, for
// the padded mirrors (note 7).
alignas(64) constexpr ByteIndex kBytesBefore = [] {
  ByteIndex index{};
  for (unsigned i = 1; i < 64; ++i) index.at[i] = static_cast<std::uint8_t>(i - 1);
  return index;
}();

// Unpacks of two vectors within each 16-byte block: a takes the interleaved low halves of a and
// b (a's element first), b the high halves, at elements of 1, 2 or 4 bytes (note 1).
KEL_GFNI_TARGET inline void Interleave8(__m512i& a, __m512i& b) {
  const __m512i low = _mm512_unpacklo_epi8(a, b);
  b = _mm512_unpackhi_epi8(a, b);
  a = low;
}

KEL_GFNI_TARGET inline void Interleave16(__m512i& a, __m512i& b) {
  const __m512i low = _mm512_unpacklo_epi16(a, b);
  b = _mm512_unpackhi_epi16(a, b);
  a = low;
}

KEL_GFNI_TARGET inline void Interleave32(__m512i& a, __m512i& b) {
  const __m512i low = _mm512_unpacklo_epi32(a, b);
  b = _mm512_unpackhi_epi32(a, b);
  a = low;
}

// Blocks 0 and 2 of a and b to a as (a0, b0, a2, b2), blocks 1 and 3 to b as (a1, b1, a3, b3).
KEL_GFNI_TARGET inline void InterleaveBlocks(__m512i& a, __m512i& b, __m512i even, __m512i odd) {
  const __m512i first = _mm512_permutex2var_epi64(a, even, b);
  b = _mm512_permutex2var_epi64(a, odd, b);
  a = first;
}

// The pairs of the 16 vectors v0 to v15 whose numbers differ in bit 0, 1, 2 or 3.
#define KEL_PAIRS_1(F) \
  F(v0, v1);           \
  F(v2, v3);           \
  F(v4, v5);           \
  F(v6, v7);           \
  F(v8, v9);           \
  F(v10, v11);         \
  F(v12, v13);         \
  F(v14, v15)
#define KEL_PAIRS_2(F) \
  F(v0, v2);           \
  F(v1, v3);           \
  F(v4, v6);           \
  F(v5, v7);           \
  F(v8, v10);          \
  F(v9, v11);          \
  F(v12, v14);         \
  F(v13, v15)
#define KEL_PAIRS_4(F) \
  F(v0, v4);           \
  F(v1, v5);           \
  F(v2, v6);           \
  F(v3, v7);           \
  F(v8, v12);          \
  F(v9, v13);          \
  F(v10, v14);         \
  F(v11, v15)
#define KEL_PAIRS_8(F) \
  F(v0, v8);           \
  F(v1, v9);           \
  F(v2, v10);          \
  F(v3, v11);          \
  F(v4, v12);          \
  F(v5, v13);          \
  F(v6, v14);          \
  F(v7, v15)
// F(v, k) for each of the 16 vectors.
#define KEL_EACH(F) \
  F(v0, 0);         \
  F(v1, 1);         \
  F(v2, 2);         \
  F(v3, 3);         \
  F(v4, 4);         \
  F(v5, 5);         \
  F(v6, 6);         \
  F(v7, 7);         \
  F(v8, 8);         \
  F(v9, 9);         \
  F(v10, 10);       \
  F(v11, 11);       \
  F(v12, 12);       \
  F(v13, 13);       \
  F(v14, 14);       \
  F(v15, 15)
// F(v, v + 8, k) for k = 0 to 7.
#define KEL_EIGHTS(F) \
  F(v0, v8, 0);       \
  F(v1, v9, 1);       \
  F(v2, v10, 2);      \
  F(v3, v11, 3);      \
  F(v4, v12, 4);      \
  F(v5, v13, 5);      \
  F(v6, v14, 6);      \
  F(v7, v15, 7)

constexpr unsigned Reverse4(unsigned k) {
  return (k & 1) << 3 | (k & 2) << 1 | (k & 4) >> 1 | (k & 8) >> 3;
}

// The source row at `at` (an address), or zeros where the tile has no such row.
template <bool kWhole>
KEL_GFNI_TARGET inline __m512i LoadRow(std::uintptr_t at, bool there, __mmask64 mask) {
  if (kWhole) return _mm512_loadu_si512(reinterpret_cast<const void*>(at));
  return there ? _mm512_maskz_loadu_epi8(mask, reinterpret_cast<const void*>(at))
               : _mm512_setzero_si512();
}

// What pass (b) stores: the tile's destination bytes of each row, and where the last one holds
// padding, the bits of it to keep.
struct RowStore {
  __mmask32 low;         // bytes of a row, as a mask
  bool merge;            // whether the last byte keeps padding bits
  __mmask64 last;        // that byte in both halves of a vector
  std::size_t lastByte;  // and its offset in a row's bytes
};

// Stores the halves of v as the destination rows of the tile's columns c (at `first`) and
// c + 256 (at `second`), those that the tile has (note 5).
template <bool kWhole>
KEL_GFNI_TARGET inline void StoreRows(__m512i v, std::uintptr_t first, std::uintptr_t second,
                                      std::size_t c, std::size_t cols, const RowStore& how,
                                      __m512i keep) {
  if (kWhole) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(first), _mm512_castsi512_si256(v));
    _mm512_mask_storeu_epi8(reinterpret_cast<void*>(second - 32), ~__mmask64{0xFFFFFFFF}, v);
    return;
  }
  if (c >= cols) return;
  const bool both = c + 256 < cols;
  if (how.merge) {
    // Byte loads: a wider load that overlaps the bytes of rows just stored waits for them.
    const char oldFirst = *reinterpret_cast<const char*>(first + how.lastByte);
    __m512i old = _mm512_maskz_set1_epi8(how.last & 0xFFFFFFFF, oldFirst);
    if (both) {
      const char oldSecond = *reinterpret_cast<const char*>(second + how.lastByte);
      old = _mm512_mask_set1_epi8(old, how.last & ~__mmask64{0xFFFFFFFF}, oldSecond);
    }
    v = _mm512_ternarylogic_epi64(v, old, keep, 0xD8);  // keep ? old : v, bit by bit
  }
  _mm256_mask_storeu_epi8(reinterpret_cast<void*>(first), how.low, _mm512_castsi512_si256(v));
  if (both) {
    _mm512_mask_storeu_epi8(reinterpret_cast<void*>(second - 32),
                            static_cast<__mmask64>(how.low) << 32, v);
  }
}

// What a tile of more than 256 rows stores of each row (note 5).
struct LineStore {
  __mmask64 bytes;       // bytes of a row, as a mask
  bool merge;            // whether the last byte keeps padding bits
  __mmask64 last;        // that byte
  std::size_t lastByte;  // and its offset
};

// A whole line of a whole tile's destination (at a multiple of 64 with kStream: streamed past the
// caches, note 9).
template <bool kStream>
KEL_GFNI_TARGET inline void StoreLine(std::uintptr_t at, __m512i v) {
  if (kStream) {
    _mm512_stream_si512(reinterpret_cast<__m512i*>(at), v);
  } else {
    _mm512_storeu_si512(reinterpret_cast<void*>(at), v);
  }
}

// Stores the rows c and c + 256 of both halves, a from the first and b from the second, whole:
// the first 32 bytes of each row from a, the rest from b.
template <bool kWhole, bool kStream>
KEL_GFNI_TARGET inline void StoreLines(__m512i a, __m512i b, std::uintptr_t first,
                                       std::uintptr_t second, std::size_t c, std::size_t cols,
                                       const LineStore& how, __m512i keep) {
  __m512i low = _mm512_shuffle_i64x2(a, b, 0x44), high = _mm512_shuffle_i64x2(a, b, 0xEE);
  if (kWhole) {
    StoreLine<kStream>(first, low);
    StoreLine<kStream>(second, high);
    return;
  }
  if (c >= cols) return;
  const bool both = c + 256 < cols;
  if (how.merge) {
    const char oldFirst = *reinterpret_cast<const char*>(first + how.lastByte);
    low = _mm512_ternarylogic_epi64(low, _mm512_maskz_set1_epi8(how.last, oldFirst), keep, 0xD8);
  }
  _mm512_mask_storeu_epi8(reinterpret_cast<void*>(first), how.bytes, low);
  if (!both) return;
  if (how.merge) {
    const char oldSecond = *reinterpret_cast<const char*>(second + how.lastByte);
    high = _mm512_ternarylogic_epi64(high, _mm512_maskz_set1_epi8(how.last, oldSecond), keep, 0xD8);
  }
  _mm512_mask_storeu_epi8(reinterpret_cast<void*>(second), how.bytes, high);
}

// What a tile of more than 512 rows stores of each row's second line (note 6).
struct QuadStore {
  __mmask64 bytes;       // bytes of the row's second line, as a mask
  bool merge;            // whether the last byte keeps padding bits
  __mmask64 last;        // that byte, in the second line
  std::size_t lastByte;  // and its offset in the row
};

// Stores the rows c and c + 256 of three or four halves, p0 to p3 from the first to the fourth
// (p3 zeros for three), each row's two lines one after the other: the first from p0 and p1,
// whole, the second from p2 and p3.
template <bool kWhole, bool kStream>
KEL_GFNI_TARGET inline void StoreQuads(__m512i p0, __m512i p1, __m512i p2, __m512i p3,
                                       std::uintptr_t first, std::uintptr_t second, std::size_t c,
                                       std::size_t cols, const QuadStore& how, __m512i keep) {
  const __m512i low0 = _mm512_shuffle_i64x2(p0, p1, 0x44),
                high0 = _mm512_shuffle_i64x2(p0, p1, 0xEE);
  __m512i low1 = _mm512_shuffle_i64x2(p2, p3, 0x44), high1 = _mm512_shuffle_i64x2(p2, p3, 0xEE);
  if (kWhole) {
    StoreLine<kStream>(first, low0);
    StoreLine<kStream>(first + 64, low1);
    StoreLine<kStream>(second, high0);
    StoreLine<kStream>(second + 64, high1);
    return;
  }
  if (c >= cols) return;
  if (how.merge) {
    const char oldFirst = *reinterpret_cast<const char*>(first + how.lastByte);
    low1 = _mm512_ternarylogic_epi64(low1, _mm512_maskz_set1_epi8(how.last, oldFirst), keep, 0xD8);
  }
  _mm512_storeu_si512(reinterpret_cast<void*>(first), low0);
  _mm512_mask_storeu_epi8(reinterpret_cast<void*>(first + 64), how.bytes, low1);
  if (c + 256 >= cols) return;
  if (how.merge) {
    const char oldSecond = *reinterpret_cast<const char*>(second + how.lastByte);
    high1 =
        _mm512_ternarylogic_epi64(high1, _mm512_maskz_set1_epi8(how.last, oldSecond), keep, 0xD8);
  }
  _mm512_storeu_si512(reinterpret_cast<void*>(second), high0);
  _mm512_mask_storeu_epi8(reinterpret_cast<void*>(second + 64), how.bytes, high1);
}

// Pass (a) for the source rows [256 half, 256 half + 256) of the tile into block: step h = (r7,
// r5, r4, r3) takes the 16 rows 128 r7 + 64 r6 + 32 r5 + 16 r4 + 8 r3 + (r2, r1, r0), vector
// k = (r6, r2, r1, r0) holding row k, and stores vector m = (c6, c5, c4, c3) of the result at
// block + 64 (16 m + h). Returns the steps that had rows, as bits.
template <bool kWhole>
KEL_GFNI_TARGET inline __attribute__((always_inline)) unsigned GatherRows(const BitTile& tile,
                                                                          unsigned half,
                                                                          std::uint8_t* block) {
  const std::size_t rows = tile.rows;
  const __mmask64 loadMask =
      kWhole || tile.bytes == 64 ? ~__mmask64{0} : (__mmask64{1} << tile.bytes) - 1;
  const __m512i transpose = _mm512_set1_epi64(0x0102040810204080ll);
  const std::uintptr_t inStride = static_cast<std::uintptr_t>(tile.inStride);
  const std::uintptr_t far = 64 * inStride;
  unsigned present = 0;
  for (unsigned h = 0; h < 16; ++h) {
    const std::size_t first = 256 * half + (h & 8) * 16 + (h & 7) * 8;
    if (!kWhole && first >= rows) continue;
    present |= 1u << h;
    std::uintptr_t at = reinterpret_cast<std::uintptr_t>(tile.in) + first * inStride;
    __m512i v0, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12, v13, v14, v15;
#define KEL_LOAD(a, b, k)                                         \
  a = LoadRow<kWhole>(at, first + k < rows, loadMask);            \
  b = LoadRow<kWhole>(at + far, first + 64 + k < rows, loadMask); \
  at += inStride
    KEL_EIGHTS(KEL_LOAD);
#undef KEL_LOAD
    KEL_PAIRS_1(Interleave8);
    KEL_PAIRS_2(Interleave16);
    KEL_PAIRS_4(Interleave32);
#define KEL_AFFINE(v, k) v = _mm512_gf2p8affine_epi64_epi8(transpose, v, 0)
    KEL_EACH(KEL_AFFINE);
#undef KEL_AFFINE
    KEL_PAIRS_8(Interleave8);
#define KEL_STORE(v, k) _mm512_store_si512(block + (Reverse4(k) * 16 + h) * 64, v)
    KEL_EACH(KEL_STORE);
#undef KEL_STORE
  }
  return present;
}

// Pass (b) for m = (c6, c5, c4, c3) of one half: vector m of the 16 steps, then 16 vectors of two
// destination rows each, stored from `out` (the destination row of column 0 at the half's first
// byte).
// kPass: 0 stores the rows' halves (a tile of one half), 1 keeps the vectors in `pending` (a
// half before the last of two, three or four), 2 stores whole rows of them and the vectors in
// `pending` (the second of two), 3 stores both lines of each row of them and the vectors of the
// halves before in `pending`, 1 KB apart (the last of three or four; note 6).
template <bool kWhole, bool kStream, int kPass>
KEL_GFNI_TARGET inline void ScatterColumns(const std::uint8_t* q, unsigned present, unsigned m,
                                           std::uintptr_t out, std::uintptr_t outStride,
                                           std::size_t cols, const RowStore& how,
                                           const LineStore& lines, const QuadStore& quads,
                                           unsigned halves, __m512i keep, std::uint8_t* pending) {
  const __m512i even = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
  const __m512i odd = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
#define KEL_LOAD(v, k) \
  __m512i v =          \
      !kWhole && (present >> (k)&1) == 0 ? _mm512_setzero_si512() : _mm512_load_si512(q + (k)*64)
  KEL_EACH(KEL_LOAD);
#undef KEL_LOAD
  KEL_PAIRS_4(Interleave8);
  KEL_PAIRS_2(Interleave8);
  KEL_PAIRS_1(Interleave8);
#define KEL_BLOCKS(a, b) InterleaveBlocks(a, b, even, odd)
  KEL_PAIRS_8(KEL_BLOCKS);
#undef KEL_BLOCKS
  // Vector k = (c7, c2, c1, c0) holds destination rows c and c + 256 of the tile, c = 128 c7 +
  // 8 m + (c2, c1, c0).
  const std::uintptr_t d128 = 128 * outStride, d256 = 256 * outStride;
  std::uintptr_t at = out + 8 * m * outStride;
  // The last half's vector v of rows c and c + 256 at `row`, the others' from `pending`.
#define KEL_QUADS(v, k, row, c)                                                                    \
  if (halves == 4 || kWhole) {                                                                     \
    StoreQuads<kWhole, kStream>(                                                                   \
        _mm512_load_si512(pending + 64 * (k)), _mm512_load_si512(pending + 1024 + 64 * (k)),       \
        _mm512_load_si512(pending + 2048 + 64 * (k)), v, row, (row) + d256, c, cols, quads, keep); \
  } else {                                                                                         \
    StoreQuads<kWhole, kStream>(_mm512_load_si512(pending + 64 * (k)),                             \
                                _mm512_load_si512(pending + 1024 + 64 * (k)), v,                   \
                                _mm512_setzero_si512(), row, (row) + d256, c, cols, quads, keep);  \
  }
#define KEL_STORE(a, b, k)                                                                        \
  if (kPass == 0) {                                                                               \
    StoreRows<kWhole>(a, at, at + d256, 8 * m + k, cols, how, keep);                              \
    StoreRows<kWhole>(b, at + d128, at + d128 + d256, 8 * m + k + 128, cols, how, keep);          \
  } else if (kPass == 1) {                                                                        \
    _mm512_store_si512(pending + 64 * k, a);                                                      \
    _mm512_store_si512(pending + 64 * (k + 8), b);                                                \
  } else if (kPass == 2) {                                                                        \
    StoreLines<kWhole, kStream>(_mm512_load_si512(pending + 64 * k), a, at, at + d256, 8 * m + k, \
                                cols, lines, keep);                                               \
    StoreLines<kWhole, kStream>(_mm512_load_si512(pending + 64 * (k + 8)), b, at + d128,          \
                                at + d128 + d256, 8 * m + k + 128, cols, lines, keep);            \
  } else {                                                                                        \
    KEL_QUADS(a, k, at, 8 * m + k);                                                               \
    KEL_QUADS(b, k + 8, at + d128, 8 * m + k + 128);                                              \
  }                                                                                               \
  at += outStride
  KEL_EIGHTS(KEL_STORE);
#undef KEL_STORE
#undef KEL_QUADS
}

// What a half of the tile stores (note 5).
KEL_GFNI_TARGET inline RowStore HalfStore(const BitTile& tile, unsigned half) {
  RowStore how;
  const std::size_t rows = std::min<std::size_t>(256, tile.rows - 256 * half);
  const std::size_t bytes = (rows + 7) / 8;
  how.low = bytes == 32 ? ~__mmask32{0} : (__mmask32{1} << bytes) - 1;
  how.merge = tile.keep != 0 && 256 * half + 256 >= tile.rows;
  how.last = (__mmask64{1} << (bytes - 1)) * (1 + (__mmask64{1} << 32));
  how.lastByte = bytes - 1;
  return how;
}

// Turns a tile of up to 512 rows (one or two halves) or, kTall, of 513 to 1024 rows (three or
// four halves; note 6).
template <bool kWhole, bool kTall, bool kStream = false>
KEL_GFNI_TARGET inline void TurnBitTile(const BitTile& tile) {
  constexpr unsigned kMost = kTall ? 4 : 2;
  alignas(64) std::uint8_t block[kMost][16 * 16 * 64];
  const unsigned halves = kWhole ? kMost : static_cast<unsigned>((tile.rows + 255) / 256);
  unsigned present[kMost] = {};
  for (unsigned half = 0; half < halves; ++half) {
    present[half] = GatherRows<kWhole>(tile, half, block[half]);
  }
  const std::size_t cols = kWhole ? 512 : tile.cols;
  const std::uintptr_t out = reinterpret_cast<std::uintptr_t>(tile.out);
  const std::uintptr_t outStride = static_cast<std::uintptr_t>(tile.outStride);
  const RowStore how = HalfStore(tile, 0);
  const std::size_t bytes = (tile.rows + 7) / 8;
  if constexpr (!kTall) {
    if (halves == 1) {
      const __m512i keep = _mm512_maskz_set1_epi8(how.last, static_cast<char>(tile.keep));
      for (unsigned m = 0; m < 16 && (kWhole || 8 * m < cols); ++m) {
        ScatterColumns<kWhole, kStream, 0>(block[0] + m * 16 * 64, present[0], m, out, outStride,
                                           cols, how, LineStore{}, QuadStore{}, halves, keep,
                                           nullptr);
      }
      return;
    }
    // Two halves: each group of destination rows whole, from the first half's vectors kept in
    // `pending` and the second half's.
    LineStore lines;
    lines.bytes = bytes == 64 ? ~__mmask64{0} : (__mmask64{1} << bytes) - 1;
    lines.merge = !kWhole && tile.keep != 0;
    lines.last = __mmask64{1} << (bytes - 1);
    lines.lastByte = bytes - 1;
    const __m512i keep = _mm512_maskz_set1_epi8(lines.last, static_cast<char>(tile.keep));
    alignas(64) std::uint8_t pending[16 * 64];
    for (unsigned m = 0; m < 16 && (kWhole || 8 * m < cols); ++m) {
      ScatterColumns<kWhole, kStream, 1>(block[0] + m * 16 * 64, present[0], m, out, outStride,
                                         cols, how, lines, QuadStore{}, halves, keep, pending);
      ScatterColumns<kWhole, kStream, 2>(block[1] + m * 16 * 64, present[1], m, out, outStride,
                                         cols, how, lines, QuadStore{}, halves, keep, pending);
    }
  } else {
    // Three or four halves: each group of destination rows with both lines of each row, one
    // after the other, from the vectors of the halves before the last kept in `pending`.
    QuadStore quads;
    quads.bytes = bytes == 128 ? ~__mmask64{0} : (__mmask64{1} << (bytes - 64)) - 1;
    quads.merge = !kWhole && tile.keep != 0;
    quads.last = __mmask64{1} << (bytes - 65);
    quads.lastByte = bytes - 1;
    const __m512i keep = _mm512_maskz_set1_epi8(quads.last, static_cast<char>(tile.keep));
    alignas(64) std::uint8_t pending[3 * 16 * 64];
    for (unsigned m = 0; m < 16 && (kWhole || 8 * m < cols); ++m) {
      for (unsigned half = 0; half + 1 < halves; ++half) {
        ScatterColumns<kWhole, kStream, 1>(block[half] + m * 16 * 64, present[half], m, out,
                                           outStride, cols, how, LineStore{}, quads, halves, keep,
                                           pending + 1024 * half);
      }
      ScatterColumns<kWhole, kStream, 3>(block[halves - 1] + m * 16 * 64, present[halves - 1], m,
                                         out, outStride, cols, how, LineStore{}, quads, halves,
                                         keep, pending);
    }
  }
}

#undef KEL_PAIRS_1
#undef KEL_PAIRS_2
#undef KEL_PAIRS_4
#undef KEL_PAIRS_8
#undef KEL_EACH
#undef KEL_EIGHTS

}  // namespace

bool GfniBitKernelsBuilt() {
  return true;
}

bool CpuHasGfni() {
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (c & (1u << 8)) != 0;
  }();
  return has;
}

KEL_GFNI_TARGET void TurnBitTileGfni(const BitTile& tile) {
  const bool whole = tile.cols == 512 && tile.keep == 0;
  // Whole tiles whose destination rows all start on a line (note 9).
  const bool stream = tile.stream && reinterpret_cast<std::uintptr_t>(tile.out) % 64 == 0 &&
                      tile.outStride % 64 == 0;
  if (tile.rows > 512) {
    if (whole && tile.rows == 1024) {
      if (stream) {
        TurnBitTile<true, true, true>(tile);
      } else {
        TurnBitTile<true, true>(tile);
      }
    } else {
      TurnBitTile<false, true>(tile);
    }
  } else if (whole && tile.rows == 512) {
    if (stream) {
      TurnBitTile<true, false, true>(tile);
    } else {
      TurnBitTile<true, false>(tile);
    }
  } else {
    TurnBitTile<false, false>(tile);
  }
}

// The matrix of the affine transform that maps byte x to R(x) << shift (shift >= 0) or to
// R(x) >> -shift: output bit i is input bit 7 - i + shift where that is a bit.
static std::uint64_t ReverseShiftMatrix(int shift) {
  std::uint64_t matrix = 0;
  for (int i = 0; i < 8; ++i) {
    const int from = 7 - i + shift;
    if (from >= 0 && from < 8) matrix |= std::uint64_t{1} << (8 * (7 - i) + from);
  }
  return matrix;
}

// Destination bytes [i, i + 64) of a row from its source bytes [p, p + 64), p = s + n - i - 64
// (note 2): the affine transform of those bytes, with kShift xor that of the bytes one before
// them (loaded where `before` has their bit), then the bytes reversed.
template <bool kShift>
KEL_GFNI_TARGET inline __m512i MirroredBitsGfni(const std::uint8_t* p, __m512i high, __m512i low,
                                                __m512i reversed, __mmask64 before) {
  __m512i bits = _mm512_gf2p8affine_epi64_epi8(_mm512_loadu_si512(p), high, 0);
  if (kShift) {
    const __m512i w = before == ~__mmask64{0} ? _mm512_loadu_si512(p - 1)
                                              : _mm512_maskz_loadu_epi8(before, p - 1);
    bits = _mm512_xor_si512(bits, _mm512_gf2p8affine_epi64_epi8(w, low, 0));
  }
  return _mm512_permutexvar_epi8(reversed, bits);
}

// Every row of n >= 64 bytes by destination rows (note 2), the source rows kFetchAhead bytes
// ahead fetched early; kShift: rows with padding.
template <bool kShift>
KEL_GFNI_TARGET void MirrorBitRowsBy64(const std::uint8_t* src, std::uint8_t* dst, std::size_t n,
                                       std::size_t height, int pad, bool flipRows, __m512i high,
                                       __m512i low, __m512i reversed) {
  constexpr std::size_t kFetchAhead = 4096;
  // The padding bits of the row's last byte, in its last lane.
  const __m512i keepLast =
      _mm512_maskz_set1_epi8(__mmask64{1} << 63, static_cast<char>((1u << pad) - 1u));
  const __mmask64 all = ~__mmask64{0};
  const std::size_t last = n - 64, ahead = (kFetchAhead + n - 1) / n;
  const std::ptrdiff_t step =
      flipRows ? -static_cast<std::ptrdiff_t>(n) : static_cast<std::ptrdiff_t>(n);
  const std::ptrdiff_t fetch = static_cast<std::ptrdiff_t>(ahead) * step;
  const std::uint8_t* s = src + (flipRows ? height - 1 : 0) * n;
  std::size_t y = 0;
  if (!kShift && n == 64) {
    // Rows of one vector, two rows' loads before their stores.
    for (; y + 2 <= height; y += 2, s += 2 * step) {
      if (y + 1 + ahead < height) {
        __builtin_prefetch(s + fetch, 0);
        __builtin_prefetch(s + fetch + step, 0);
      }
      const __m512i a = MirroredBitsGfni<false>(s, high, low, reversed, all);
      const __m512i b = MirroredBitsGfni<false>(s + step, high, low, reversed, all);
      _mm512_storeu_si512(dst + y * 64, a);
      _mm512_storeu_si512(dst + y * 64 + 64, b);
    }
  }
  for (; y < height; ++y, s += step) {
    std::uint8_t* o = dst + y * n;
    if (y + ahead < height) {
      for (std::size_t at = 0; at < n; at += 64) __builtin_prefetch(s + fetch + at, 0);
    }
    // The last vector first (its load before the others' stores), stored last; the image's
    // first source row has no byte before it.
    __m512i v = MirroredBitsGfni<kShift>(s, high, low, reversed, s == src ? all << 1 : all);
    if (kShift) {
      // The row's last byte keeps its padding bits, from the destination's last 64 bytes read
      // before the row's stores: keepLast ? old : v, bit by bit.
      v = _mm512_ternarylogic_epi64(keepLast, _mm512_loadu_si512(o + last), v, 0xCA);
    }
    std::size_t i = 0;
    for (; i + 64 < last; i += 128) {
      const __m512i a = MirroredBitsGfni<kShift>(s + last - i, high, low, reversed, all);
      const __m512i b = MirroredBitsGfni<kShift>(s + last - i - 64, high, low, reversed, all);
      _mm512_storeu_si512(o + i, a);
      _mm512_storeu_si512(o + i + 64, b);
    }
    if (i < last) {
      _mm512_storeu_si512(o + i, MirroredBitsGfni<kShift>(s + last - i, high, low, reversed, all));
    }
    _mm512_storeu_si512(o + last, v);
  }
}

// Rows of 65 to 128 bytes with padding (note 7): each row's bytes from two vector loads, its
// first 64 and its last 64 bytes, the bytes one before them moved in from those vectors by byte
// permutes in place of two more loads.
static KEL_GFNI_TARGET void MirrorBitRowsBy2(const std::uint8_t* src, std::uint8_t* dst,
                                             std::size_t n, std::size_t height, int pad,
                                             bool flipRows, __m512i high, __m512i low,
                                             __m512i reversed) {
  constexpr std::size_t kFetchAhead = 4096, kFetchBytes = std::size_t{1} << 20;
  const __m512i keepLast =
      _mm512_maskz_set1_epi8(__mmask64{1} << 63, static_cast<char>((1u << pad) - 1u));
  // Bytes [n - 65, n - 1) of the row from the first vector's byte n - 65 and the last vector's
  // bytes 0 to 62; bytes [-1, 63) from the first vector's (byte -1 lands in the padding bits,
  // which the merge replaces).
  const __m512i firstIndex = LoadIndex(kBytesBefore.at);
  const __m512i lastIndex = _mm512_mask_set1_epi8(_mm512_add_epi8(firstIndex, _mm512_set1_epi8(64)),
                                                  1, static_cast<char>(n - 65));
  const std::size_t last = n - 64, ahead = (kFetchAhead + n - 1) / n;
  // Sources of less than 1 MiB come from the caches faster without (note 7).
  const std::size_t fetchEnd = n * height >= kFetchBytes && height > ahead ? height - ahead : 0;
  const std::ptrdiff_t step =
      flipRows ? -static_cast<std::ptrdiff_t>(n) : static_cast<std::ptrdiff_t>(n);
  const std::ptrdiff_t fetch = static_cast<std::ptrdiff_t>(ahead) * step;
  const std::uint8_t* s = src + (flipRows ? height - 1 : 0) * n;
  for (std::size_t y = 0; y < height; ++y, s += step) {
    std::uint8_t* o = dst + y * n;
    if (y < fetchEnd) {
      __builtin_prefetch(s + fetch, 0);
      __builtin_prefetch(s + fetch + 64, 0);
    }
    __m512i first = _mm512_loadu_si512(s), end = _mm512_loadu_si512(s + last);
    // Each load once: the compiler would fold them into the permutes as second loads.
    asm("" : "+v"(first), "+v"(end));
    const __m512i old = _mm512_loadu_si512(o + last);
    // Destination bytes [0, 64) from the row's last 64 bytes, [n - 64, n) from its first 64.
    __m512i head = _mm512_xor_si512(
        _mm512_gf2p8affine_epi64_epi8(end, high, 0),
        _mm512_gf2p8affine_epi64_epi8(_mm512_permutex2var_epi8(first, lastIndex, end), low, 0));
    __m512i tail = _mm512_xor_si512(
        _mm512_gf2p8affine_epi64_epi8(first, high, 0),
        _mm512_gf2p8affine_epi64_epi8(_mm512_permutexvar_epi8(firstIndex, first), low, 0));
    head = _mm512_permutexvar_epi8(reversed, head);
    tail = _mm512_ternarylogic_epi64(keepLast, old, _mm512_permutexvar_epi8(reversed, tail), 0xCA);
    _mm512_storeu_si512(o, head);
    _mm512_storeu_si512(o + last, tail);
  }
}

// Rows of more than 128 bytes with padding (note 7): one load a vector, the byte before each
// vector taken from the next one loaded (the row's vectors go from its end to its start), and
// for the last of them from the vector at the row's start.
static KEL_GFNI_TARGET void MirrorBitRowsCarried(const std::uint8_t* src, std::uint8_t* dst,
                                                 std::size_t n, std::size_t height, int pad,
                                                 bool flipRows, __m512i high, __m512i low,
                                                 __m512i reversed) {
  constexpr std::size_t kFetchAhead = 4096, kFetchBytes = std::size_t{1} << 20;
  const __m512i keepLast =
      _mm512_maskz_set1_epi8(__mmask64{1} << 63, static_cast<char>((1u << pad) - 1u));
  // Byte j of a vector's bytes-before is byte j - 1 of the vector (64 + j - 1 of the pair), byte 0
  // the last of the vector before it, or for the row's last vector in the loop the byte of the
  // row's first vector just before it.
  const __m512i firstIndex = LoadIndex(kBytesBefore.at);
  const __m512i afterIndex = _mm512_add_epi8(firstIndex, _mm512_set1_epi8(64));
  const std::size_t last = n - 64, ahead = (kFetchAhead + n - 1) / n;
  const std::size_t fetchEnd = n * height >= kFetchBytes && height > ahead ? height - ahead : 0;
  const __m512i carryIndex = _mm512_mask_set1_epi8(afterIndex, 1, 63);
  const __m512i startIndex =
      _mm512_mask_set1_epi8(afterIndex, 1, static_cast<char>((last - 1) % 64));
  const std::ptrdiff_t step =
      flipRows ? -static_cast<std::ptrdiff_t>(n) : static_cast<std::ptrdiff_t>(n);
  const std::ptrdiff_t fetch = static_cast<std::ptrdiff_t>(ahead) * step;
  const std::uint8_t* s = src + (flipRows ? height - 1 : 0) * n;
  for (std::size_t y = 0; y < height; ++y, s += step) {
    std::uint8_t* o = dst + y * n;
    if (y < fetchEnd) {
      for (std::size_t at = 0; at < n; at += 64) __builtin_prefetch(s + fetch + at, 0);
    }
    __m512i start = _mm512_loadu_si512(s), cur = _mm512_loadu_si512(s + last);
    asm("" : "+v"(start), "+v"(cur));
    const __m512i old = _mm512_loadu_si512(o + last);
    // Destination bytes [last, n) from the row's first 64, stored last.
    __m512i v = _mm512_xor_si512(
        _mm512_gf2p8affine_epi64_epi8(start, high, 0),
        _mm512_gf2p8affine_epi64_epi8(_mm512_permutexvar_epi8(firstIndex, start), low, 0));
    v = _mm512_ternarylogic_epi64(keepLast, old, _mm512_permutexvar_epi8(reversed, v), 0xCA);
    std::size_t i = 0;
    for (; i + 64 < last; i += 64) {
      __m512i next = _mm512_loadu_si512(s + last - i - 64);
      asm("" : "+v"(next));
      const __m512i bits = _mm512_xor_si512(
          _mm512_gf2p8affine_epi64_epi8(cur, high, 0),
          _mm512_gf2p8affine_epi64_epi8(_mm512_permutex2var_epi8(next, carryIndex, cur), low, 0));
      _mm512_storeu_si512(o + i, _mm512_permutexvar_epi8(reversed, bits));
      cur = next;
    }
    const __m512i bits = _mm512_xor_si512(
        _mm512_gf2p8affine_epi64_epi8(cur, high, 0),
        _mm512_gf2p8affine_epi64_epi8(_mm512_permutex2var_epi8(start, startIndex, cur), low, 0));
    _mm512_storeu_si512(o + i, _mm512_permutexvar_epi8(reversed, bits));
    _mm512_storeu_si512(o + last, v);
  }
}

// Byte permutes of a group of up to 64 / n rows of n <= 32 bytes (note 8): destination byte i,
// of row q of the group, from source byte n - 1 - i' and n - 2 - i' of its source row (i' = i -
// q n), which is row q or, with flipRows, row rows - 1 - q of the group.
struct GroupIndex {
  ByteIndex from, before;
  __mmask64 bytes, beforeBytes, lastBytes;
};

static GroupIndex MakeGroupIndex(std::size_t n, std::size_t rows, bool flipRows) {
  GroupIndex g{};
  const __mmask64 row = (__mmask64{1} << n) - 1;
  for (std::size_t q = 0; q < rows; ++q) {
    const std::size_t at = q * n, end = (flipRows ? rows - 1 - q : q) * n + n;
    for (std::size_t j = 0; j < n; ++j) {
      g.from.at[at + j] = static_cast<std::uint8_t>(end - 1 - j);
      g.before.at[at + j] = static_cast<std::uint8_t>(end - 2 - j);  // not used at j = n - 1
    }
    g.bytes |= row << at;
    g.lastBytes |= __mmask64{1} << (at + n - 1);
  }
  g.beforeBytes = g.bytes & ~g.lastBytes;
  return g;
}

// Rows of 1 to 32 bytes by groups of 64 / n rows (note 8): one masked load and one masked store
// a group.
static KEL_GFNI_TARGET void MirrorBitRowGroups(const std::uint8_t* src, std::uint8_t* dst,
                                               std::size_t n, std::size_t height, int pad,
                                               bool flipRows, __m512i high, __m512i low) {
  const std::size_t k = 64 / n, groups = height / k, rest = height % k;
  for (unsigned part = 0; part < 2; ++part) {
    const std::size_t rows = part == 0 ? k : rest, count = part == 0 ? groups : rest != 0;
    if (count == 0) continue;
    const GroupIndex g = MakeGroupIndex(n, rows, flipRows);
    const __m512i from = LoadIndex(g.from.at), before = LoadIndex(g.before.at);
    const __m512i keep = _mm512_maskz_set1_epi8(g.lastBytes, static_cast<char>((1u << pad) - 1u));
    const std::size_t first = part == 0 ? 0 : groups * k, span = rows * n;
    // The destination's last bytes one group ahead, before the stores of the group before them.
    __m512i next = _mm512_maskz_loadu_epi8(g.lastBytes, dst + first * n);
    for (std::size_t c = 0; c < count; ++c) {
      const std::size_t y = first + c * k;
      std::uint8_t* o = dst + y * n;
      const std::uint8_t* s = src + (flipRows ? height - y - rows : y) * n;
      const __m512i row = _mm512_maskz_loadu_epi8(g.bytes, s);
      __m512i v = _mm512_gf2p8affine_epi64_epi8(_mm512_permutexvar_epi8(from, row), high, 0);
      if (pad != 0) {
        const __m512i old = next;
        if (c + 1 < count) next = _mm512_maskz_loadu_epi8(g.lastBytes, o + span);
        v = _mm512_xor_si512(
            v, _mm512_gf2p8affine_epi64_epi8(
                   _mm512_maskz_permutexvar_epi8(g.beforeBytes, before, row), low, 0));
        v = _mm512_ternarylogic_epi64(keep, old, v, 0xCA);
      }
      _mm512_mask_storeu_epi8(o, g.bytes, v);
    }
  }
}

// Rows of 33 to 63 bytes (note 8): one masked load and one masked store a row, the bytes
// reversed and moved by one byte by permutes.
static KEL_GFNI_TARGET void MirrorShortBitRows(const std::uint8_t* src, std::uint8_t* dst,
                                               std::size_t n, std::size_t height, int pad,
                                               bool flipRows, __m512i high, __m512i low) {
  // Byte i of the row's destination from source byte n - 1 - i and, by the second affine
  // transform, n - 2 - i; for i = n - 1 that is byte 63, which the load leaves zero.
  alignas(64) static constexpr ByteIndex kDown = [] {
    ByteIndex index{};
    for (unsigned i = 0; i < 64; ++i) index.at[i] = static_cast<std::uint8_t>(63 - i);
    return index;
  }();
  const __m512i down = LoadIndex(kDown.at);
  const __m512i from = _mm512_sub_epi8(down, _mm512_set1_epi8(static_cast<char>(64 - n)));
  const __m512i before = _mm512_mask_set1_epi8(_mm512_sub_epi8(from, _mm512_set1_epi8(1)),
                                               __mmask64{1} << (n - 1), 63);
  const __mmask64 bytes = (__mmask64{1} << n) - 1, lastByte = __mmask64{1} << (n - 1);
  const __m512i keep = _mm512_maskz_set1_epi8(lastByte, static_cast<char>((1u << pad) - 1u));
  const std::ptrdiff_t step =
      flipRows ? -static_cast<std::ptrdiff_t>(n) : static_cast<std::ptrdiff_t>(n);
  const std::uint8_t* s = src + (flipRows ? height - 1 : 0) * n;
  for (std::size_t y = 0; y < height; ++y, s += step) {
    std::uint8_t* o = dst + y * n;
    const __m512i row = _mm512_maskz_loadu_epi8(bytes, s);
    __m512i v = _mm512_gf2p8affine_epi64_epi8(_mm512_permutexvar_epi8(from, row), high, 0);
    if (pad != 0) {
      v = _mm512_xor_si512(
          v, _mm512_gf2p8affine_epi64_epi8(_mm512_permutexvar_epi8(before, row), low, 0));
      // A byte load: the rows' last bytes lie past the 64 bytes of the row before's store.
      const __m512i old = _mm512_maskz_set1_epi8(lastByte, static_cast<char>(o[n - 1]));
      v = _mm512_ternarylogic_epi64(keep, old, v, 0xCA);
    }
    _mm512_mask_storeu_epi8(o, bytes, v);
  }
}

KEL_GFNI_TARGET void MirrorBitRowsGfni(const std::uint8_t* src, std::uint8_t* dst,
                                       std::size_t width, std::size_t height, bool flipRows) {
  const std::size_t n = (width + 7) / 8;
  const int pad = static_cast<int>(8 * n - width);
  const __m512i high = _mm512_set1_epi64(static_cast<long long>(ReverseShiftMatrix(pad)));
  const __m512i low = _mm512_set1_epi64(static_cast<long long>(ReverseShiftMatrix(pad - 8)));
  alignas(64) static constexpr ByteIndex kReversed = [] {
    ByteIndex index{};
    for (unsigned p = 0; p < 64; ++p) index.at[p] = static_cast<std::uint8_t>(63 - p);
    return index;
  }();
  const __m512i reversed = LoadIndex(kReversed.at);
  if (flipRows && pad == 0) {
    // Without padding the half turn reverses the image as one stream of bytes, each byte's
    // bits reversed: no row ends to merge, and whole vectors across the rows.
    const std::size_t total = n * height;
    for (std::size_t p = 0; p < total; p += 64) {
      const std::ptrdiff_t from = static_cast<std::ptrdiff_t>(total - p) - 64;
      const std::uintptr_t at =
          reinterpret_cast<std::uintptr_t>(src) + static_cast<std::uintptr_t>(from);
      if (from >= 0) {
        const __m512i v = _mm512_loadu_si512(reinterpret_cast<const void*>(at));
        _mm512_storeu_si512(
            dst + p, _mm512_permutexvar_epi8(reversed, _mm512_gf2p8affine_epi64_epi8(v, high, 0)));
      } else {
        const std::size_t count = total - p;
        const __m512i v =
            _mm512_maskz_loadu_epi8(~__mmask64{0} << -from, reinterpret_cast<const void*>(at));
        _mm512_mask_storeu_epi8(
            dst + p, (__mmask64{1} << count) - 1,
            _mm512_permutexvar_epi8(reversed, _mm512_gf2p8affine_epi64_epi8(v, high, 0)));
      }
    }
    return;
  }
  if (n <= 32) {
    MirrorBitRowGroups(src, dst, n, height, pad, flipRows, high, low);
  } else if (n < 64) {
    MirrorShortBitRows(src, dst, n, height, pad, flipRows, high, low);
  } else if (pad != 0 && n > 64 && n <= 128) {
    MirrorBitRowsBy2(src, dst, n, height, pad, flipRows, high, low, reversed);
  } else if (pad != 0 && n > 128) {
    MirrorBitRowsCarried(src, dst, n, height, pad, flipRows, high, low, reversed);
  } else if (pad != 0) {
    MirrorBitRowsBy64<true>(src, dst, n, height, pad, flipRows, high, low, reversed);
  } else {
    MirrorBitRowsBy64<false>(src, dst, n, height, pad, flipRows, high, low, reversed);
  }
}

#else  // KEL_GFNI_BUILT

bool GfniBitKernelsBuilt() {
  return false;
}

bool CpuHasGfni() {
  return false;
}

void TurnBitTileGfni(const BitTile&) {}

void MirrorBitRowsGfni(const std::uint8_t*, std::uint8_t*, std::size_t, std::size_t, bool) {}

#endif  // KEL_GFNI_BUILT

}  // namespace geometry
}  // namespace kel
