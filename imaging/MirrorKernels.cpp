// Mirror kernels of CImageTransform, compiled once per instruction set (SSSE3, SSE4, AVX2,
// NEON, ...; see cmake/Dependencies.cmake) with Highway and chosen at run time.
//
//   MirrorPixels  rows reversed, 1 byte per pixel: whole vectors (bytes reversed in each
//                 16-byte block, then the blocks); 3 bytes per pixel: 16 pixels per step by
//                 byte shuffles, or on AVX3_DL through the caches 64 by VBMI byte permutes
//   FlipRows      rows copied whole in reverse order
//   MirrorBits    rows reversed, 1 bit per pixel: two whole vectors per step (16 bytes on
//                 SSE4 and NEON, 32 on AVX2, more on wider targets): the source shifted by
//                 the padding, then bytes reversed by shuffles within 16-byte blocks, bits by
//                 nibble tables, and the blocks' order reversed; a last vector overlaps the
//                 one before. Short rows and the bytes before a streamed cache line by a
//                 word's byte swap and bit reversal (64 pixels) and by the byte table
//                 kReverse, as is the row's last byte; on CPUs with GFNI, written through
//                 the caches, by bit-reversing affine transforms (GfniBitKernels.cpp), the
//                 half turn of rows without padding as one stream of bytes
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
//     8-bit 6000 x 4000 image there). The 1-bit mirror without the half turn still reads its
//     short rows backwards, in ascending order: it fetches each next row itself.
//  4. No kernel allocates, and no load or store leaves the images.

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

// Whole vectors (up to 64 bytes), bytes reversed within each 16-byte block and then the
// blocks' order; 16 bytes at a time after them, then single bytes.
template <bool kStream, bool kSourceUp>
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
  if (kSourceUp) {
    for (size_t v = vectors; v-- > 0;) put(k + L * v);
  } else {
    for (size_t v = 0; v < vectors; ++v) put(k + L * v);
  }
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
  const V8 f00 = hn::LoadU(d, kMirror24.from[0][0]), f01 = hn::LoadU(d, kMirror24.from[0][1]);
  const V8 f02 = hn::LoadU(d, kMirror24.from[0][2]), f10 = hn::LoadU(d, kMirror24.from[1][0]);
  const V8 f11 = hn::LoadU(d, kMirror24.from[1][1]), f12 = hn::LoadU(d, kMirror24.from[1][2]);
  const V8 f20 = hn::LoadU(d, kMirror24.from[2][0]), f21 = hn::LoadU(d, kMirror24.from[2][1]);
  const V8 f22 = hn::LoadU(d, kMirror24.from[2][2]);
  // Output vector k of the 16 pixels at `in`, from the three input vectors.
  const auto out = [](V8 in0, V8 in1, V8 in2, V8 from0, V8 from1, V8 from2) KEL_LAMBDA_INLINE {
    return hn::Or(hn::Or(hn::TableLookupBytesOr0(in0, from0), hn::TableLookupBytesOr0(in1, from1)),
                  hn::TableLookupBytesOr0(in2, from2));
  };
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
    if (kSourceUp) {
      for (size_t v = wide; v-- > 0;) put64(k + 64 * v);
    } else {
      for (size_t v = 0; v < wide; ++v) put64(k + 64 * v);
    }
    k += 64 * wide;
  }
#endif
  const size_t vectors = (width - k) / 16;
  const Lines lines = WholeLines(o + 3 * k, o + 3 * (k + 16 * vectors));
  const auto put = [&](size_t at) KEL_LAMBDA_INLINE {
    const uint8_t* in = s + 3 * (width - 16 - at);
    const V8 in0 = hn::LoadU(d, in), in1 = hn::LoadU(d, in + 16), in2 = hn::LoadU(d, in + 32);
    Put<kStream>(out(in0, in1, in2, f00, f01, f02), o + 3 * at, lines);
    Put<kStream>(out(in0, in1, in2, f10, f11, f12), o + 3 * at + 16, lines);
    Put<kStream>(out(in0, in1, in2, f20, f21, f22), o + 3 * at + 32, lines);
  };
  if (kSourceUp) {
    for (size_t v = vectors; v-- > 0;) put(k + 16 * v);
  } else {
    for (size_t v = 0; v < vectors; ++v) put(k + 16 * v);
  }
  k += 16 * vectors;
#endif
  for (; k < width; ++k) std::memcpy(o + 3 * k, s + 3 * (width - 1 - k), 3);
}

template <bool kStream>
void MirrorRows(const uint8_t* src, uint8_t* dst, size_t width, size_t height, size_t bytesPerPixel,
                bool flipRows) {
  const size_t stride = width * bytesPerPixel;
  // By destination rows (note 3).
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* s = src + (flipRows ? height - 1 - y : y) * stride;
    uint8_t* o = dst + y * stride;
    if (flipRows) {
      if (bytesPerPixel == 1) {
        MirrorRow8<kStream, false>(s, o, width);
      } else {
        MirrorRow24<kStream, false>(s, o, width);
      }
    } else {
      // Each destination row is written from its end (note 3): through the caches, the next
      // one is fetched early for writing.
      if (!kStream && y + 1 < height) {
        for (size_t at = 0; at < stride; at += 64) __builtin_prefetch(o + stride + at, 1);
      }
      if (bytesPerPixel == 1) {
        MirrorRow8<kStream, true>(s, o, width);
      } else {
        MirrorRow24<kStream, true>(s, o, width);
      }
    }
  }
}

void MirrorPixelsImpl(const uint8_t* src, uint8_t* dst, size_t width, size_t height,
                      size_t bytesPerPixel, bool flipRows, bool stream) {
  if (stream) {
    MirrorRows<true>(src, dst, width, height, bytesPerPixel, flipRows);
    hwy::FlushStream();
  } else {
    MirrorRows<false>(src, dst, width, height, bytesPerPixel, flipRows);
  }
}

// ------------------------------------------------------------------ FlipRows

template <bool kStream>
void FlipRowOrder(const uint8_t* src, uint8_t* dst, size_t stride, size_t height,
                  unsigned keepBits) {
  // With padding bits, the last byte of a row is merged (note 1).
  const size_t whole = keepBits != 0 ? stride - 1 : stride;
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

#if HWY_TARGET != HWY_SCALAR
using DBits = hn::ScalableTag<uint8_t>;
using VBits = hn::Vec<DBits>;

// Reverses the bytes of a vector and the bits within each byte: by byte shuffles within the
// 16-byte blocks, the bits by nibbles through two 16-entry tables, and then the blocks' order.
// Whole vectors are used where the target has wider ones. The tables are loaded here (a loop
// hoists the loads): vectors may not be class members (SVE vectors have no size).
HWY_INLINE VBits ReverseBits(VBits v) {
  alignas(16) static constexpr uint8_t kReversed[16] = {15, 14, 13, 12, 11, 10, 9, 8,
                                                        7,  6,  5,  4,  3,  2,  1, 0};
  alignas(16) static constexpr uint8_t kLowToHigh[16] = {0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0,
                                                         0x60, 0xE0, 0x10, 0x90, 0x50, 0xD0,
                                                         0x30, 0xB0, 0x70, 0xF0};
  alignas(16) static constexpr uint8_t kHighToLow[16] = {0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE,
                                                         0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF};
  const DBits d;
  const VBits low = hn::And(v, hn::Set(d, 0x0F)), high = hn::ShiftRight<4>(v);
  const VBits bits = hn::Or(hn::TableLookupBytes(hn::LoadDup128(d, kLowToHigh), low),
                            hn::TableLookupBytes(hn::LoadDup128(d, kHighToLow), high));
  return hn::ReverseBlocks(d, hn::TableLookupBytes(bits, hn::LoadDup128(d, kReversed)));
}

// Destination bytes [i, i + L) of a row, L the vector's bytes, with end = n - i. In source
// order, destination byte i is the bit reversal of t[n-1-i] = (s[n-1-i] >> pad) |
// (s[n-2-i] << (8 - pad)) (MirroredByte before the reversal): the source bytes
// [end - L, end) shifted right by pad, with the bytes one before them shifted in, then
// reversed. Reads s[end - L - 1] when kShift (pad != 0): needs i + L + 1 <= n.
template <bool kShift>
HWY_INLINE VBits MirroredBits(const uint8_t* s, size_t end, unsigned pad) {
  const DBits d;
  const size_t from = end - hn::Lanes(d);
  VBits v = hn::LoadU(d, s + from);
  if (kShift) {
    v = hn::Or(hn::ShiftRightSame(v, static_cast<int>(pad)),
               hn::ShiftLeftSame(hn::LoadU(d, s + from - 1), static_cast<int>(8 - pad)));
  }
  return ReverseBits(v);
}
#endif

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

#if HWY_TARGET != HWY_SCALAR
// Destination bytes [0, n - 1) of a row of n >= L + 1 bytes, by vectors (one at i needs
// i <= n - 1 - L), two at a time; a last vector ends at byte n - 2 and may overlap the one
// before. With kStream, vectors start at a
// cache line (the bytes before it are written by MirrorBitBytes) and only the whole lines
// that the last, unaligned vector does not touch are streamed (note 2).
template <bool kStream, bool kShift>
void MirrorBitVectors(const uint8_t* HWY_RESTRICT s, uint8_t* HWY_RESTRICT o, size_t n,
                      unsigned pad) {
  const DBits d;
  const size_t L = hn::Lanes(d), last = n - 1 - L;
  size_t i = 0;
  if (kStream) {
    const size_t head = (64 - reinterpret_cast<uintptr_t>(o) % 64) % 64;
    i = MirrorBitBytes(s, o, n, pad, 0, std::min(head, last));
  }
  const Lines lines = WholeLines(o + i, o + last);
  for (; i + L <= last; i += 2 * L) {
    const VBits a = MirroredBits<kShift>(s, n - i, pad);
    const VBits b = MirroredBits<kShift>(s, n - i - L, pad);
    Put<kStream>(d, a, o + i, lines);
    Put<kStream>(d, b, o + i + L, lines);
  }
  if (i <= last) {
    Put<kStream>(d, MirroredBits<kShift>(s, n - i, pad), o + i, lines);
    i += L;
  }
  if (i < n - 1) hn::StoreU(MirroredBits<kShift>(s, n - last, pad), d, o + last);
}
#endif

// Destination pixel k is source pixel width-1-k. With R[i] the bit reversal of source byte
// n-1-i (n bytes a row, pad padding bits), destination byte i is R[i] << pad combined with
// the top pad bits of R[i+1]; source padding is shifted out of the row.
template <bool kStream>
void MirrorBitRow(const uint8_t* HWY_RESTRICT s, uint8_t* HWY_RESTRICT o, size_t width) {
  const size_t n = (width + 7) / 8;
  const unsigned pad = static_cast<unsigned>(8 * n - width);
  if (n == 0) return;
#if HWY_TARGET != HWY_SCALAR
  if (n >= hn::Lanes(DBits()) + 1) {
    if (pad != 0) {
      MirrorBitVectors<kStream, true>(s, o, n, pad);
    } else {
      MirrorBitVectors<kStream, false>(s, o, n, pad);
    }
  } else {
    MirrorBitBytes(s, o, n, pad, 0, n - 1);
  }
#else
  MirrorBitBytes(s, o, n, pad, 0, n - 1);
#endif
  MergeLastByte(o + n - 1, kReverse.of[s[0]] << pad, pad);
}

template <bool kStream>
void MirrorBitRows(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool flipRows) {
  const size_t stride = (width + 7) / 8;
  // By destination rows (note 3).
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* s = src + (flipRows ? height - 1 - y : y) * stride;
    if (!flipRows && y + 1 < height) {
      // Rows of 1 bit are short, and read backwards: in the mirror, whose rows ascend, the
      // hardware prefetcher does not follow them, so the next row is fetched early. The half
      // turn reads one descending stream (note 3), where the prefetches only cost.
      const uint8_t* next = s + stride;
      for (size_t at = 0; at < stride; at += 64) __builtin_prefetch(next + at, 0);
    }
    MirrorBitRow<kStream>(s, dst + y * stride, width);
  }
}

void MirrorBitsImpl(const uint8_t* src, uint8_t* dst, size_t width, size_t height, bool flipRows,
                    bool stream, bool gfni) {
#if HWY_TARGET == HWY_AVX3_DL
  // Through the caches, on CPUs with GFNI (GfniBitKernels.cpp); the half turn only for rows
  // of up to 256 bytes or without padding: longer rows with padding went faster by the
  // vectors below (207 against 247 us at 8192 x 8192 by rows, on AMD family 26); without
  // padding the GFNI half turn is one stream (173 us there).
  if (gfni && !stream && (!flipRows || (width + 7) / 8 <= 256 || width % 8 == 0)) {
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
