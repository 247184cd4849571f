// Mirror kernels of CImageTransform, compiled once per instruction set (SSSE3, SSE4, AVX2,
// NEON, ...; see cmake/Dependencies.cmake) with Highway and chosen at run time.
//
//   MirrorPixels  rows reversed, 1 byte per pixel: whole vectors (bytes reversed in each
//                 16-byte block, then the blocks), in images of up to 4 MiB from both ends of
//                 each row inwards (note 10); 3 bytes per pixel: 16 pixels per step by byte
//                 shuffles, through the caches 32 on AVX2 and AVX3 (note 12), 64 on AVX3_DL
//                 by VBMI byte permutes
//   FlipRows      rows copied whole in reverse order: rows of up to 256 bytes written through the
//                 caches by vectors inline, on AVX3_DL rows of 768 bytes or more by the string
//                 copy (rep movsb), others by memcpy, in pairs from both ends in images of up to
//                 512 KiB
//   MirrorBits    rows reversed, 1 bit per pixel, by whole vectors (note 5), rows of 3 to 31
//                 bytes by one vector a row (note 8), rows of 1 or 2 bytes by the byte table
//                 kReverse (and on the scalar target every row, also by a word's byte swap and
//                 bit reversal, 64 pixels at a time); the half turn of rows without padding as one
//                 reversed stream of the image's bytes (note 6); on CPUs with GFNI, written through
//                 the caches, that stream and the rows of any length by bit-reversing affine
//                 transforms (GfniBitKernels.cpp)
//
// Notes
//  1. Bit kernels compose whole destination bytes. The only byte that can hold padding is the
//     last of a row; it is merged into the destination, keeping its padding bits.
//  2. Destinations of StreamBytes() (32 MiB) or more are written with streaming stores: such
//     an image does not stay in the caches anyway, and bypassing them saves reading every
//     destination line before it is overwritten. Smaller images are written through the
//     caches, where their next user finds them. Streaming stores go to whole cache lines only; the
//     partial lines at the ends of a row are written plainly, since a line written both ways is
//     slow.
//  3. The order of the rows and of the vectors within a row keeps the source reads in one
//     stream, which the hardware prefetcher follows: the half turn reads its source as one
//     descending stream (destination rows and each row from its start), the byte mirror as
//     one ascending stream (each destination row from its end), row copies by source rows as
//     one ascending stream. Reading each row backwards while the rows ascend defeats the
//     prefetcher: the byte mirror ran at 0.4 x memcpy that way on an AMD family 26 CPU, at
//     1.0 after. Written through the caches, its destination rows are then written
//     backwards: it fetches each next destination row itself (1.1 against 1.4 ms for an
//     8-bit 6000 x 4000 image there), except in images of up to kCachedMirror (4 MiB), where
//     that fetch cost more than it saved (note 10). The 1-bit mirror without the half turn still
//     reads its short rows backwards, in ascending order: it fetches its rows ahead itself (note
//     7).
//  4. No kernel allocates, and no load or store leaves the images.
//  5. A 1-bit row of n bytes takes ceil(n / L) vectors of L bytes (the widest the target has,
//     or for rows shorter than that 32 on AVX-512 targets, then 16), the last one ending at the
//     row's end and overlapping the one before (the AVX-512 kernels without GFNI by 32 against 16
//     bytes on AMD family 26: 300 x 777 in 1.87-1.94 against 2.33-2.37 us, 500 x 777 in
//     1.89-1.92 against 2.76-2.82 us). Each vector is
//     its source bytes in reverse order with each byte's bits reversed by two 16-entry nibble
//     tables. With padding, each source byte a and the one before it, b (loaded one byte lower),
//     make the byte t = (a >> pad) | (b << (8 - pad)) of the row shifted by its padding; three
//     16-entry tables give t's bit reversal from three of the four nibbles of a and b
//     (kShiftedReversal), and only then are the bytes' order reversed. By AVX2 on AMD family 26
//     this, with the tables loaded once per image, took 1001 x 777 from 3.9-4.2 to 3.0-3.1 us;
//     before, the source was shifted as big-endian 64-bit words, each word's low bits from a second
//     reversed load 8 bytes lower, and the tables were rebuilt for every row. The last byte keeps
//     its padding bits from a value read before the row's stores (note 1): reading it after them,
//     merged in a vector, waited on those stores; merged after the vector store by a byte store it
//     was slower (3.25 against 3.1 us). A row with padding reads the byte before it, so the image's
//     first row takes bytes for its end. Apart from the fetch of the rows ahead (note 7) there is
//     no other per-row work: 1001 x 777 went from 6.7 to 4.3 us, 512 x 512 from 2.9 to 0.7 us by
//     AVX2 on AMD family 26. What bounds these vectors by AVX2: note 13.
//  6. Without padding the half turn is the whole image's bytes in reverse order, each byte's
//     bits reversed: whole vectors run across the rows, with no per-row work.
//  7. The 1-bit mirror and half turn fetch their source kFetchAhead (4 KiB) ahead of their
//     reads, the rows by whole rows: the hardware prefetcher did not keep up with a stream
//     read downwards, nor with rows each read backwards. By AVX2 on AMD family 26, 6000 x 4000
//     took 62 against 71 us for the half turn and 71 against 114 us for the mirror (which
//     had fetched only its next row), 8192 x 8192 0.20 against 0.32 ms for the mirror.
//  8. Rows shorter than a vector of L bytes (3 to 15 bytes by 16-byte vectors; on AVX2 and
//     AVX-512 targets 16 to 31 bytes with padding by 32-byte vectors) take one load (two with
//     padding) and one store of L bytes a row: the vector that ends at the source row's end,
//     reversed as in note 5, holds the destination row in its first n bytes and is stored whole
//     at the row's start, over the start of the rows after it, which are written later. Only the
//     padding bits of those rows' last bytes must survive such a store: they are read L / n + 1
//     rows ahead into a ring of 64 bytes on the stack, before any store reaches them. Rows whose
//     loads would start before the source or whose store would end past the destination go by
//     bytes. These rows are written through the caches at every size: their vectors hold no
//     whole cache lines. Rows of 16 to 31 bytes without padding keep two 16-byte vectors (by AVX2
//     on AMD family 26, 200 x 777 took 1.30-1.31 us by one 32-byte vector, 1.11-1.12 by two),
//     rows of 1 or 2 bytes the bytes (1 x 777: 1.9-2.0 us by bytes, 2.8-2.9 by vectors that still
//     fetched ahead). These rows do not fetch ahead (note 7): without it, by AVX2 on AMD family 26,
//     130 x 777 took 1.41-1.43 against 1.65-1.69 us, 130 x 3000000 6.6-6.8 against 8.1-8.4 ms, 33 x
//     3000000 6.4 against 7.2-7.8 ms. VerticalFlip / Rotate180 against two 16-byte vectors or
//     bytes before, medians of 5 runs there: 64 x 777 0.87 against 4.03 us (Rotate180 is one
//     stream, note 6), 100 x 777 1.37 / 1.54 against 4.91 / 4.97 us, 120 x 777 0.90 against 5.41
//     us, 130 x 777 1.42 / 1.78 against 1.98 / 2.08 us.
//  9. Written through the caches, 8-bit rows of images of up to kCachedMirror bytes and all
//     24-bit rows end with one whole vector (16 pixels at 24 bits) that ends at the row's end and
//     overlaps the one before, rewriting some bytes with the same values, in place of 16-byte
//     pieces and single bytes or pixels (1001-pixel rows left 9 pixels to a memcpy each).
//  10. In images of up to kCachedMirror bytes, the 8-bit mirror takes each row from both ends
//     inwards, two vectors from each end a step, all four loaded before their stores, and then
//     one or two vectors over the middle (ForEachFromBothEnds), and fetches no destination row
//     (note 3). Why it pays was not pinned down (this machine has no PMU): in a timing program
//     a row's loads made in groups before their stores beat loads alternating with stores
//     also with source and destination rows at different offsets from a page, so it is not
//     only 4 KiB aliasing. By AVX3_DL on AMD family 26, alternating with the kernels before in one
//     process (medians of 15 rounds; the ratio is the new speed over the old): 512 x 512 1.35 (0.72
//     to 0.97 x memcpy), 1001 x 777 1.02-1.32 (0.53-0.68 to 0.69; the more the machine was loaded,
//     the more it gained); AVX2 512 x 512 1.03-1.34, 1001 x 777 1.10. From both ends the 24-bit
//     rows were slower (0.87-0.91), as were larger images (6000 x 4000: 0.75; 2000 x 1000
//     Rotate180 0.90), so those keep the order of note 3. Without the fetch of note 3, 24-bit
//     1001 x 777 VerticalFlip ran 1.08-1.19 x faster; 2000 x 2000 at 24 bits (12 MB) lost 5 %.
//  11. 16 pixels of 3 bytes take 7 byte lookups: the first and last output vectors draw on two
//     input vectors each (checked at compile time), where all three took 9. By AVX2 on AMD
//     family 26 (alternating in one process, medians of 11 rounds): 1001 x 777 1.10 (VerticalFlip)
//     and 1.12 (Rotate180) x faster, 512 x 512 1.09.
//  12. AVX2 and AVX3 (without VBMI) take 32 pixels a step, written through the caches, by 8
//     lookups within the 16-byte lanes of 32-byte vectors (kMirror24Lanes) where two steps of
//     16 pixels take 14 lookups of 16 bytes: the inputs are loads of one 16-byte piece into both
//     lanes, which need no shuffle, two of them blended, and one plain load. By AVX2 on AMD
//     family 26, alternating with the 16-pixel steps of note 11 in one process (medians of 11
//     rounds, the machine loaded): 1001 x 777 1.21-1.33 x faster, 512 x 512 1.13-1.49; AVX3
//     1.12-1.43. Against the kernels before notes 9-12: AVX2 1.40-1.64, AVX3 1.29-1.54.
//  13. What bounds the 1-bit vectors of note 5 by AVX2 is the count of vector operations, not
//     the shuffles among them. On AMD family 26 (about 2.6 GHz), each alone in 6 independent
//     chains: byte shuffles, 16-bit shifts, 16-bit multiplies and vpermq 2 a cycle, logic about
//     2.5; mixed, 12 shuffles and shifts 2.5 a cycle, shuffles and multiplies the same, shuffles
//     and logic 3, shuffles and vpermq 2: so about 3 vector operations a cycle of any kind. A
//     padded vector takes 12 (five to make the indices, three lookups, two ors, the byte
//     reversal's shuffle and vpermq), an unpadded one 8. A timing program of the mirror's loop
//     (rows of 126 bytes, padding 7, 777 rows in L2; medians of 25 rounds, best of 15): memcpy
//     1.2-1.3 us, the two loads and one store a vector alone 2.3-2.8, one load and one store a
//     vector 1.9-2.2, without the three lookups 4.2-5.1, the whole 6.3-8.1 us; 100 rows (in L1)
//     0.35 against 0.83-0.94 us. Tried there, same runs, and dropped: the blocks' order reversed
//     by the loads (a 16-byte load, the other half inserted from memory) in place of vpermq,
//     within 2 % (the insert is an operation too; 64-byte rows 3-5 % faster, within the
//     spread); the shifts by 16-bit multiplies (off the shuffle units) 4-10 % slower; the padding
//     shift by 16-bit shifts and a select, then two lookups, 4-5 % slower; a row's last two
//     vectors both loaded before their stores, 8 % faster there at 126-byte rows and 10-13 %
//     slower at 64-byte rows, and by bench_geometry --kernels=AVX2 (8 alternating runs)
//     1001 x 777 4.04 against 3.97 us, 512 x 512 VerticalFlip 1.08 against 0.92 us.

#include <atomic>
#include <cstring>

#include "imaging/TransformKernels.h"

#include "imaging/GfniBitKernels.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/MirrorKernels.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "imaging/TransformKernels-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kel {
namespace geometry {
namespace HWY_NAMESPACE {

// ------------------------------------------------------------------ MirrorPixels

// Shuffle tables for 16 pixels of 3 bytes (three vectors): output vector k takes from input
// vector m the bytes kMirror24.from[k][m] (0x80: none).
struct Mirror24Tables {
  uint8_t from[3][3][16];
};

constexpr Mirror24Tables MakeMirror24Tables() {
  Mirror24Tables t{};
  for (unsigned k = 0; k < 3; ++k) {
    for (unsigned i = 0; i < 16; ++i) {
      const unsigned out = 16 * k + i;
      const unsigned in = 3 * (15 - out / 3) + out % 3;
      for (unsigned m = 0; m < 3; ++m) t.from[k][m][i] = in / 16 == m ? in % 16 : 0x80;
    }
  }
  return t;
}

constexpr Mirror24Tables kMirror24 = MakeMirror24Tables();

constexpr bool TakesNone(const uint8_t (&from)[16]) {
  for (const uint8_t i : from) {
    if (i != 0x80) return false;
  }
  return true;
}

// Output vector 0 takes nothing from input vector 0, output vector 2 nothing from input vector 2,
// so that MirrorRow24 makes them from two lookups each (note 11).
static_assert(TakesNone(kMirror24.from[0][0]) && TakesNone(kMirror24.from[2][2]),
              "outer output vectors draw on two input vectors");

#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
// 32 pixels of 3 bytes by lookups within the 16-byte lanes of 32-byte vectors (note 12). The
// 96 bytes are pieces 0-5 of 16 bytes; output vector j holds destination pieces 2j and 2j + 1
// in its lanes, the OR of lookups in the inputs kLanes.of[n] = {j, piece in the low lane,
// piece in the high lane}: [2|3] (a plain load), [4|4], [5|5] (loads of one piece into both
// lanes) for vector 0; [3|1], [4|2] (two such loads blended) for vector 1; [0|0], [1|1], [2|3]
// for vector 2.
struct Mirror24Lanes {
  unsigned of[8][3];
};

constexpr Mirror24Lanes kLanes = {
    {{0, 2, 3}, {0, 4, 4}, {0, 5, 5}, {1, 3, 1}, {1, 4, 2}, {2, 0, 0}, {2, 1, 1}, {2, 2, 3}}};

// Lookup tables for the inputs above: input n gives output byte i of its vector's 32 the byte
// from[n][i] of its lane (0x80: none). An output byte comes from the first input that holds it.
struct Mirror24Lookups {
  uint8_t from[8][32];
};

constexpr Mirror24Lookups MakeMirror24Lookups() {
  Mirror24Lookups t{};
  for (unsigned n = 0; n < 8; ++n) {
    const unsigned j = kLanes.of[n][0];
    for (unsigned i = 0; i < 32; ++i) {
      const unsigned lane = i / 16, out = 32 * j + i;
      const unsigned in = 3 * (31 - out / 3) + out % 3;
      bool first = kLanes.of[n][1 + lane] == in / 16;
      for (unsigned m = 0; m < n; ++m) {
        if (kLanes.of[m][0] == j && kLanes.of[m][1 + lane] == in / 16) first = false;
      }
      t.from[n][i] = first ? static_cast<uint8_t>(in % 16) : 0x80;
    }
  }
  return t;
}

constexpr Mirror24Lookups kMirror24Lanes = MakeMirror24Lookups();

// True when every byte of the three output vectors comes from one of their inputs.
constexpr bool CoversEveryByte(const Mirror24Lookups& t) {
  for (unsigned j = 0; j < 3; ++j) {
    for (unsigned i = 0; i < 32; ++i) {
      bool covered = false;
      for (unsigned n = 0; n < 8; ++n) covered |= kLanes.of[n][0] == j && t.from[n][i] != 0x80;
      if (!covered) return false;
    }
  }
  return true;
}
static_assert(CoversEveryByte(kMirror24Lanes), "every output byte has an input");
#endif

#if HWY_TARGET == HWY_AVX3_DL
// Byte permutes for 64 pixels of 3 bytes (three 64-byte vectors in0..in2), by VBMI's
// two-vector byte permute: output vector 0 takes its bytes from in1 and in2 (index bit 6
// picks the second), vector 2 from in0 and in1, vector 1 from in0 and in1 and then, where
// fromIn2 has its bit, from in2.
struct Mirror24Wide {
  uint8_t index[3][64];
  uint8_t in2Index[64];
  uint64_t fromIn2;
};

constexpr Mirror24Wide MakeMirror24Wide() {
  Mirror24Wide t{};
  for (unsigned v = 0; v < 3; ++v) {
    for (unsigned i = 0; i < 64; ++i) {
      const unsigned out = 64 * v + i;
      const unsigned in = 3 * (63 - out / 3) + out % 3;
      const unsigned first = v == 0 ? 1 : 0;  // the vector that index bit 6 clear picks
      const unsigned m = in / 64;
      if (v == 1 && m == 2) {
        t.in2Index[i] = static_cast<uint8_t>(in % 64);
        t.fromIn2 |= uint64_t{1} << i;
      } else {
        t.index[v][i] = static_cast<uint8_t>((m == first ? 0 : 64) + in % 64);
      }
    }
  }
  return t;
}

constexpr Mirror24Wide kMirror24Wide = MakeMirror24Wide();
#endif

// Calls put(v) for v = 0 ... count - 1: descending when kSourceUp, so that the source is read
// upwards while the destination row is written from its end.
template <bool kSourceUp, class Put>
HWY_INLINE void ForEachVector(size_t count, const Put& put) {
  if (kSourceUp) {
    for (size_t v = count; v-- > 0;) put(v);
  } else {
    for (size_t v = 0; v < count; ++v) put(v);
  }
}

// For the units [lo, n - lo) of a row of n units, n >= unit: calls put(a) for the vectors of
// `unit` units at a, in pairs from both ends inwards, then for one or two vectors over what is
// left in the middle, which may overlap vectors already stored (note 10).
template <class Put>
HWY_INLINE void ForEachFromBothEnds(size_t n, size_t lo, size_t unit, const Put& put) {
  for (; n - 2 * lo >= 2 * unit; lo += unit) put(lo), put(n - unit - lo);
  const size_t rest = n - 2 * lo;
  if (rest > unit) {
    put(lo), put(n - unit - lo);
  } else if (rest > 0) {
    put((n - unit) / 2);
  }
}

// Whole vectors (up to 64 bytes), bytes reversed within each 16-byte block and then the
// blocks' order. In kCached images, rows of a vector or more: the mirror's from both ends
// inwards (note 10), the half turn's ending with a vector that overlaps the one before (note
// 9). Other rows take 16 bytes at a time after the vectors, then single bytes.
template <bool kStream, bool kSourceUp, bool kCached>
void MirrorRow8(const uint8_t* HWY_RESTRICT s, uint8_t* HWY_RESTRICT o, size_t width) {
  size_t k = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<uint8_t> d;
  const D8 d16;
  const size_t L = hn::Lanes(d);
  alignas(16) static constexpr uint8_t kReversed[16] = {15, 14, 13, 12, 11, 10, 9, 8,
                                                        7,  6,  5,  4,  3,  2,  1, 0};
  const auto reversed = hn::LoadDup128(d, kReversed);
  const V8 reversed16 = hn::Load(d16, kReversed);
  if (!kStream && kCached && width >= L) {
    // Destination bytes [at, at + L) from the source vector `in` loaded at s + width - L - at.
    const auto store = [&](hn::Vec<decltype(d)> in, size_t at) KEL_LAMBDA_INLINE {
      hn::StoreU(hn::ReverseBlocks(d, hn::TableLookupBytes(in, reversed)), d, o + at);
    };
    const auto put = [&](size_t at)
                         KEL_LAMBDA_INLINE { store(hn::LoadU(d, s + width - L - at), at); };
    if (kSourceUp) {
      // Two vectors from each end a step, all four loaded before their stores.
      size_t lo = 0;
      for (; width - 2 * lo >= 4 * L; lo += 2 * L) {
        const auto a = hn::LoadU(d, s + width - L - lo), b = hn::LoadU(d, s + width - 2 * L - lo);
        const auto c = hn::LoadU(d, s + lo), e = hn::LoadU(d, s + lo + L);
        store(a, lo), store(b, lo + L), store(c, width - L - lo), store(e, width - 2 * L - lo);
      }
      ForEachFromBothEnds(width, lo, L, put);
    } else {
      ForEachVector<false>(width / L, [&](size_t v) KEL_LAMBDA_INLINE { put(L * v); });
      put(width - L);
    }
    return;
  }
  if (kStream) {
    // Streamed vectors start on a multiple of their size.
    const size_t head = std::min(width, (L - reinterpret_cast<uintptr_t>(o) % L) % L);
    for (; k < head; ++k) o[k] = s[width - 1 - k];
  }
  const size_t vectors = (width - k) / L;
  const Lines lines = WholeLines(o + k, o + k + L * vectors + (width - k - L * vectors) / 16 * 16);
  const auto put = [&](size_t at) KEL_LAMBDA_INLINE {
    const auto v = hn::TableLookupBytes(hn::LoadU(d, s + width - L - at), reversed);
    Put<kStream>(d, hn::ReverseBlocks(d, v), o + at, lines);
  };
  ForEachVector<kSourceUp>(vectors, [&](size_t v) KEL_LAMBDA_INLINE { put(k + L * v); });
  k += L * vectors;
  for (; k + 16 <= width; k += 16) {
    Put<kStream>(hn::TableLookupBytes(hn::LoadU(d16, s + width - 16 - k), reversed16), o + k,
                 lines);
  }
#endif
  for (; k < width; ++k) o[k] = s[width - 1 - k];
}

template <bool kStream, bool kSourceUp>
void MirrorRow24(const uint8_t* HWY_RESTRICT s, uint8_t* HWY_RESTRICT o, size_t width) {
  size_t k = 0;
#if HWY_TARGET != HWY_SCALAR
  const D8 d;
  // Named locals, not an array: vectors may not live in arrays (SVE vectors have no size).
  // (from[0][0] and from[2][2] take nothing.)
  const V8 f01 = hn::LoadU(d, kMirror24.from[0][1]), f02 = hn::LoadU(d, kMirror24.from[0][2]);
  const V8 f10 = hn::LoadU(d, kMirror24.from[1][0]), f11 = hn::LoadU(d, kMirror24.from[1][1]);
  const V8 f12 = hn::LoadU(d, kMirror24.from[1][2]), f20 = hn::LoadU(d, kMirror24.from[2][0]);
  const V8 f21 = hn::LoadU(d, kMirror24.from[2][1]);
  const auto lookup = [](V8 in, V8 from)
                          KEL_LAMBDA_INLINE { return hn::TableLookupBytesOr0(in, from); };
  if (kStream) {
    for (const size_t head = std::min(width, PixelsToAlignment<3>(o)); k < head; ++k) {
      std::memcpy(o + 3 * k, s + 3 * (width - 1 - k), 3);
    }
  }
#if HWY_TARGET == HWY_AVX3_DL
  if (!kStream) {
    // 64 pixels a step by byte permutes across vectors (VBMI), for images written through
    // the caches: 0.80 against 0.64 x memcpy for 1001 x 777 on AMD family 26. Streamed,
    // they ran at 13 against 8.4 ms at 8192 x 8192 there, so streamed rows keep 16 pixels.
    const hn::Full512<uint8_t> d64;
    using V64 = hn::Vec512<uint8_t>;
    const V64 i0 = hn::LoadU(d64, kMirror24Wide.index[0]);
    const V64 i1 = hn::LoadU(d64, kMirror24Wide.index[1]);
    const V64 i2 = hn::LoadU(d64, kMirror24Wide.index[2]);
    const V64 i1From2 = hn::LoadU(d64, kMirror24Wide.in2Index);
    const __mmask64 from2 = kMirror24Wide.fromIn2;
    const size_t wide = (width - k) / 64;
    const auto put64 = [&](size_t at) KEL_LAMBDA_INLINE {
      const uint8_t* in = s + 3 * (width - 64 - at);
      const __m512i in0 = hn::LoadU(d64, in).raw, in1 = hn::LoadU(d64, in + 64).raw;
      const __m512i in2 = hn::LoadU(d64, in + 128).raw;
      const V64 out0{_mm512_permutex2var_epi8(in1, i0.raw, in2)};
      const V64 out1{_mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(in0, i1.raw, in1), from2,
                                                  i1From2.raw, in2)};
      const V64 out2{_mm512_permutex2var_epi8(in0, i2.raw, in1)};
      hn::StoreU(out0, d64, o + 3 * at);
      hn::StoreU(out1, d64, o + 3 * at + 64);
      hn::StoreU(out2, d64, o + 3 * at + 128);
    };
    ForEachVector<kSourceUp>(wide, [&](size_t v) KEL_LAMBDA_INLINE { put64(k + 64 * v); });
    k += 64 * wide;
  }
#endif
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
  if (!kStream) {
    // 32 pixels a step (note 12).
    const hn::Full256<uint8_t> d32;
    const auto t0 = hn::LoadU(d32, kMirror24Lanes.from[0]),
               t1 = hn::LoadU(d32, kMirror24Lanes.from[1]);
    const auto t2 = hn::LoadU(d32, kMirror24Lanes.from[2]),
               t3 = hn::LoadU(d32, kMirror24Lanes.from[3]);
    const auto t4 = hn::LoadU(d32, kMirror24Lanes.from[4]),
               t5 = hn::LoadU(d32, kMirror24Lanes.from[5]);
    const auto t6 = hn::LoadU(d32, kMirror24Lanes.from[6]),
               t7 = hn::LoadU(d32, kMirror24Lanes.from[7]);
    const auto put32 = [&](size_t at) KEL_LAMBDA_INLINE {
      const uint8_t* in = s + 3 * (width - 32 - at);
      const auto p0 = hn::LoadDup128(d32, in), p1 = hn::LoadDup128(d32, in + 16);
      const auto p2 = hn::LoadDup128(d32, in + 32), p3 = hn::LoadDup128(d32, in + 48);
      const auto p4 = hn::LoadDup128(d32, in + 64), p5 = hn::LoadDup128(d32, in + 80);
      const auto p23 = hn::LoadU(d32, in + 32);
      const auto p31 = hn::ConcatUpperLower(d32, p1, p3), p42 = hn::ConcatUpperLower(d32, p2, p4);
      using hn::TableLookupBytesOr0;
      hn::StoreU(hn::Or(hn::Or(TableLookupBytesOr0(p23, t0), TableLookupBytesOr0(p4, t1)),
                        TableLookupBytesOr0(p5, t2)),
                 d32, o + 3 * at);
      hn::StoreU(hn::Or(TableLookupBytesOr0(p31, t3), TableLookupBytesOr0(p42, t4)), d32,
                 o + 3 * at + 32);
      hn::StoreU(hn::Or(hn::Or(TableLookupBytesOr0(p0, t5), TableLookupBytesOr0(p1, t6)),
                        TableLookupBytesOr0(p23, t7)),
                 d32, o + 3 * at + 64);
    };
    const size_t wide = (width - k) / 32;
    ForEachVector<kSourceUp>(wide, [&](size_t v) KEL_LAMBDA_INLINE { put32(k + 32 * v); });
    k += 32 * wide;
  }
#endif
  const size_t vectors = (width - k) / 16;
  const Lines lines = WholeLines(o + 3 * k, o + 3 * (k + 16 * vectors));
  const auto put = [&](size_t at) KEL_LAMBDA_INLINE {
    const uint8_t* in = s + 3 * (width - 16 - at);
    const V8 in0 = hn::LoadU(d, in), in1 = hn::LoadU(d, in + 16), in2 = hn::LoadU(d, in + 32);
    Put<kStream>(hn::Or(lookup(in1, f01), lookup(in2, f02)), o + 3 * at, lines);
    Put<kStream>(hn::Or(hn::Or(lookup(in0, f10), lookup(in1, f11)), lookup(in2, f12)),
                 o + 3 * at + 16, lines);
    Put<kStream>(hn::Or(lookup(in0, f20), lookup(in1, f21)), o + 3 * at + 32, lines);
  };
  ForEachVector<kSourceUp>(vectors, [&](size_t v) KEL_LAMBDA_INLINE { put(k + 16 * v); });
  k += 16 * vectors;
  if (!kStream && k < width && width >= 16) {
    // The last pixels by a vector that ends at the row's end (note 9).
    put(width - 16);
    return;
  }
#endif
  for (; k < width; ++k) std::memcpy(o + 3 * k, s + 3 * (width - 1 - k), 3);
}

// Images of up to kCachedMirror bytes, written through the caches, fetch no next destination
// row (note 3) and take their 8-bit rows as in notes 9 and 10.
constexpr size_t kCachedMirror = size_t{4} << 20;

template <bool kStream, bool kCached>
void MirrorRows(const uint8_t* src, uint8_t* dst, size_t width, size_t height, size_t bytesPerPixel,
                bool flipRows) {
  const size_t stride = width * bytesPerPixel;
  // By destination rows (note 3).
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* s = src + (flipRows ? height - 1 - y : y) * stride;
    uint8_t* o = dst + y * stride;
    if (flipRows) {
      if (bytesPerPixel == 1) {
        MirrorRow8<kStream, false, kCached>(s, o, width);
      } else {
        MirrorRow24<kStream, false>(s, o, width);
      }
    } else {
      // Each destination row is written from its end (note 3): through the caches, the next
      // one is fetched early for writing. kCached images: note 10.
      if (!kStream && !kCached && y + 1 < height) {
        for (size_t at = 0; at < stride; at += 64) __builtin_prefetch(o + stride + at, 1);
      }
      if (bytesPerPixel == 1) {
        MirrorRow8<kStream, true, kCached>(s, o, width);
      } else {
        MirrorRow24<kStream, true>(s, o, width);
      }
    }
  }
}

void MirrorPixelsImpl(const uint8_t* src, uint8_t* dst, size_t width, size_t height,
                      size_t bytesPerPixel, bool flipRows, bool stream) {
  if (stream) {
    MirrorRows<true, false>(src, dst, width, height, bytesPerPixel, flipRows);
    hwy::FlushStream();
  } else if (width * height * bytesPerPixel <= kCachedMirror) {
    MirrorRows<false, true>(src, dst, width, height, bytesPerPixel, flipRows);
  } else {
    MirrorRows<false, false>(src, dst, width, height, bytesPerPixel, flipRows);
  }
}

// ------------------------------------------------------------------ FlipRows

#if HWY_TARGET != HWY_SCALAR
// Rows of stride >= Lanes(d) bytes, written through the caches, by vectors inline: a call of
// memcpy for each short row costs more than its copy. The last vector ends at the row's end
// and may overlap the one before; with padding it merges the row's last byte, whose old value
// is read before the row's stores.
template <bool kMerge, class D>
void FlipRowsBy(D d, const uint8_t* HWY_RESTRICT src, uint8_t* HWY_RESTRICT dst, size_t stride,
                size_t height, unsigned keepBits) {
  const size_t L = hn::Lanes(d), last = stride - L;
  const hn::Vec<D> keepLast =
      hn::IfThenElseZero(hn::Eq(hn::Iota(d, 0), hn::Set(d, static_cast<uint8_t>(L - 1))),
                         hn::Set(d, static_cast<uint8_t>((1u << keepBits) - 1u)));
  // By source rows (note 3).
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* s = src + y * stride;
    uint8_t* o = dst + (height - 1 - y) * stride;
    if (!kMerge && last == 0) {
      // A row of one vector on its own: in one build, 1-bit 512 x 512 took 0.55 us through the
      // general steps below against 0.39-0.41 us this way.
      hn::StoreU(hn::LoadU(d, s), d, o);
      continue;
    }
    // The old padding bits: 64-byte vectors take the destination's last vector, shorter ones
    // its last byte (1-bit 1001 x 777 on AMD family 26: 1.15 against 1.26-1.31 us by the byte
    // with 64-byte vectors, 1.21-1.24 against 1.14-1.18 us by the vector with 32-byte ones).
    constexpr bool kWide = hn::MaxLanes(D()) == 64;
    const hn::Vec<D> old = !kMerge ? hn::Zero(d)
                           : kWide ? hn::LoadU(d, o + last)
                                   : hn::Set(d, o[stride - 1]);
    for (size_t i = 0; i < last; i += L) hn::StoreU(hn::LoadU(d, s + i), d, o + i);
    hn::Vec<D> v = hn::LoadU(d, s + last);
    if (kMerge) v = hn::Or(hn::AndNot(keepLast, v), hn::And(keepLast, old));
    hn::StoreU(v, d, o + last);
  }
}

// FlipRowsBy for rows of up to kInlineRow bytes, with the widest vectors that fit; true when
// it took the rows. 1-bit 512 x 512 took 0.44 against 0.75 us on AMD family 26; rows of 1 KiB
// measured no faster than by memcpy there.
constexpr size_t kInlineRow = 256;

HWY_INLINE bool FlipShortRows(const uint8_t* src, uint8_t* dst, size_t stride, size_t height,
                              unsigned keepBits) {
  const hn::ScalableTag<uint8_t> d;
  if (stride > kInlineRow || stride < 16) return false;
  if (stride >= hn::Lanes(d)) {
    if (keepBits != 0) {
      FlipRowsBy<true>(d, src, dst, stride, height, keepBits);
    } else {
      FlipRowsBy<false>(d, src, dst, stride, height, keepBits);
    }
  } else if (keepBits != 0) {
    FlipRowsBy<true>(D8(), src, dst, stride, height, keepBits);
  } else {
    FlipRowsBy<false>(D8(), src, dst, stride, height, keepBits);
  }
  return true;
}
#endif

// Images of up to kPairedRows bytes, which stay in the L2 cache with their destination, take
// their rows in pairs from both ends towards the middle: each pair's two copies run between the
// same two regions of the images. By source rows alone, 8-bit 512 x 512 took 4.7 against 3.5
// us paired on AMD family 26 (glibc memcpy of the whole image 2.7 us); larger images lost by
// pairs (8-bit 6000 x 4000: 1.57 against 1.40 ms).
constexpr size_t kPairedRows = size_t{512} << 10;

#if HWY_TARGET == HWY_AVX3_DL
// Rows of kStringRow bytes or more, up to where memcpy takes the string copy itself (about 2
// KiB), are copied by it: on AMD family 26, 8-bit 1001 x 777 by source rows took 12.5-14.4
// against 14.3-15.8 us by memcpy's vector loop (rows of 640 bytes: no gain; 512: 5.4 against
// 3.8 us). Only CPUs of this target are known to copy short strings fast.
constexpr size_t kStringRow = 768;

#if defined(__SANITIZE_ADDRESS__)
#define KEL_CHECKED_STRING_COPY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEL_CHECKED_STRING_COPY 1
#endif
#endif

// AddressSanitizer cannot see into the string instruction, so its builds copy the same bytes by
// memcpy, which it checks.
HWY_INLINE void CopyString(const uint8_t* s, uint8_t* o, size_t n) {
#ifdef KEL_CHECKED_STRING_COPY
  std::memcpy(o, s, n);
#else
  asm volatile("rep movsb" : "+D"(o), "+S"(s), "+c"(n) : : "memory");
#endif
}
#endif

template <bool kStream>
void FlipRowOrder(const uint8_t* src, uint8_t* dst, size_t stride, size_t height,
                  unsigned keepBits) {
#if HWY_TARGET != HWY_SCALAR
  if (!kStream && FlipShortRows(src, dst, stride, height, keepBits)) return;
#endif
  // With padding bits, the last byte of a row is merged (note 1).
  const size_t whole = keepBits != 0 ? stride - 1 : stride;
#if HWY_TARGET == HWY_AVX3_DL
  if (!kStream && whole >= kStringRow) {
    // By source rows (note 3).
    for (size_t y = 0; y < height; ++y) {
      const uint8_t* s = src + y * stride;
      uint8_t* o = dst + (height - 1 - y) * stride;
      CopyString(s, o, whole);
      if (keepBits != 0) MergeLastByte(o + whole, s[whole], keepBits);
    }
    return;
  }
#endif
  if (!kStream && stride * height <= kPairedRows) {
    for (size_t y = 0; y < height / 2; ++y) {
      const size_t z = height - 1 - y;
      CopyBytes<false>(src + y * stride, dst + z * stride, whole);
      CopyBytes<false>(src + z * stride, dst + y * stride, whole);
      if (keepBits != 0) {
        MergeLastByte(dst + z * stride + whole, src[y * stride + whole], keepBits);
        MergeLastByte(dst + y * stride + whole, src[z * stride + whole], keepBits);
      }
    }
    if (height % 2 != 0) {
      const size_t y = height / 2;
      CopyBytes<false>(src + y * stride, dst + y * stride, whole);
      if (keepBits != 0) MergeLastByte(dst + y * stride + whole, src[y * stride + whole], keepBits);
    }
    return;
  }
  // By source rows (note 3).
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* s = src + y * stride;
    uint8_t* o = dst + (height - 1 - y) * stride;
    CopyBytes<kStream>(s, o, whole);
    if (keepBits != 0) MergeLastByte(o + whole, s[whole], keepBits);
  }
}

void FlipRowsImpl(const uint8_t* src, uint8_t* dst, size_t stride, size_t height, unsigned keepBits,
                  bool stream) {
  if (stream) {
    FlipRowOrder<true>(src, dst, stride, height, keepBits);
    hwy::FlushStream();
  } else {
    FlipRowOrder<false>(src, dst, stride, height, keepBits);
  }
}

// ------------------------------------------------------------------ MirrorBits

// Destination pixel k is source pixel width-1-k. With R[i] the bit reversal of source byte
// n-1-i (n bytes a row, pad padding bits), destination byte i is R[i] << pad combined with
// the top pad bits of R[i+1]; source padding is shifted out of the row.
// One destination byte: (R[i] << pad) | (R[i+1] >> (8 - pad)), as a byte table lookup.
HWY_INLINE uint8_t MirroredByte(const uint8_t* s, size_t n, size_t i, unsigned pad) {
  const unsigned high = kReverse.of[s[n - 1 - i]], low = kReverse.of[s[n - 2 - i]];
  return static_cast<uint8_t>((high << pad) | (low >> (8 - pad)));
}

// Destination bytes [i, end) of a row of n bytes, end < n (never the last byte, note 1):
// eight at a time by a word's byte swap and bit reversal, then one at a time. Returns end.
HWY_INLINE size_t MirrorBitBytes(const uint8_t* HWY_RESTRICT s, uint8_t* HWY_RESTRICT o, size_t n,
                                 unsigned pad, size_t i, size_t end) {
  for (; i + 8 <= end; i += 8) {
    uint64_t word = ReverseBitsInBytes(LoadLE64(s + n - 8 - i));
    if (pad != 0) word = (word << pad) | (kReverse.of[s[n - 9 - i]] >> (8 - pad));
    StoreBE64(word, o + i);
  }
  for (; i < end; ++i) o[i] = MirroredByte(s, n, i, pad);
  return end;
}

// A row of n bytes by MirrorBitBytes, its last byte merged (note 1).
HWY_INLINE void MirrorBitRowBytes(const uint8_t* HWY_RESTRICT s, uint8_t* HWY_RESTRICT o, size_t n,
                                  unsigned pad, size_t i) {
  MirrorBitBytes(s, o, n, pad, i, n - 1);
  MergeLastByte(o + n - 1, kReverse.of[s[0]] << pad, pad);
}

// How far ahead of its reads the 1-bit mirror and half turn fetch their source (note 7).
constexpr size_t kFetchAhead = 4096;

#if HWY_TARGET != HWY_SCALAR
// Nibble tables of the vector bit kernels. The kernels load them once per image, outside their
// row loops: loaded where each vector was made, the compiler rebuilt them for every row, with
// up to three lane-crossing broadcasts for each vector after the row's main loop. Vectors may
// not be class members or in arrays (SVE vectors have no size), so the tables are bytes and
// the vectors named locals.
alignas(16) constexpr uint8_t kLowToHigh[16] = {0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0,
                                                0x10, 0x90, 0x50, 0xD0, 0x30, 0xB0, 0x70, 0xF0};
alignas(16) constexpr uint8_t kHighToLow[16] = {0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE,
                                                0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF};
alignas(16) constexpr uint8_t kReversedBytes[16] = {15, 14, 13, 12, 11, 10, 9, 8,
                                                    7,  6,  5,  4,  3,  2,  1, 0};

// For rows with pad padding bits (note 5): for a source byte a and the byte b before it, with
// t = (a >> pad) | (b << (8 - pad)), the bit reversal of t is of[pad][0][a & 15] |
// of[pad][1][a >> 4] | of[pad][2][b & 15] | of[pad][3][b >> 4]. Table 3 is zero for pad <= 4,
// table 0 for pad >= 4, so three lookups make each byte.
struct ShiftedReversal {
  uint8_t of[8][4][16];
};

constexpr ShiftedReversal MakeShiftedReversal() {
  ShiftedReversal t{};
  for (unsigned pad = 1; pad < 8; ++pad) {
    for (unsigned v = 0; v < 16; ++v) {
      const unsigned r = kReverse.of[v] >> 4;  // v's 4 bits reversed
      t.of[pad][0][v] = static_cast<uint8_t>((r << (4 + pad)) & 0xFF);
      t.of[pad][1][v] = static_cast<uint8_t>((r << pad) & 0xFF);
      t.of[pad][2][v] = static_cast<uint8_t>((r << 4) >> (8 - pad));
      t.of[pad][3][v] = static_cast<uint8_t>(r >> (8 - pad));
    }
  }
  return t;
}

constexpr ShiftedReversal kShiftedReversal = MakeShiftedReversal();

// How a row's bits move (note 5): kNone without padding; kLow for 1-3 padding bits, from the
// low nibble of the byte before and both of the byte itself; kHigh for 4-7, from both nibbles
// of the byte before and the high one of the byte itself.
enum class BitShift { kNone, kLow, kHigh };

// The L bytes at p in reverse order, `reversed` holding kReversedBytes: by a shuffle within
// 16-byte blocks and then the blocks' order. With kBlockLoads on AVX2 the two blocks are loaded
// into each other's place instead (two broadcasts and a blend, no lane-crossing permute), which
// the half turn takes: 512 x 512 in 0.69 against 0.78 us on AMD family 26. The mirror does not:
// its loads of 16 bytes meet the row's stores of 32 at the same offsets from a page in the
// middle of each row, and it ran at 0.12 against 0.08 ms for 6000 x 4000 that way.
template <bool kBlockLoads, class D>
HWY_INLINE hn::Vec<D> LoadReversed(D d, const uint8_t* p, hn::Vec<D> reversed) {
#if HWY_TARGET == HWY_AVX2
  if constexpr (kBlockLoads && hn::MaxLanes(d) == 32) {
    const __m256i high =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    const __m256i low =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const hn::Vec<D> swapped{_mm256_blend_epi32(high, low, 0xF0)};
    return hn::TableLookupBytes(swapped, reversed);
  }
#endif
  return hn::ReverseBlocks(d, hn::TableLookupBytes(hn::LoadU(d, p), reversed));
}

// One row of n >= L bytes by whole vectors of bits(p) (note 5): one at 0, then at first + k L
// (first 0, or for streamed rows the first offset aligned to L), and a last one at n - L, which
// may overlap the one before and holds the row's last byte, merged with the old value's padding
// bits by keepLast (those bits set in its last lane). With padding the vectors read the byte
// before the row: it must not be the image's first.
template <bool kStream, bool kShift, class D, class Bits>
HWY_INLINE void MirrorBitRowVectors(D d, const Bits& bits, const uint8_t* HWY_RESTRICT s,
                                    uint8_t* HWY_RESTRICT o, size_t n, hn::Vec<D> keepLast) {
  const size_t L = hn::Lanes(d), last = n - L;
  // The padding bits, read before the row's stores.
  const uint8_t old = kShift ? o[n - 1] : 0;
  const size_t first = kStream ? (L - reinterpret_cast<uintptr_t>(o) % L) % L : 0;
  const size_t middle = last > first ? (last - first + L - 1) / L : 0;
  // Streamed, only whole lines that neither end vector touches (note 2).
  const Lines lines = kStream ? WholeLines(o + L, o + last) : Lines{0, 0};
  const auto at = [&](size_t i) KEL_LAMBDA_INLINE { return bits(s + n - L - i); };
  // A vector at 0 before the aligned ones; none where it would be the last (n == L).
  const bool head = first != 0 && last != 0;
  if (head) Put<kStream>(d, at(0), o, lines);
  // Two vectors' loads before their stores: by one at a time the SSE4 mirror of 6000 x 4000
  // took 0.22 against 0.14 ms on AMD family 26.
  size_t k = 0;
  for (; k + 2 <= middle; k += 2) {
    const size_t i = first + k * L;
    const hn::Vec<D> a = at(i), b = at(i + L);
    Put<kStream>(d, a, o + i, lines);
    Put<kStream>(d, b, o + i + L, lines);
  }
  if (k < middle) Put<kStream>(d, at(first + k * L), o + first + k * L, lines);
  hn::Vec<D> v = bits(s);
  if (kShift) v = hn::Or(hn::AndNot(keepLast, v), hn::And(keepLast, hn::Set(d, old)));
  hn::StoreU(v, d, o + last);
}

// The image's first source row with padding, whose vectors may not read before it: vectors as
// far as their source and the byte before it lie in the row, the rest by bytes.
template <class D, class Bits>
HWY_INLINE void MirrorFirstBitRow(D d, const Bits& bits, const uint8_t* HWY_RESTRICT s,
                                  uint8_t* HWY_RESTRICT o, size_t n, unsigned pad) {
  const size_t L = hn::Lanes(d);
  size_t i = 0;
  for (; i + L + 1 <= n; i += L) hn::StoreU(bits(s + n - L - i), d, o + i);
  MirrorBitRowBytes(s, o, n, pad, i);
}

// Rows of n < L = Lanes(d) bytes, one vector a row (note 8): bits(s + n - L) holds destination
// row y in its first n lanes, the rest from the rows before its source row, and it is stored
// whole, over the start of the rows after it, which are written later. The padding bits of each
// row's last byte are read L / n + 1 rows ahead into `old`, before any store reaches them.
// Rows whose loads would start before the source or whose store would end after the destination
// go by bytes.
template <bool kPad, bool kFlip, class D, class Bits>
HWY_INLINE void MirrorShortBitRows(D d, const Bits& bits, const uint8_t* src, uint8_t* dst,
                                   size_t n, size_t height, unsigned pad) {
  const size_t L = hn::Lanes(d), total = n * height, ringMask = 63;
  const uint8_t keep = static_cast<uint8_t>((1u << pad) - 1u);
  const hn::Vec<D> keepLast = hn::IfThenElseZero(
      hn::Eq(hn::Iota(d, 0), hn::Set(d, static_cast<uint8_t>(n - 1))), hn::Set(d, keep));
  uint8_t old[64];
  const size_t early = L / n + 1;
  if (kPad) {
    for (size_t q = 0; q < std::min(early, height); ++q) old[q] = dst[q * n + n - 1];
  }
  for (size_t y = 0; y < height; ++y) {
    const size_t row = kFlip ? height - 1 - y : y;
    const uint8_t* s = src + row * n;
    uint8_t* o = dst + y * n;
    if (kPad && y + early < height) old[(y + early) & ringMask] = dst[(y + early) * n + n - 1];
    if (row * n + n >= L + (kPad ? 1 : 0) && y * n + L <= total) {
      hn::Vec<D> v = bits(s + n - L);
      if (kPad)
        v = hn::Or(hn::AndNot(keepLast, v), hn::And(keepLast, hn::Set(d, old[y & ringMask])));
      hn::StoreU(v, d, o);
    } else {
      MirrorBitBytes(s, o, n, pad, 0, n - 1);
      const uint8_t last = static_cast<uint8_t>(kReverse.of[s[0]] << pad);
      o[n - 1] = kPad ? static_cast<uint8_t>((last & ~keep) | (old[y & ringMask] & keep)) : last;
    }
  }
}

// Every row of n >= Lanes(d) bytes by MirrorBitRowVectors, by destination rows (note 3), with
// the source rows kFetchAhead ahead fetched early (note 7); shorter rows by MirrorShortBitRows. The
// tables are loaded here, once.
template <bool kStream, BitShift kShift, bool kFlip, class D>
void MirrorBitRowsBy(D d, const uint8_t* src, uint8_t* dst, size_t n, size_t height, unsigned pad) {
  const hn::Vec<D> keepLast =
      hn::IfThenElseZero(hn::Eq(hn::Iota(d, 0), hn::Set(d, static_cast<uint8_t>(hn::Lanes(d) - 1))),
                         hn::Set(d, static_cast<uint8_t>((1u << pad) - 1u)));
  const hn::Vec<D> reversed = hn::LoadDup128(d, kReversedBytes);
  const hn::Vec<D> nibble = hn::Set(d, 0x0F);
  // kNone: the two tables of a byte's bit reversal; otherwise the three shift tables in use.
  const auto& shifted = kShiftedReversal.of[pad];
  const uint8_t* const first = kShift == BitShift::kNone  ? kLowToHigh
                               : kShift == BitShift::kLow ? shifted[0]
                                                          : shifted[1];
  const uint8_t* const second = kShift == BitShift::kNone  ? kHighToLow
                                : kShift == BitShift::kLow ? shifted[1]
                                                           : shifted[2];
  const uint8_t* const third = kShift == BitShift::kHigh ? shifted[3] : shifted[2];
  const hn::Vec<D> t1 = hn::LoadDup128(d, first), t2 = hn::LoadDup128(d, second);
  const hn::Vec<D> t3 = hn::LoadDup128(d, kShift == BitShift::kNone ? kLowToHigh : third);
  const auto bits = [&](const uint8_t* p) KEL_LAMBDA_INLINE {
    if (kShift == BitShift::kNone) {
      const hn::Vec<D> v = LoadReversed<kFlip>(d, p, reversed);
      return hn::Or(hn::TableLookupBytes(t1, hn::And(v, nibble)),
                    hn::TableLookupBytes(t2, hn::ShiftRight<4>(v)));
    }
    // In source order from the byte and the one before it, then reversed.
    const hn::Vec<D> a = hn::LoadU(d, p), b = hn::LoadU(d, p - 1);
    const hn::Vec<D> v = kShift == BitShift::kLow
                             ? hn::Or(hn::Or(hn::TableLookupBytes(t1, hn::And(a, nibble)),
                                             hn::TableLookupBytes(t2, hn::ShiftRight<4>(a))),
                                      hn::TableLookupBytes(t3, hn::And(b, nibble)))
                             : hn::Or(hn::Or(hn::TableLookupBytes(t1, hn::ShiftRight<4>(a)),
                                             hn::TableLookupBytes(t2, hn::And(b, nibble))),
                                      hn::TableLookupBytes(t3, hn::ShiftRight<4>(b)));
    return hn::ReverseBlocks(d, hn::TableLookupBytes(v, reversed));
  };
  constexpr bool kPad = kShift != BitShift::kNone;
  if (n < hn::Lanes(d)) {
    MirrorShortBitRows<kPad, kFlip>(d, bits, src, dst, n, height, pad);
    return;
  }
  const size_t ahead = (kFetchAhead + n - 1) / n;
  for (size_t y = 0; y < height; ++y) {
    const size_t row = kFlip ? height - 1 - y : y;
    const uint8_t* s = src + row * n;
    uint8_t* o = dst + y * n;
    if (y + ahead < height) {
      const uint8_t* next = kFlip ? s - ahead * n : s + ahead * n;
      for (size_t at = 0; at < n; at += 64) __builtin_prefetch(next + at, 0);
    }
    if (kPad && s == src) {
      MirrorFirstBitRow(d, bits, s, o, n, pad);
    } else {
      MirrorBitRowVectors<kStream, kPad>(d, bits, s, o, n, keepLast);
    }
  }
}

template <bool kStream, BitShift kShift, class D>
void MirrorBitRowsAs(D d, const uint8_t* src, uint8_t* dst, size_t n, size_t height, unsigned pad,
                     bool flipRows) {
  if (flipRows) {
    MirrorBitRowsBy<kStream, kShift, true>(d, src, dst, n, height, pad);
  } else {
    MirrorBitRowsBy<kStream, kShift, false>(d, src, dst, n, height, pad);
  }
}

template <bool kStream, class D>
void MirrorBitRowsIn(D d, const uint8_t* src, uint8_t* dst, size_t n, size_t height, unsigned pad,
                     bool flipRows) {
  if (pad == 0) {
    MirrorBitRowsAs<kStream, BitShift::kNone>(d, src, dst, n, height, pad, flipRows);
  } else if (pad < 4) {
    MirrorBitRowsAs<kStream, BitShift::kLow>(d, src, dst, n, height, pad, flipRows);
  } else {
    MirrorBitRowsAs<kStream, BitShift::kHigh>(d, src, dst, n, height, pad, flipRows);
  }
}

// The half turn of rows without padding (note 6): the image's bytes in reverse order, each
// byte's bits reversed, by whole vectors across the rows; a last vector at the image's end
// overlaps the one before. Streamed, the bytes before the first whole cache line go one by
// one.
template <bool kStream>
void ReverseBitStream(const uint8_t* HWY_RESTRICT s, uint8_t* HWY_RESTRICT o, size_t total) {
  const hn::ScalableTag<uint8_t> d;
  const size_t L = hn::Lanes(d);
  size_t p = 0;
  if (kStream) {
    const size_t head = std::min(total, (64 - reinterpret_cast<uintptr_t>(o) % 64) % 64);
    for (; p < head; ++p) o[p] = kReverse.of[s[total - 1 - p]];
  }
  if (total - p < L) {
    for (; p < total; ++p) o[p] = kReverse.of[s[total - 1 - p]];
    return;
  }
  const hn::Vec<decltype(d)> reversed = hn::LoadDup128(d, kReversedBytes);
  const hn::Vec<decltype(d)> nibble = hn::Set(d, 0x0F);
  const hn::Vec<decltype(d)> lowToHigh = hn::LoadDup128(d, kLowToHigh);
  const hn::Vec<decltype(d)> highToLow = hn::LoadDup128(d, kHighToLow);
  const auto bits = [&](const uint8_t* from) KEL_LAMBDA_INLINE {
    const hn::Vec<decltype(d)> v = LoadReversed<true>(d, from, reversed);
    return hn::Or(hn::TableLookupBytes(lowToHigh, hn::And(v, nibble)),
                  hn::TableLookupBytes(highToLow, hn::ShiftRight<4>(v)));
  };
  const Lines lines = kStream ? WholeLines(o + p, o + total - L) : Lines{0, 0};
  for (; p + 2 * L <= total; p += 2 * L) {
    if (p + kFetchAhead < total) __builtin_prefetch(s + total - kFetchAhead - p, 0);
    const auto a = bits(s + total - L - p);
    const auto b = bits(s + total - 2 * L - p);
    Put<kStream>(d, a, o + p, lines);
    Put<kStream>(d, b, o + p + L, lines);
  }
  if (p + L <= total) {
    Put<kStream>(d, bits(s + total - L - p), o + p, lines);
    p += L;
  }
  if (p < total) hn::StoreU(bits(s), d, o + total - L);
}
#endif

template <bool kStream>
void MirrorBitRows(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool flipRows) {
  const size_t n = (width + 7) / 8;
  const unsigned pad = static_cast<unsigned>(8 * n - width);
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<uint8_t> d;
  if (flipRows && pad == 0) {
    ReverseBitStream<kStream>(src, dst, n * height);
    return;
  }
  if (n >= hn::Lanes(d)) {
    MirrorBitRowsIn<kStream>(d, src, dst, n, height, pad, flipRows);
    return;
  }
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
  if (n >= 32) {
    MirrorBitRowsIn<kStream>(hn::Full256<uint8_t>(), src, dst, n, height, pad, flipRows);
    return;
  }
#endif
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
  // Rows of 16 to 31 bytes with padding, one 32-byte vector a row (note 8).
  if (n >= 16 && pad != 0) {
    MirrorBitRowsIn<kStream>(hn::Full256<uint8_t>(), src, dst, n, height, pad, flipRows);
    return;
  }
#endif
  // Rows of 16 to 31 bytes by two 16-byte vectors, of 3 to 15 bytes by one (note 8).
  if (n >= 3) {
    MirrorBitRowsIn<kStream>(D8(), src, dst, n, height, pad, flipRows);
    return;
  }
#endif
  // Rows of 1 or 2 bytes (on the scalar target every row) by bytes, by destination rows (note 3).
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* s = src + (flipRows ? height - 1 - y : y) * n;
    MirrorBitRowBytes(s, dst + y * n, n, pad, 0);
  }
}

void MirrorBitsImpl(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool flipRows,
                    bool stream, bool gfni) {
#if HWY_TARGET == HWY_AVX3_DL
  // Through the caches, on CPUs with GFNI (GfniBitKernels.cpp), the half turn of rows
  // without padding, one stream (8192 x 8192: 0.16 against 0.21 ms by the stream below, on AMD
  // family 26), and other rows by 64-byte vectors (1001 x 777: 1.8 against 3.3 us, 512 x 512:
  // 0.35 against 0.75 us, 401 x 777: 0.6 against 3.2 us, 120 x 777: 0.15 against 5.1 us by
  // the rows below there).
  if (gfni && !stream) {
    MirrorBitRowsGfni(src, dst, width, height, flipRows);
    return;
  }
#else
  (void)gfni;
#endif
  if (stream) {
    MirrorBitRows<true>(src, dst, width, height, flipRows);
    hwy::FlushStream();
  } else {
    MirrorBitRows<false>(src, dst, width, height, flipRows);
  }
}

const char* KernelTargetNameImpl() {
  return hwy::TargetName(HWY_TARGET);
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace geometry
}  // namespace kel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel {
namespace geometry {

HWY_EXPORT(MirrorPixelsImpl);
HWY_EXPORT(MirrorBitsImpl);
HWY_EXPORT(FlipRowsImpl);
HWY_EXPORT(KernelTargetNameImpl);

namespace {

constexpr std::size_t kStreamBytes = std::size_t{32} << 20;
std::atomic<std::size_t> streamBytes{kStreamBytes};

}  // namespace

std::size_t StreamBytes() {
  return streamBytes.load(std::memory_order_relaxed);
}

void SetStreamBytesForTest(std::size_t bytes) {
  streamBytes.store(bytes != 0 ? bytes : kStreamBytes, std::memory_order_relaxed);
}

const char* KernelTargetName() {
  const char* name = HWY_DYNAMIC_DISPATCH(KernelTargetNameImpl)();
  return GfniUsed() && std::strcmp(name, "AVX3_DL") == 0 ? "AVX3_DL+GFNI" : name;
}

void MirrorPixels(const std::uint8_t* src, std::uint8_t* dst, std::size_t width, std::size_t height,
                  std::size_t bytesPerPixel, bool flipRows) {
  const bool stream = width * height * bytesPerPixel >= StreamBytes();
  HWY_DYNAMIC_DISPATCH(MirrorPixelsImpl)(src, dst, width, height, bytesPerPixel, flipRows, stream);
}

void MirrorBits(const std::uint8_t* src, std::uint8_t* dst, std::size_t width, std::size_t height,
                bool flipRows) {
  const bool stream = (width + 7) / 8 * height >= StreamBytes();
  HWY_DYNAMIC_DISPATCH(MirrorBitsImpl)(src, dst, width, height, flipRows, stream, GfniUsed());
}

void FlipRows(const std::uint8_t* src, std::uint8_t* dst, std::size_t stride, std::size_t height,
              unsigned keepBits) {
  HWY_DYNAMIC_DISPATCH(FlipRowsImpl)
  (src, dst, stride, height, keepBits, stride * height >= StreamBytes());
}

}  // namespace geometry
}  // namespace kel
#endif  // HWY_ONCE
