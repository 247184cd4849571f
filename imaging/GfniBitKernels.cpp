// 1-bit kernels on GFNI (see GfniBitKernels.h).
//
//   TurnBitTileGfni   256 x 256 bits by 8 x 8 bit-matrix transposes (note 1)
//   MirrorBitRowsGfni rows reversed by bit-reversing affine transforms and a byte permute
//                     (note 2); the half turn of rows without padding as one stream (note 4)
//
// Notes
//  1. GF2P8AFFINEQB with the data as the matrix and the bytes 0x80, 0x40, ..., 0x01 (the
//     constant 0x0102040810204080) as the vector transposes the 8 x 8 bits of each 8-byte lane:
//     lane byte r is row r, bit 7 its first pixel, and output byte j is column j, bit 7 from
//     row 0. A tile goes through three passes over blocks on the stack, each of whole
//     64-byte vectors: (a) each group of 8 source rows is regrouped by two-source byte
//     permutes so that a lane holds byte b of the 8 rows, and transposed; (b) 8 x 8 lane
//     transposes bring the lanes of one source byte column b together for 8 row groups at a
//     time; (c) byte permutes of the 32 lanes of column b give the 8 destination rows 8b to
//     8b+7 whole, stored where the caller says. There is no per-bit work and no mask
//     register traffic.
//  2. Destination byte i of a row of n bytes with pad padding bits is R(s[n-1-i]) << pad |
//     R(s[n-2-i]) >> (8 - pad), R the bit reversal: two affine transforms (each bit a source
//     bit or zero) of the source bytes and of the bytes one before them (only the first
//     without padding), then the vector's bytes reversed by one permute. Masked loads and
//     stores take any row length in whole vectors without reading or writing past the row;
//     the last byte, which holds the padding, is merged in the vector, its old value read
//     before the row's stores.
//  3. Only x86-64 builds hold this code; elsewhere the functions say they are not built and
//     the callers keep their own kernels.
//  4. Without padding the half turn is the whole image's bytes in reverse order, each byte's
//     bits reversed: whole vectors run across the rows, with no per-row work and no masks
//     but at the image's start. On AMD family 26, 512 x 512 took 0.40 against 1.16 us by
//     rows, 8192 x 8192 173 against 218 us by the kernel of MirrorKernels.cpp.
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

struct LaneIndex {
  std::uint64_t at[8];
};

// Pass (a): vector m of a row group takes byte b = 8m + k of row r to byte 8k + r, from the
// two vectors of rows r & 3 (two rows of 32 bytes a vector); rows 4 to 7 come from the other
// pair by the blend.
constexpr ByteIndex MakeGroupIndex(unsigned m) {
  ByteIndex index{};
  for (unsigned p = 0; p < 64; ++p) {
    const unsigned k = p / 8, r = p % 8;
    index.at[p] = static_cast<std::uint8_t>(((r >> 1) & 1) * 64 + 32 * (r & 1) + 8 * m + k);
  }
  return index;
}

// Pass (c): output vector n holds destination rows 2n and 2n+1 of a column's 8, byte g of
// row 2n+h at 32h + g, from byte 8(g & 7) + 2n + h of vector g / 8 (lane g of the column);
// lanes 16 to 31 come from the other pair by the blend.
constexpr ByteIndex MakeRowIndex(unsigned n) {
  ByteIndex index{};
  for (unsigned p = 0; p < 64; ++p) {
    const unsigned h = p / 32, g = p % 32;
    index.at[p] = static_cast<std::uint8_t>(((g >> 3) & 1) * 64 + 8 * (g & 7) + 2 * n + h);
  }
  return index;
}

// Pass (b): one step of the 8 x 8 lane transpose, swapping the off-diagonal d x d blocks of
// rows i and i + d: lanes of the first vector where k & d is clear, of the second otherwise.
constexpr LaneIndex MakeSwapIndex(unsigned d, bool high) {
  LaneIndex index{};
  for (unsigned k = 0; k < 8; ++k) {
    const bool inFirst = (k & d) == 0;
    index.at[k] = high ? (inFirst ? k + d : 8 + k) : (inFirst ? k : 8 + k - d);
  }
  return index;
}

constexpr ByteIndex kGroup[4] = {MakeGroupIndex(0), MakeGroupIndex(1), MakeGroupIndex(2),
                                 MakeGroupIndex(3)};
constexpr ByteIndex kRowOut[4] = {MakeRowIndex(0), MakeRowIndex(1), MakeRowIndex(2),
                                  MakeRowIndex(3)};
constexpr LaneIndex kSwap[3][2] = {{MakeSwapIndex(4, false), MakeSwapIndex(4, true)},
                                   {MakeSwapIndex(2, false), MakeSwapIndex(2, true)},
                                   {MakeSwapIndex(1, false), MakeSwapIndex(1, true)}};

KEL_GFNI_TARGET inline __m512i LoadIndex(const void* p) {
  return _mm512_loadu_si512(p);
}

KEL_GFNI_TARGET inline void SwapBlocks(__m512i& a, __m512i& b, __m512i lo, __m512i hi) {
  const __m512i first = _mm512_permutex2var_epi64(a, lo, b);
  b = _mm512_permutex2var_epi64(a, hi, b);
  a = first;
}

// Transposes 8 x 8 lanes of 8 bytes: vector i at p + i * 64 * step, result lane i of vector k
// to q + k * 64 * qStep.
KEL_GFNI_TARGET inline void TransposeLanes(const std::uint8_t* p, std::size_t step, std::uint8_t* q,
                                           std::size_t qStep) {
  __m512i r0 = _mm512_load_si512(p), r1 = _mm512_load_si512(p + 64 * step);
  __m512i r2 = _mm512_load_si512(p + 128 * step), r3 = _mm512_load_si512(p + 192 * step);
  __m512i r4 = _mm512_load_si512(p + 256 * step), r5 = _mm512_load_si512(p + 320 * step);
  __m512i r6 = _mm512_load_si512(p + 384 * step), r7 = _mm512_load_si512(p + 448 * step);
  __m512i lo = LoadIndex(kSwap[0][0].at), hi = LoadIndex(kSwap[0][1].at);
  SwapBlocks(r0, r4, lo, hi), SwapBlocks(r1, r5, lo, hi);
  SwapBlocks(r2, r6, lo, hi), SwapBlocks(r3, r7, lo, hi);
  lo = LoadIndex(kSwap[1][0].at), hi = LoadIndex(kSwap[1][1].at);
  SwapBlocks(r0, r2, lo, hi), SwapBlocks(r1, r3, lo, hi);
  SwapBlocks(r4, r6, lo, hi), SwapBlocks(r5, r7, lo, hi);
  lo = LoadIndex(kSwap[2][0].at), hi = LoadIndex(kSwap[2][1].at);
  SwapBlocks(r0, r1, lo, hi), SwapBlocks(r2, r3, lo, hi);
  SwapBlocks(r4, r5, lo, hi), SwapBlocks(r6, r7, lo, hi);
  _mm512_store_si512(q, r0), _mm512_store_si512(q + 64 * qStep, r1);
  _mm512_store_si512(q + 128 * qStep, r2), _mm512_store_si512(q + 192 * qStep, r3);
  _mm512_store_si512(q + 256 * qStep, r4), _mm512_store_si512(q + 320 * qStep, r5);
  _mm512_store_si512(q + 384 * qStep, r6), _mm512_store_si512(q + 448 * qStep, r7);
}

// The 32 bytes at p and the 32 at p + stride.
KEL_GFNI_TARGET inline __m512i Rows(const std::uint8_t* p, std::ptrdiff_t stride) {
  if (stride == 32) return _mm512_loadu_si512(p);
  const __m512i first =
      _mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  const __m512i second =
      _mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + stride)));
  return _mm512_shuffle_i64x2(first, second, 0x44);
}

// Pass (a) for one vector: the lanes of 8 byte columns of a row group (rows 0 to 3 in z0 and
// z1, 4 to 7 in z2 and z3), each transposed.
KEL_GFNI_TARGET inline __m512i Column(__m512i z0, __m512i z1, __m512i z2, __m512i z3, __m512i index,
                                      __m512i transpose) {
  const __m512i lanes =
      _mm512_mask_blend_epi8(0xF0F0F0F0F0F0F0F0ull, _mm512_permutex2var_epi8(z0, index, z1),
                             _mm512_permutex2var_epi8(z2, index, z3));
  return _mm512_gf2p8affine_epi64_epi8(transpose, lanes, 0);
}

// Pass (c) for two destination rows: lanes 0 to 15 of a column in w0 and w1, 16 to 31 in w2
// and w3; the rows go to first and first + stride.
KEL_GFNI_TARGET inline void StoreRows(__m512i w0, __m512i w1, __m512i w2, __m512i w3, __m512i index,
                                      std::uint8_t* first, std::ptrdiff_t stride) {
  const __m512i v =
      _mm512_mask_blend_epi8(0xFFFF0000FFFF0000ull, _mm512_permutex2var_epi8(w0, index, w1),
                             _mm512_permutex2var_epi8(w2, index, w3));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(first), _mm512_castsi512_si256(v));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(first + stride),
                      _mm512_castsi512_si256(_mm512_shuffle_i64x2(v, v, 0xEE)));
}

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

KEL_GFNI_TARGET void TurnBitTileGfni(const std::uint8_t* in, std::ptrdiff_t inStride,
                                     std::uint8_t* out, std::ptrdiff_t outStride) {
  // mid[g][m]: the transposed lanes of row group g, byte columns 8m to 8m+7 (pass a);
  // col[b][G]: lanes of byte column b for the row groups 8G to 8G+7 (pass b).
  alignas(64) std::uint8_t mid[32 * 4 * 64], col[32 * 4 * 64];
  const __m512i transpose = _mm512_set1_epi64(0x0102040810204080ll);
  const __m512i g0 = LoadIndex(kGroup[0].at), g1 = LoadIndex(kGroup[1].at);
  const __m512i g2 = LoadIndex(kGroup[2].at), g3 = LoadIndex(kGroup[3].at);
  for (std::size_t g = 0; g < 32; ++g) {
    const std::uint8_t* p = in + g * 8 * inStride;
    const __m512i z0 = Rows(p, inStride), z1 = Rows(p + 2 * inStride, inStride);
    const __m512i z2 = Rows(p + 4 * inStride, inStride), z3 = Rows(p + 6 * inStride, inStride);
    std::uint8_t* q = mid + g * 256;
    _mm512_store_si512(q, Column(z0, z1, z2, z3, g0, transpose));
    _mm512_store_si512(q + 64, Column(z0, z1, z2, z3, g1, transpose));
    _mm512_store_si512(q + 128, Column(z0, z1, z2, z3, g2, transpose));
    _mm512_store_si512(q + 192, Column(z0, z1, z2, z3, g3, transpose));
  }
  for (std::size_t m = 0; m < 4; ++m) {
    for (std::size_t G = 0; G < 4; ++G) {
      TransposeLanes(mid + (8 * G * 4 + m) * 64, 4, col + (8 * m * 4 + G) * 64, 4);
    }
  }
  const __m512i n0 = LoadIndex(kRowOut[0].at), n1 = LoadIndex(kRowOut[1].at);
  const __m512i n2 = LoadIndex(kRowOut[2].at), n3 = LoadIndex(kRowOut[3].at);
  for (std::size_t b = 0; b < 32; ++b) {
    const std::uint8_t* p = col + b * 256;
    const __m512i w0 = _mm512_load_si512(p), w1 = _mm512_load_si512(p + 64);
    const __m512i w2 = _mm512_load_si512(p + 128), w3 = _mm512_load_si512(p + 192);
    std::uint8_t* o = out + static_cast<std::ptrdiff_t>(8 * b) * outStride;
    StoreRows(w0, w1, w2, w3, n0, o, outStride);
    StoreRows(w0, w1, w2, w3, n1, o + 2 * outStride, outStride);
    StoreRows(w0, w1, w2, w3, n2, o + 4 * outStride, outStride);
    StoreRows(w0, w1, w2, w3, n3, o + 6 * outStride, outStride);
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
  const unsigned keep = (1u << pad) - 1u;
  const __m512i keeping = _mm512_set1_epi8(static_cast<char>(keep));
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* s = src + (flipRows ? height - 1 - y : y) * n;
    std::uint8_t* o = dst + y * n;
    if (!flipRows && y + 1 < height) {
      // The rows ascend but each is read backwards: the next row is fetched early.
      for (std::size_t at = 0; at < n; at += 64) __builtin_prefetch(s + n + at, 0);
    }
    // The padding bits of the last byte, read before the row's stores: a load from where a
    // masked store has just written waits for it.
    const __m512i old = _mm512_set1_epi8(static_cast<char>(o[n - 1] & keep));
    for (std::size_t i = 0; i < n; i += 64) {
      // Source bytes [n - i - 64, n - i) and those one before, as far as the row has them.
      const std::ptrdiff_t from = static_cast<std::ptrdiff_t>(n - i) - 64;
      const __mmask64 here = from >= 0 ? ~__mmask64{0} : ~__mmask64{0} << -from;
      const __mmask64 before = from >= 1    ? ~__mmask64{0}
                               : from > -63 ? ~__mmask64{0} << (1 - from)
                                            : __mmask64{0};
      const std::uintptr_t at =
          reinterpret_cast<std::uintptr_t>(s) + static_cast<std::uintptr_t>(from);
      const __m512i v = _mm512_maskz_loadu_epi8(here, reinterpret_cast<const void*>(at));
      __m512i bits = _mm512_gf2p8affine_epi64_epi8(v, high, 0);
      if (pad != 0) {
        // Without padding the bytes before add nothing; their load would cross cache lines.
        const __m512i w = _mm512_maskz_loadu_epi8(before, reinterpret_cast<const void*>(at - 1));
        bits = _mm512_xor_si512(bits, _mm512_gf2p8affine_epi64_epi8(w, low, 0));
      }
      __m512i row = _mm512_permutexvar_epi8(reversed, bits);
      const std::size_t count = std::min<std::size_t>(64, n - i);
      if (count < 64 || i + 64 == n) {
        // The row's last byte keeps its padding bits: (row & ~keep) | old.
        const __m512i merged = _mm512_ternarylogic_epi64(row, keeping, old, 0xBA);
        row = _mm512_mask_blend_epi8(__mmask64{1} << (count - 1), row, merged);
      }
      const __mmask64 store = count == 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
      _mm512_mask_storeu_epi8(o + i, store, row);
    }
  }
}

#else  // KEL_GFNI_BUILT

bool GfniBitKernelsBuilt() {
  return false;
}

bool CpuHasGfni() {
  return false;
}

void TurnBitTileGfni(const std::uint8_t*, std::ptrdiff_t, std::uint8_t*, std::ptrdiff_t) {}

void MirrorBitRowsGfni(const std::uint8_t*, std::uint8_t*, std::size_t, std::size_t, bool) {}

#endif  // KEL_GFNI_BUILT

}  // namespace geometry
}  // namespace kel
