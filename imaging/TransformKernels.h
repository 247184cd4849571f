// Pixel-moving kernels behind CImageTransform. Each takes a source of `width` x `height`
// pixels in the raw layout of ImageTransform.h (width, height > 0), writes every pixel of the
// destination, keeps the destination's padding bits and allocates nothing. The SIMD forms
// are chosen at run time for the CPU at hand.
#ifndef KEL_IMAGING_TRANSFORMKERNELS_H
#define KEL_IMAGING_TRANSFORMKERNELS_H

#include <cstddef>
#include <cstdint>

namespace kel {
namespace geometry {

// Reverses every row of an image of 1 or 3 bytes per pixel. Row y goes to row y, or to row
// height-1-y when `flipRows` is set (the half turn).
void MirrorPixels(const std::uint8_t* src, std::uint8_t* dst, std::size_t width, std::size_t height,
                  std::size_t bytesPerPixel, bool flipRows);

// The same for an image of 1 bit per pixel.
void MirrorBits(const std::uint8_t* src, std::uint8_t* dst, std::size_t width, std::size_t height,
                bool flipRows);

// Copies `height` rows of `stride` bytes in reverse order (row y to row height-1-y). With
// keepBits (1..7) the last byte of each row holds that many padding bits at its low end,
// which keep their value in the destination.
void FlipRows(const std::uint8_t* src, std::uint8_t* dst, std::size_t stride, std::size_t height,
              unsigned keepBits);

// Quarter turn of an image of 1 or 3 bytes per pixel to an image of `height` x `width`:
// source pixel (x, y) goes to column y of row width-1-x, or with `rotate270` to column
// height-1-y of row x.
void TurnPixels(const std::uint8_t* src, std::uint8_t* dst, std::size_t width, std::size_t height,
                std::size_t bytesPerPixel, bool rotate270);

// The 3-byte case of TurnPixels, which calls it (Turn24Kernels.cpp).
void TurnPixels24(const std::uint8_t* src, std::uint8_t* dst, std::size_t width, std::size_t height,
                  bool rotate270);

// The same for an image of 1 bit per pixel.
void TurnBits(const std::uint8_t* src, std::uint8_t* dst, std::size_t width, std::size_t height,
              bool rotate270);

// The mirrors and row flips write destinations of StreamBytes() bytes or more (32 MiB,
// about a last-level cache) with streaming stores: an image that large does not stay in
// the caches anyway, and bypassing them saves reading every destination line before it is
// overwritten. A smaller one is written through the caches and stays there for whoever
// reads it next, as memcpy leaves it.
std::size_t StreamBytes();

// The instruction set whose kernels run on this CPU, as Highway names it ("AVX3_DL",
// "AVX2", "NEON", ...); for benchmarks and logs.
const char* KernelTargetName();

// Whether the 1-bit kernels use GFNI's bit-matrix instruction where the AVX3_DL kernels run:
// on x86-64 CPUs with GFNI, unless a test turned it off.
bool GfniUsed();

// Test aid: turns the GFNI kernels off (false) or back on, so that both forms are compared.
void SetGfniForTest(bool enabled);

// Test aid: sets StreamBytes() to `bytes` (0: back to 32 MiB), so that small images take
// the streaming paths.
void SetStreamBytesForTest(std::size_t bytes);

}  // namespace geometry
}  // namespace kel

#endif  // KEL_IMAGING_TRANSFORMKERNELS_H
