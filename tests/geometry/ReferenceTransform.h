// The straightforward form of CImageTransform's five operations: one pixel at a time, a
// read-modify-write of one destination bit at 1 bit. The tests and the fuzz target check the
// engine's fast paths against it.
#ifndef KEL_TESTS_GEOMETRY_REFERENCETRANSFORM_H
#define KEL_TESTS_GEOMETRY_REFERENCETRANSFORM_H

#include <cstdint>
#include <ostream>
#include <cstring>

#include "imaging/ImageTransform.h"

namespace reference {

enum class Op { kVerticalFlip, kHorizontalFlip, kRotate180, kRotate90, kRotate270 };

// The names also serve as the example program's operation argument and as parts of file and test
// names, so a changed spelling reaches beyond messages. The final return is met only by a value
// outside the enumeration.
inline const char* NameOf(Op op) {
  switch (op) {
    case Op::kVerticalFlip:
      return "VerticalFlip";
    case Op::kHorizontalFlip:
      return "HorizontalFlip";
    case Op::kRotate180:
      return "Rotate180";
    case Op::kRotate90:
      return "Rotate90";
    case Op::kRotate270:
      return "Rotate270";
  }
  return "?";
}

// How GoogleTest prints an operation in a test's parameter.
inline void PrintTo(Op op, std::ostream* out) {
  *out << NameOf(op);
}

// True for the operations that exchange width and height; the destination size, the choice of loop
// and the expected file header all depend on it.
inline bool Turns(Op op) {
  return op == Op::kRotate90 || op == Op::kRotate270;
}

// The engine's operation for op.
inline std::int64_t Engine(Op op, unsigned long width, unsigned long height, unsigned bpp,
                           unsigned char* src, unsigned char* dst) {
  switch (op) {
    case Op::kVerticalFlip:
      return CImageTransform::VerticalFlip(width, height, bpp, src, dst);
    case Op::kHorizontalFlip:
      return CImageTransform::HorizontalFlip(width, height, bpp, src, dst);
    case Op::kRotate180:
      return CImageTransform::Rotate180(width, height, bpp, src, dst);
    case Op::kRotate90:
      return CImageTransform::Rotate90(width, height, bpp, src, dst);
    case Op::kRotate270:
      return CImageTransform::Rotate270(width, height, bpp, src, dst);
  }
  // Reached only by a value outside the enumeration; it differs from the -1 with which
  // DestinationSize refuses a depth.
  return -2;
}

// Rows are padded to a whole byte and no further: 13 pixels take 2 bytes at 1 bit, 13 at 8 bits
// and 39 at 24 bits.
inline unsigned long Stride(unsigned long width, unsigned bpp) {
  return bpp == 1 ? (width + 7) / 8 : width * (bpp / 8);
}

// Size of the destination of op, or -1 for a refused depth.
inline std::int64_t DestinationSize(Op op, unsigned long width, unsigned long height,
                                    unsigned bpp) {
  if (bpp != 1 && bpp != 8 && bpp != 24) return -1;
  // The turned image has width rows of height pixels. For 13 x 6 at 1 bit that is 13 rows of 1
  // byte, 13 bytes, where the unturned image has 6 rows of 2 bytes, 12 bytes.
  if (Turns(op)) return static_cast<std::int64_t>(width * Stride(height, bpp));
  return static_cast<std::int64_t>(height * Stride(width, bpp));
}

// Both tables are indexed by x % 8 with the leftmost pixel in the highest bit. The mask clears
// that pixel and the shift moves a bit to or from its place: for x = 2 they are 0xDF and 5.
const unsigned char Mask1bpp[8] = {0x7F, 0xBF, 0xDF, 0xEF, 0xF7, 0xFB, 0xFD, 0xFE};
const unsigned char Shift1bpp[8] = {7, 6, 5, 4, 3, 2, 1, 0};

// Vertical flip keeps the row order and reverses the pixels in each row, horizontal flip reverses
// the rows and keeps their pixels, and Rotate180 does both. The buffers must not overlap, since
// destination pixels are written before all source pixels are read.
inline void Mirror(Op op, unsigned long width, unsigned long height, unsigned bpp,
                   const unsigned char* src, unsigned char* dst) {
  const unsigned long stride = Stride(width, bpp);
  for (unsigned long y = 0; y < height; ++y) {
    const unsigned long yd = op == Op::kVerticalFlip ? y : height - 1 - y;
    const unsigned char* s = src + y * stride;
    unsigned char* d = dst + yd * stride;
    if (bpp == 1) {
      for (unsigned long x = 0; x < width; ++x) {
        const unsigned b = (s[x / 8] >> Shift1bpp[x % 8]) & 1;
        const unsigned long k = op == Op::kHorizontalFlip ? x : width - 1 - x;
        // Replaces a single bit, so the spare bits at the end of a destination row keep whatever
        // the caller put there.
        d[k / 8] =
            static_cast<unsigned char>((d[k / 8] & Mask1bpp[k % 8]) | (b << Shift1bpp[k % 8]));
      }
    } else if (op == Op::kHorizontalFlip) {
      std::memcpy(d, s, stride);
    } else {
      const unsigned p = bpp / 8;
      for (unsigned long x = 0; x < width; ++x) {
        // Moves whole pixels, so the order of the bytes within a pixel is not reversed along with
        // the row.
        std::memcpy(d + (width - 1 - x) * p, s + x * p, p);
      }
    }
  }
}

// With the first row on top, Rotate90 turns counterclockwise: the top right pixel becomes the top
// left one. Rotate270 turns clockwise. Any operation other than Rotate90 is treated as Rotate270,
// so callers check Turns first.
inline void Turn(Op op, unsigned long width, unsigned long height, unsigned bpp,
                 const unsigned char* src, unsigned char* dst) {
  if (bpp == 1) {
    const unsigned long s = (width + 7) / 8, t = (height + 7) / 8;
    // Goes through the destination, row i and column j, and looks up the source pixel. For 13 x 6,
    // Rotate90, i = 0 and j = 2, the source is x = 12, y = 2: bit 0x08 of byte 2 * 2 + 1 = 5,
    // written to bit 0x20 of the row's first byte.
    for (unsigned long i = 0; i < width; ++i) {
      unsigned char* row = dst + i * t;
      for (unsigned long j = 0; j < height; ++j) {
        const unsigned long x = op == Op::kRotate90 ? width - 1 - i : i;
        const unsigned long y = op == Op::kRotate90 ? j : height - 1 - j;
        const bool set = (src[y * s + x / 8] & (0x80 >> (x % 8))) != 0;
        const unsigned m = 0x80u >> (j % 8);
        row[j / 8] = static_cast<unsigned char>((row[j / 8] & ~m) | (set ? m : 0));
      }
    }
    return;
  }
  const unsigned p = bpp / 8;
  for (unsigned long y = 0; y < height; ++y) {
    for (unsigned long x = 0; x < width; ++x) {
      // Here the source is walked and the destination computed. For 13 x 6 at 8 bits, the pixel x
      // = 12, y = 2 lands at 0 * 6 + 2 = 2 with Rotate90 and at 12 * 6 + 6 - 1 - 2 = 75 with
      // Rotate270.
      const unsigned long at = op == Op::kRotate90 ? ((width - 1 - x) * height + y) * p
                                                   : (x * height + height - 1 - y) * p;
      std::memcpy(dst + at, src + (y * width + x) * p, p);
    }
  }
}

// The reference form of op: same arguments and result as the engine's.
inline std::int64_t Apply(Op op, unsigned long width, unsigned long height, unsigned bpp,
                          const unsigned char* src, unsigned char* dst) {
  // Worked out before the destination is looked at, so a call with a null destination serves to
  // ask for the size.
  const std::int64_t size = DestinationSize(op, width, height, bpp);
  // An empty image (size 0) reads and writes nothing.
  if (size <= 0 || dst == nullptr) return size;
  if (Turns(op)) {
    Turn(op, width, height, bpp, src, dst);
  } else {
    Mirror(op, width, height, bpp, src, dst);
  }
  return size;
}

}  // namespace reference

#endif  // KEL_TESTS_GEOMETRY_REFERENCETRANSFORM_H
