// CImageTransform: the frame shared by its five operations (depth check, size query, empty
// images). The kernels that move pixels are in MirrorKernels.cpp, Turn8Kernels.cpp,
// Turn24Kernels.cpp and TurnBitKernels.cpp.
//
//   SizeOf          bytes of an image at a depth, or -1 for a refused depth
//
// Notes
//  1. Every operation checks the depth first, then answers a size query, then does nothing
//     more for an empty image (size 0): an empty image reads and writes nothing.
//  2. At 1 bit only the last byte of a row holds padding bits, so HorizontalFlip copies all
//     bytes but that one as a block and merges the pixel bits of the last one.
//  3. Sizes are computed in unsigned long; the caller keeps them within the signed result.

#include "imaging/ImageTransform.h"

#include "imaging/TransformKernels.h"

namespace {

// Size in bytes of an image of width x height at bitsPerPixel, or -1 when the depth is not
// 1, 8 or 24.
std::int64_t SizeOf(unsigned long width, unsigned long height, unsigned int bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1:
      return static_cast<std::int64_t>(height * ((width + 7) / 8));
    case 8:
      return static_cast<std::int64_t>(width * height);
    case 24:
      return static_cast<std::int64_t>(3 * width * height);
    default:
      return -1;
  }
}

}  // namespace

std::int64_t CImageTransform::VerticalFlip(unsigned long width, unsigned long height,
                                           unsigned int bitsPerPixel, unsigned char* src,
                                           unsigned char* dst) {
  const std::int64_t size = SizeOf(width, height, bitsPerPixel);
  if (dst == nullptr || size <= 0) return size;
  if (bitsPerPixel == 1) {
    kel::geometry::MirrorBits(src, dst, width, height, false);
  } else {
    kel::geometry::MirrorPixels(src, dst, width, height, bitsPerPixel / 8, false);
  }
  return size;
}

std::int64_t CImageTransform::HorizontalFlip(unsigned long width, unsigned long height,
                                             unsigned int bitsPerPixel, unsigned char* src,
                                             unsigned char* dst) {
  const std::int64_t size = SizeOf(width, height, bitsPerPixel);
  if (dst == nullptr || size <= 0) return size;
  if (bitsPerPixel == 1) {
    const unsigned long stride = (width + 7) / 8;
    kel::geometry::FlipRows(src, dst, stride, height, static_cast<unsigned>(8 * stride - width));
  } else {
    kel::geometry::FlipRows(src, dst, width * (bitsPerPixel / 8), height, 0);
  }
  return size;
}

std::int64_t CImageTransform::Rotate180(unsigned long width, unsigned long height,
                                        unsigned int bitsPerPixel, unsigned char* src,
                                        unsigned char* dst) {
  const std::int64_t size = SizeOf(width, height, bitsPerPixel);
  if (dst == nullptr || size <= 0) return size;
  if (bitsPerPixel == 1) {
    kel::geometry::MirrorBits(src, dst, width, height, true);
  } else {
    kel::geometry::MirrorPixels(src, dst, width, height, bitsPerPixel / 8, true);
  }
  return size;
}

std::int64_t CImageTransform::Rotate90(unsigned long width, unsigned long height,
                                       unsigned int bitsPerPixel, unsigned char* src,
                                       unsigned char* dst) {
  const std::int64_t size = SizeOf(height, width, bitsPerPixel);  // the turned geometry
  if (dst == nullptr || size <= 0) return size;
  if (bitsPerPixel == 1) {
    kel::geometry::TurnBits(src, dst, width, height, false);
  } else {
    kel::geometry::TurnPixels(src, dst, width, height, bitsPerPixel / 8, false);
  }
  return size;
}

std::int64_t CImageTransform::Rotate270(unsigned long width, unsigned long height,
                                        unsigned int bitsPerPixel, unsigned char* src,
                                        unsigned char* dst) {
  const std::int64_t size = SizeOf(height, width, bitsPerPixel);  // the turned geometry
  if (dst == nullptr || size <= 0) return size;
  if (bitsPerPixel == 1) {
    kel::geometry::TurnBits(src, dst, width, height, true);
  } else {
    kel::geometry::TurnPixels(src, dst, width, height, bitsPerPixel / 8, true);
  }
  return size;
}
