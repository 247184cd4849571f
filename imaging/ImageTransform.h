// CImageTransform: mirror flips, half turn and quarter turns of raw images.
//
// A raw image is `height` rows stored back to back, row 0 first, with no header and no
// alignment. Within a row pixel 0 comes first. Depths and strides:
//
//   bitsPerPixel  pixel                                   stride (bytes)     image size (bytes)
//   1             one bit; pixel x in byte x/8, at bit    (width + 7) / 8    height * stride
//                 7 - x%8 (the first pixel is the MSB)
//   8             one byte                                width              width * height
//   24            three bytes, kept in their stored order 3 * width          3 * width * height
//
// At 1 bit the low 8 * stride - width bits of each row's last byte are padding: they carry
// no pixel, are never read as one, and are never written in a destination.
//
// Every operation is a static function with the same five arguments:
//   width, height   the geometry of the SOURCE image (for the quarter turns too);
//   bitsPerPixel    1, 8 or 24; every other value is refused;
//   src             the source image; only read;
//   dst             the destination image, or null for a size query.
// and the same two modes:
//   dst == null     size query: returns the destination size in bytes (or -1 for a refused
//                   depth); reads and writes nothing, so `src` may be null too;
//   dst != null     transform: writes every pixel of the destination and returns its size.
// Every operation:
//   - returns -1 for a bitsPerPixel other than 1, 8 or 24, in both modes, and then touches
//     neither buffer;
//   - returns 0 when width or height is 0, and then reads and writes nothing;
//   - never writes a destination padding bit: each keeps the value it had before the call
//     (fill the destination first if defined padding is needed); source padding bits never
//     reach the destination;
//   - never allocates, keeps no state and no pointer after the call, and is safe to call from
//     many threads at once on buffers that do not overlap;
//   - uses about 68 KiB of the calling thread's stack at most (the quarter turns' tile blocks);
//   - never works in place: src and dst must not overlap;
//   - does not validate src, the buffer sizes or overflow of the size: the caller passes a
//     source of the stated geometry and a destination of the size that the size query gives,
//     and keeps 3 * width * height within the range of the result.
//
// Where the source pixel (x, y) goes (x' = column, y' = row in the destination):
//   VerticalFlip    (width-1-x, y)          every row reversed (left and right swap)
//   HorizontalFlip  (x, height-1-y)         order of the rows reversed (top and bottom swap)
//   Rotate180       (width-1-x, height-1-y) both mirrors at once
//   Rotate90        (y, width-1-x)          quarter turn, counter-clockwise with row 0 on top
//   Rotate270       (height-1-y, x)         quarter turn, clockwise with row 0 on top
// The mirrors and the half turn keep the geometry: the destination size is the source size.
// The quarter turns make an image `height` pixels wide and `width` rows high, so the result
// is width * ((height + 7) / 8) at 1 bit (which can differ from the source size), otherwise
// the source size. To turn a result again, pass height as the new width and width as the
// new height; Rotate270 undoes Rotate90 and conversely.
//
// Example: the 8-bit image of width 3, height 2 with rows {1 2 3} {4 5 6} gives
//   VerticalFlip {3 2 1} {6 5 4}, HorizontalFlip {4 5 6} {1 2 3}, Rotate180 {6 5 4} {3 2 1},
//   Rotate90 {3 6} {2 5} {1 4}, Rotate270 {4 1} {5 2} {6 3}; each returns 6.
#ifndef KEL_IMAGING_IMAGETRANSFORM_H
#define KEL_IMAGING_IMAGETRANSFORM_H

#include <cstdint>

class CImageTransform {
 public:
  CImageTransform() {}
  virtual ~CImageTransform() {}

  // Reverses every row; rows stay in place. Returns the source size, or -1.
  static std::int64_t VerticalFlip(unsigned long width, unsigned long height,
                                   unsigned int bitsPerPixel, unsigned char* src,
                                   unsigned char* dst);

  // Reverses the order of the rows; each row is copied unchanged. Returns the source size,
  // or -1.
  static std::int64_t HorizontalFlip(unsigned long width, unsigned long height,
                                     unsigned int bitsPerPixel, unsigned char* src,
                                     unsigned char* dst);

  // Half turn: reverses the rows and their order. Returns the source size, or -1.
  static std::int64_t Rotate180(unsigned long width, unsigned long height,
                                unsigned int bitsPerPixel, unsigned char* src, unsigned char* dst);

  // Quarter turn to an image of `height` x `width`: source pixel (x, y) goes to column y of
  // row width-1-x. Returns the destination size (width * ((height + 7) / 8) at 1 bit,
  // width * height at 8 bits, 3 * width * height at 24 bits), or -1.
  static std::int64_t Rotate90(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                               unsigned char* src, unsigned char* dst);

  // Quarter turn the other way, to an image of `height` x `width`: source pixel (x, y) goes
  // to column height-1-y of row x. Returns the destination size as Rotate90 does, or -1.
  static std::int64_t Rotate270(unsigned long width, unsigned long height,
                                unsigned int bitsPerPixel, unsigned char* src, unsigned char* dst);
};

#endif  // KEL_IMAGING_IMAGETRANSFORM_H
