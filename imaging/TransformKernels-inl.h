// Helpers shared by the geometry kernels, compiled for each instruction set with them: byte
// order, the bit-reversal table, padding-keeping stores, streaming stores to whole cache
// lines, and row copies. Included after "hwy/highway.h" by MirrorKernels.cpp and
// TurnKernels-inl.h, once per target.

// Per-target include guard: toggled by foreach_target.h for each target.
#if defined(KEL_IMAGING_TRANSFORMKERNELS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KEL_IMAGING_TRANSFORMKERNELS_INL_H_
#undef KEL_IMAGING_TRANSFORMKERNELS_INL_H_
#else
#define KEL_IMAGING_TRANSFORMKERNELS_INL_H_
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hwy/cache_control.h"
#include "hwy/highway.h"

// Marks a lambda to be always inlined: the kernels' load and store steps take and return
// vectors, which must stay in registers; a call out of line would pass them through memory.
#ifndef KEL_LAMBDA_INLINE
#define KEL_LAMBDA_INLINE __attribute__((always_inline))
#endif

HWY_BEFORE_NAMESPACE();
namespace kel {
namespace geometry {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using std::size_t;
using std::uint64_t;
using std::uint8_t;
#if HWY_TARGET != HWY_SCALAR
// Most vector kernels work on 16 bytes whatever the target's widest vector: their work is
// bound by memory, and 16-byte blocks keep the shuffle tables and the edges simple. The 1-bit
// mirror, with more work per byte, uses whole vectors (Put takes any vector type).
using D8 = hn::Full128<uint8_t>;
using V8 = decltype(hn::Zero(D8()));
#endif

// ------------------------------------------------------------------ byte order helpers

HWY_INLINE uint64_t LoadLE64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// Byte p[0] becomes the most significant byte: bit 63 is the first pixel.
HWY_INLINE uint64_t LoadBE64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

HWY_INLINE void StoreBE64(uint64_t v, uint8_t* p) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  std::memcpy(p, &v, 8);
}

// Reverses the order of the bits within each byte of v.
HWY_INLINE uint64_t ReverseBitsInBytes(uint64_t v) {
  v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
  v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
  return ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
}

struct BitReversal {
  uint8_t of[256];
};

constexpr BitReversal MakeBitReversal() {
  BitReversal table{};
  for (unsigned v = 0; v < 256; ++v) {
    unsigned r = 0;
    for (unsigned bit = 0; bit < 8; ++bit) r |= ((v >> bit) & 1u) << (7 - bit);
    table.of[v] = static_cast<uint8_t>(r);
  }
  return table;
}

// kReverse.of[b] is b with its bits in the opposite order.
constexpr BitReversal kReverse = MakeBitReversal();

// Writes `value` into *p but keeps the low `keepBits` bits (0..7) of *p: the padding.
HWY_INLINE void MergeLastByte(uint8_t* p, unsigned value, unsigned keepBits) {
  const unsigned keep = (1u << keepBits) - 1u;
  *p = static_cast<uint8_t>((*p & keep) | (value & ~keep));
}

// Pixels (of kBytes bytes) before the first destination pixel that starts on a 16-byte
// boundary, from where vector stores are aligned.
template <size_t kBytes>
HWY_INLINE size_t PixelsToAlignment(const uint8_t* o) {
  const size_t bytes = (16 - reinterpret_cast<uintptr_t>(o) % 16) % 16;
  // 3 * 11 = 33 = 1 (mod 16): pixel 11 * bytes starts at a multiple of 16 bytes.
  return kBytes == 1 ? bytes : bytes * 11 % 16;
}

// The whole cache lines of [begin, end): streaming stores go only there, so that no line is
// written both by streaming and by plain stores, which is slow.
struct Lines {
  uintptr_t lo, hi;
};

HWY_INLINE Lines WholeLines(const uint8_t* begin, const uint8_t* end) {
  const uintptr_t lo = (reinterpret_cast<uintptr_t>(begin) + 63) & ~uintptr_t{63};
  const uintptr_t hi = reinterpret_cast<uintptr_t>(end) & ~uintptr_t{63};
  return {lo, hi > lo ? hi : lo};
}

#if HWY_TARGET != HWY_SCALAR
// Stores a vector of d at p: streaming it past the caches when kStream and it lies within the
// lines, plainly otherwise. Streamed vectors must be aligned to their size.
template <bool kStream, class D>
HWY_INLINE void Put(D d, hn::Vec<D> v, uint8_t* p, const Lines& lines) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  if (kStream && at >= lines.lo && at + hn::Lanes(d) <= lines.hi) {
    hn::Stream(v, d, p);
  } else {
    hn::StoreU(v, d, p);
  }
}

// Stores 16 bytes at p: streaming them past the caches when kStream and p lies within the
// lines, plainly otherwise.
template <bool kStream>
HWY_INLINE void Put(V8 v, uint8_t* p, const Lines& lines) {
  Put<kStream>(D8(), v, p, lines);
}
#endif

#if HWY_TARGET != HWY_SCALAR
// Streams the 64 bytes at s to the cache line o, past the caches: all four loads first.
HWY_INLINE void StreamLine(const uint8_t* HWY_RESTRICT s, uint8_t* HWY_RESTRICT o) {
  const D8 d;
  const V8 a = hn::LoadU(d, s), b = hn::LoadU(d, s + 16);
  const V8 c = hn::LoadU(d, s + 32), e = hn::LoadU(d, s + 48);
  hn::Stream(a, d, o), hn::Stream(b, d, o + 16), hn::Stream(c, d, o + 32);
  hn::Stream(e, d, o + 48);
}
#endif

// Copies n bytes, streaming the whole cache lines past the caches when kStream.
template <bool kStream>
HWY_INLINE void CopyBytes(const uint8_t* HWY_RESTRICT s, uint8_t* HWY_RESTRICT o, size_t n) {
#if HWY_TARGET != HWY_SCALAR
  if (kStream) {
    // Whole lines stream; the partial lines at both ends are copied plainly.
    const Lines lines = WholeLines(o, o + n);
    const size_t head = lines.lo - reinterpret_cast<uintptr_t>(o);
    const size_t end = lines.hi - reinterpret_cast<uintptr_t>(o);
    std::memcpy(o, s, std::min(head, n));
    size_t k = head;
    for (; k + 64 <= end; k += 64) StreamLine(s + k, o + k);
    if (k < n) std::memcpy(o + k, s + k, n - k);
    return;
  }
#endif
  std::memcpy(o, s, n);
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace geometry
}  // namespace kel
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
