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

// A tile of a 1-bit quarter turn: up to 1024 source rows of up to 512 pixels, in the order of
// the destination columns, to as many destination rows (one per source column).
struct BitTile {
  const std::uint8_t* in;    // the tile's first source row, at its first pixel (a byte boundary)
  std::ptrdiff_t inStride;   // bytes from one source row of the tile to the next (may be negative)
  std::size_t rows;          // source rows, 1 to 1024
  std::size_t bytes;         // bytes of each source row that may be read, 1 to 64
  std::size_t cols;          // source columns, 1 to 8 * bytes and at most 512
  std::uint8_t* out;         // destination row of source column 0, at the tile's first byte
  std::ptrdiff_t outStride;  // bytes from the destination row of column c to that of c + 1
  unsigned keep;             // padding bits of the rows' last byte (the tile's byte (rows+7)/8-1)
                             // to keep, as a mask; 0 when the tile does not end the rows
  bool stream;               // whether a whole tile whose destination rows start on cache lines
                             // streams them past the caches (the caller then fences the stores)
};

// Turns a tile: destination row c (source column c) receives (rows + 7) / 8 bytes, bit 7 of its
// first byte from source row 0; only those bytes are written, and of the last one only the bits
// outside `keep`. Reads no source byte outside the tile's rows and `bytes`. With `stream`, some
// stores may be streaming stores: the caller orders them (a store fence) before it returns.
void TurnBitTileGfni(const BitTile& tile);

// Reverses every row of an image of 1 bit per pixel (rows of (width + 7) / 8 bytes), row y to
// row y or, with flipRows, to row height-1-y; keeps the destination's padding bits. Writes
// through the caches.
void MirrorBitRowsGfni(const std::uint8_t* src, std::uint8_t* dst, std::size_t width,
                       std::size_t height, bool flipRows);

}  // namespace geometry
}  // namespace kel

#endif  // KEL_IMAGING_GFNIBITKERNELS_H
