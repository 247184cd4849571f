// 1-bit kernels on GFNI's bit-matrix instruction (x86 CPUs with AVX-512 and GFNI). Highway's
// AVX3_DL target here does not include GFNI, so these functions carry their own target
// attribute and run only where GfniBitKernelsRun() says so.
#ifndef KEL_IMAGING_GFNIBITKERNELS_H
#define KEL_IMAGING_GFNIBITKERNELS_H

#include <cstddef>
#include <cstdint>

namespace kel {
namespace geometry {

// Whether the GFNI kernels are built for this machine's architecture (x86-64).
bool GfniBitKernelsBuilt();

// Whether this CPU has GFNI (CPUID leaf 7, ECX bit 8). The callers use the kernels only with
// Highway's AVX3_DL kernels, whose choice has checked AVX-512 and the operating system's
// support of its state.
bool CpuHasGfni();

// Turns a tile of 256 x 256 bits: `in` points at its 256 source rows of 32 bytes, inStride
// bytes apart (negative to go upwards), in the order of the destination columns; destination row c
// (source column c) goes to out + c * outStride, 32 bytes, its first pixel from in's row 0.
void TurnBitTileGfni(const std::uint8_t* in, std::ptrdiff_t inStride, std::uint8_t* out,
                     std::ptrdiff_t outStride);

// Reverses every row of an image of 1 bit per pixel (rows of (width + 7) / 8 bytes), row y to
// row y or, with flipRows, to row height-1-y; keeps the destination's padding bits. Writes
// through the caches.
void MirrorBitRowsGfni(const std::uint8_t* src, std::uint8_t* dst, std::size_t width,
                       std::size_t height, bool flipRows);

}  // namespace geometry
}  // namespace kel

#endif  // KEL_IMAGING_GFNIBITKERNELS_H
