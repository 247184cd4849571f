// Colour-mode conversions of the stand-in library; the contracts are in ColorModes.h.
//
//   bbClone, bbGrayOf, bbRGBOf, bbBWOf, bbPaletteOf   whole-image conversions
//   bbThresholdToBW, bbMapToPalette   back from a work format, with progress steps
//   Make              an empty image shaped like another, with its resolution
//   Luma, OnWhite     gray of red, green, blue; a channel composited on white
//   ColorAt           one pixel of any format as red, green, blue
//   CompositeRGB      any format to RGB through ColorAt
//   ExactPalette      an image's own colours as its palette, when there are at most 256
//   EntryFor          a palette entry for an exact gray, added when missing
//   QuantizedPalette  Leptonica's median cut, then exact black and white entries
//
// Notes:
//   1. Only bbThresholdToBW and bbMapToPalette report progress, a step every 64
//      rows; the library's colour conversions get no progress record.
//   2. bbMapToPalette remembers the entry of each colour met in a table of 2^24
//      entries (32 MiB, made per call), so a photograph costs one palette search
//      per distinct colour.
//   3. Make turns an allocation failure into null, and Leptonica reports its own
//      failures by null.  ExactPalette's hash map can still throw std::bad_alloc
//      out of bbPaletteOf; the library's calls catch it (Transformations.cpp).
#include "host/bitmap/ColorModes.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include <leptonica/allheaders.h>

#include "host/bitmap/PixConvert.h"

namespace {

constexpr uint32_t kBand = 64;  // rows between two progress steps

using Bitmap = std::unique_ptr<BitmapBuffer>;

Bitmap Make(const BitmapBuffer& like, int format) {
  try {
    Bitmap b(new BitmapBuffer(like.Width(), like.Height(), format));
    b->SetResolution(like.Resolution());
    return b;
  } catch (...) {
    return nullptr;
  }
}

unsigned char Luma(unsigned r, unsigned g, unsigned b) {
  return static_cast<unsigned char>((r * 299 + g * 587 + b * 114 + 500) / 1000);
}

unsigned char OnWhite(unsigned c, unsigned a) {
  return static_cast<unsigned char>((c * a + 255 * (255 - a) + 127) / 255);
}

bool IsBlack(const unsigned char* row, uint32_t x) {
  return (row[x / 8] >> (7 - x % 8) & 1) != 0;
}

// The colour of pixel x of a row as red, green, blue (alpha composited on white).
void ColorAt(const BitmapBuffer& b, const unsigned char* row, uint32_t x, unsigned char* rgb) {
  switch (b.Format()) {
    case BitmapBuffer::RGB:
      std::memcpy(rgb, row + 3 * x, 3);
      break;
    case BitmapBuffer::RGBA: {
      const unsigned char* p = row + 4 * x;
      for (int c = 0; c < 3; ++c) rgb[c] = OnWhite(p[c], p[3]);
      break;
    }
    case BitmapBuffer::Gray:
      std::memset(rgb, row[x], 3);
      break;
    case BitmapBuffer::BW:
      std::memset(rgb, IsBlack(row, x) ? 0 : 255, 3);
      break;
    case BitmapBuffer::Indexed:
      std::memcpy(rgb, b.Palette() + 3 * row[x], 3);
      break;
  }
}

Bitmap CompositeRGB(const BitmapBuffer& s) {
  Bitmap out = Make(s, BitmapBuffer::RGB);
  if (!out) return nullptr;
  for (uint32_t y = 0; y < s.Height(); ++y) {
    const unsigned char* in = s.Row(y);
    unsigned char* o = out->Row(y);
    for (uint32_t x = 0; x < s.Width(); ++x) ColorAt(s, in, x, o + 3 * x);
  }
  return out;
}

// Up to 256 distinct colours of an RGB image as an exact palette, or false.
bool ExactPalette(const BitmapBuffer& rgb, BitmapBuffer* out) {
  std::unordered_map<uint32_t, unsigned char> index;
  unsigned char* pal = out->Palette();
  for (uint32_t y = 0; y < rgb.Height(); ++y) {
    const unsigned char* in = rgb.Row(y);
    unsigned char* o = out->Row(y);
    for (uint32_t x = 0; x < rgb.Width(); ++x, in += 3) {
      const uint32_t key = uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
      auto found = index.find(key);
      if (found == index.end()) {
        if (index.size() == 256) return false;
        const unsigned char i = static_cast<unsigned char>(index.size());
        std::memcpy(pal + 3 * i, in, 3);
        found = index.emplace(key, i).first;
      }
      o[x] = found->second;
    }
  }
  for (size_t i = index.size(); i < 256; ++i) std::memset(pal + 3 * i, 0, 3);
  return true;
}

// The palette index of an exact colour, added when missing and there is room.
int EntryFor(BitmapBuffer* b, int* count, unsigned char v) {
  unsigned char* pal = b->Palette();
  for (int i = 0; i < *count; ++i)
    if (pal[3 * i] == v && pal[3 * i + 1] == v && pal[3 * i + 2] == v) return i;
  if (*count == 256) return -1;
  std::memset(pal + 3 * *count, v, 3);
  return (*count)++;
}

Bitmap QuantizedPalette(const BitmapBuffer& rgb) {
  Pix* pix = bbPixFromBitmap(rgb);
  if (pix == nullptr) return nullptr;
  Pix* quant = pixMedianCutQuantGeneral(pix, /*ditherflag=*/1, /*outdepth=*/8, /*maxcolors=*/254,
                                        /*sigbits=*/0, /*maxsub=*/0, /*checkbw=*/0);
  pixDestroy(&pix);
  if (quant == nullptr) return nullptr;
  int count = pixcmapGetCount(pixGetColormap(quant));
  Bitmap out(bbBitmapFromPix(quant, BitmapBuffer::Indexed, nullptr));
  pixDestroy(&quant);
  if (!out) return nullptr;
  for (int i = count; i < 256; ++i) std::memset(out->Palette() + 3 * i, 0, 3);
  int black = -2, white = -2;  // -2: not needed yet
  for (uint32_t y = 0; y < rgb.Height(); ++y) {
    const unsigned char* in = rgb.Row(y);
    unsigned char* o = out->Row(y);
    for (uint32_t x = 0; x < rgb.Width(); ++x, in += 3) {
      const bool isBlack = in[0] == 0 && in[1] == 0 && in[2] == 0;
      const bool isWhite = in[0] == 255 && in[1] == 255 && in[2] == 255;
      if (!isBlack && !isWhite) continue;
      int& entry = isBlack ? black : white;
      if (entry == -2) entry = EntryFor(out.get(), &count, isBlack ? 0 : 255);
      if (entry >= 0) o[x] = static_cast<unsigned char>(entry);
    }
  }
  return out;
}

}  // namespace

BitmapBuffer* bbClone(const BitmapBuffer& s) {
  Bitmap out = Make(s, s.Format());
  if (!out) return nullptr;
  std::memcpy(out->Data(), s.Data(), s.DataSize());
  std::memcpy(out->Palette(), s.Palette(), 768);
  return out.release();
}

BitmapBuffer* bbGrayOf(const BitmapBuffer& s) {
  if (!BitmapBuffer::IsKnownFormat(s.Format())) return nullptr;
  if (s.Format() == BitmapBuffer::Gray) return bbClone(s);
  Bitmap out = Make(s, BitmapBuffer::Gray);
  if (!out) return nullptr;
  unsigned char rgb[3];
  for (uint32_t y = 0; y < s.Height(); ++y) {
    const unsigned char* in = s.Row(y);
    unsigned char* o = out->Row(y);
    for (uint32_t x = 0; x < s.Width(); ++x) {
      ColorAt(s, in, x, rgb);
      o[x] = Luma(rgb[0], rgb[1], rgb[2]);
    }
  }
  return out.release();
}

BitmapBuffer* bbRGBOf(const BitmapBuffer& s) {
  if (!BitmapBuffer::IsKnownFormat(s.Format())) return nullptr;
  if (s.Format() == BitmapBuffer::RGB) return bbClone(s);
  return CompositeRGB(s).release();
}

BitmapBuffer* bbBWOf(const BitmapBuffer& s) {
  if (!BitmapBuffer::IsKnownFormat(s.Format())) return nullptr;
  if (s.Format() == BitmapBuffer::BW) return bbClone(s);
  Bitmap gray(bbGrayOf(s));
  if (!gray) return nullptr;
  Pix* pix = bbPixFromBitmap(*gray);
  if (pix == nullptr) return nullptr;
  Pix* bw = pixDitherToBinary(pix);
  pixDestroy(&pix);
  BitmapBuffer* out = bbBitmapFromPix(bw, BitmapBuffer::BW, nullptr);
  pixDestroy(&bw);
  if (out != nullptr) out->SetResolution(s.Resolution());
  return out;
}

BitmapBuffer* bbPaletteOf(const BitmapBuffer& s) {
  switch (s.Format()) {
    case BitmapBuffer::Indexed:
      return bbClone(s);
    case BitmapBuffer::Gray:
    case BitmapBuffer::BW: {
      Bitmap gray(bbGrayOf(s));
      Bitmap out = gray ? Make(s, BitmapBuffer::Indexed) : nullptr;
      if (!out) return nullptr;
      std::memcpy(out->Data(), gray->Data(), gray->DataSize());  // the palette is a gray ramp
      return out.release();
    }
    case BitmapBuffer::RGB:
    case BitmapBuffer::RGBA: {
      Bitmap rgb = CompositeRGB(s);
      Bitmap out = rgb ? Make(s, BitmapBuffer::Indexed) : nullptr;
      if (!out) return nullptr;
      if (ExactPalette(*rgb, out.get())) return out.release();
      out = QuantizedPalette(*rgb);
      if (out) out->SetResolution(s.Resolution());
      return out.release();
    }
    default:
      return nullptr;
  }
}

BitmapBuffer* bbThresholdToBW(const BitmapBuffer& gray, bbProgress* progress) {
  if (gray.Format() != BitmapBuffer::Gray) return nullptr;
  Bitmap out = Make(gray, BitmapBuffer::BW);
  if (!out) return nullptr;
  for (uint32_t y = 0; y < gray.Height(); ++y) {
    if (y % kBand == 0 && progress != nullptr && !progress->Step(y, gray.Height())) return nullptr;
    const unsigned char* in = gray.Row(y);
    unsigned char* o = out->Row(y);
    for (uint32_t x = 0; x < gray.Width(); ++x)
      if (in[x] < 128) o[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
  }
  return out.release();
}

BitmapBuffer* bbMapToPalette(const BitmapBuffer& rgb, const unsigned char* palette,
                             bbProgress* progress) {
  if (rgb.Format() != BitmapBuffer::RGB) return nullptr;
  Bitmap out = Make(rgb, BitmapBuffer::Indexed);
  if (!out) return nullptr;
  std::memcpy(out->Palette(), palette, 768);
  // Index + 1 of each colour met so far, 0 when not yet looked up.
  std::unique_ptr<uint16_t, decltype(&std::free)> memo(
      static_cast<uint16_t*>(std::calloc(size_t{1} << 24, sizeof(uint16_t))), &std::free);
  if (!memo) return nullptr;
  for (uint32_t y = 0; y < rgb.Height(); ++y) {
    if (y % kBand == 0 && progress != nullptr && !progress->Step(y, rgb.Height())) return nullptr;
    const unsigned char* in = rgb.Row(y);
    unsigned char* o = out->Row(y);
    for (uint32_t x = 0; x < rgb.Width(); ++x, in += 3) {
      uint16_t& slot = memo.get()[uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2]];
      if (slot == 0) {
        int best = 0;
        long bestDistance = -1;
        for (int i = 0; i < 256; ++i) {
          const long dr = long{in[0]} - palette[3 * i];
          const long dg = long{in[1]} - palette[3 * i + 1];
          const long db = long{in[2]} - palette[3 * i + 2];
          const long d = dr * dr + dg * dg + db * db;
          if (bestDistance < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
          }
        }
        slot = static_cast<uint16_t>(best + 1);
      }
      o[x] = static_cast<unsigned char>(slot - 1);
    }
  }
  return out.release();
}
