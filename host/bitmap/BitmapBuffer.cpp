// BitmapBuffer: construction, copy and comparison of the stand-in library's images.
#include "transform/BitmapLibrary.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "host/bitmap/TestAids.h"

// Sizes, allocates, copies and compares images whose rows are packed and padded only to a whole
// byte. BitsPerPixel feeds StrideOf, whose stride sets the size of the pixel buffer, and Equals
// relies on the same layout.
int BitmapBuffer::BitsPerPixel(int format) {
  switch (format) {
    case RGB:
      return 24;
    case RGBA:
      return 32;
    case Gray:
      return 8;
    case BW:
      return 1;
    case Indexed:
      return 8;
    default:
      return 0;
  }
}

// Rounds the row's bits up to whole bytes: a BW row of 10 pixels takes (10 + 7) / 8 = 2.
size_t BitmapBuffer::StrideOf(uint32_t width, int format) {
  return (size_t{width} * BitsPerPixel(format) + 7) / 8;
}

BitmapBuffer::BitmapBuffer(uint32_t width, uint32_t height, int format)
    : width_(width), height_(height), format_(format), stride_(StrideOf(width, format)) {
  if (!IsKnownFormat(format)) throw std::invalid_argument("unknown bitmap format");
  pixels_.assign(stride_ * height, 0);
  // Entry i becomes the gray i, i, i, so gray samples can serve directly as indices; bbPaletteOf
  // depends on this.
  for (int i = 0; i < 256; ++i) std::memset(palette_ + 3 * i, i, 3);
}

BitmapBuffer::BitmapBuffer(const BitmapBuffer* source)
    : width_(source->width_),
      height_(source->height_),
      format_(source->format_),
      resolution_(source->resolution_),
      stride_(source->stride_) {
  // Raises the same exception as a failed allocation, before any pixels are copied.
  if (bbTakeFault(bbFault::CopyThrows)) throw std::bad_alloc();
  pixels_ = source->pixels_;
  std::memcpy(palette_, source->palette_, sizeof palette_);
}

BitmapBuffer::~BitmapBuffer() = default;

bool BitmapBuffer::Equals(const BitmapBuffer& other) const {
  if (format_ != other.format_ || width_ != other.width_ || height_ != other.height_ ||
      resolution_ != other.resolution_)
    return false;
  // The palette affects equality only for Indexed images.
  if (format_ == Indexed && std::memcmp(palette_, other.palette_, sizeof palette_) != 0)
    return false;
  if (format_ != BW) return pixels_ == other.pixels_;
  // Compare whole bytes, then only the pixel bits of each row's last byte.
  const size_t whole = width_ / 8;
  // Keeps the leftmost width % 8 bits: for width 10, 0xFF00 >> 2 is 0x3FC0, cut to 0xC0.
  const unsigned char tailMask = static_cast<unsigned char>(0xFF00 >> (width_ % 8));
  for (uint32_t y = 0; y < height_; ++y) {
    const unsigned char* a = Row(y);
    const unsigned char* b = other.Row(y);
    if (std::memcmp(a, b, whole) != 0) return false;
    // The width test must come first, since a row of whole bytes has no byte at index whole.
    if (width_ % 8 != 0 && ((a[whole] ^ b[whole]) & tailMask) != 0) return false;
  }
  return true;
}
