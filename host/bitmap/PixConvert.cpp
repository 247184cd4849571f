// BitmapBuffer <-> PIX, row by row.
#include "host/bitmap/PixConvert.h"

#include <cstring>
#include <memory>
#include <new>

#include <leptonica/allheaders.h>

namespace {

// Rows converted between two progress steps.
constexpr uint32_t kBand = 64;

// Gate for bbBitmapFromPix: it must pass before rows are copied, because CopyRowFromPix trusts the
// depth that the format implies. RGB accepts four samples too, and the alpha is then dropped.
bool IsKind(Pix* pix, int format) {
  const int d = pixGetDepth(pix);
  const bool cmap = pixGetColormap(pix) != nullptr;
  switch (format) {
    case BitmapBuffer::RGB:
      return d == 32;
    case BitmapBuffer::RGBA:
      return d == 32 && pixGetSpp(pix) == 4;
    case BitmapBuffer::Gray:
      return d == 8 && !cmap;
    case BitmapBuffer::BW:
      return d == 1 && !cmap;
    case BitmapBuffer::Indexed:
      return d == 8 && cmap && pixcmapGetCount(pixGetColormap(pix)) <= 256;
    default:
      return false;
  }
}

// Expects a line already cleared by bbPixFromBitmap, since it writes just the bytes the bitmap row
// holds.
void CopyRowToPix(const BitmapBuffer& b, uint32_t y, l_uint32* line) {
  const unsigned char* row = b.Row(y);
  const uint32_t w = b.Width();
  switch (b.Format()) {
    case BitmapBuffer::RGB:
      for (uint32_t x = 0; x < w; ++x, row += 3)
        composeRGBAPixel(row[0], row[1], row[2], 255, line + x);
      break;
    case BitmapBuffer::RGBA:
      for (uint32_t x = 0; x < w; ++x, row += 4)
        composeRGBAPixel(row[0], row[1], row[2], row[3], line + x);
      break;
    default:  // gray, indexed and black-and-white rows are bytes in the same order
      // Leptonica keeps the leftmost pixel in the high end of each 32-bit word, so a plain memcpy
      // would swap bytes on a little-endian machine; the macro picks the right byte on either
      // kind.
      for (size_t i = 0; i < b.Stride(); ++i) SET_DATA_BYTE(line, i, row[i]);
      break;
  }
}

void CopyRowFromPix(const l_uint32* line, BitmapBuffer& b, uint32_t y) {
  unsigned char* row = b.Row(y);
  const uint32_t w = b.Width();
  switch (b.Format()) {
    case BitmapBuffer::RGB:
      for (uint32_t x = 0; x < w; ++x, row += 3) {
        const l_uint32 p = line[x];
        row[0] = p >> L_RED_SHIFT & 0xFF;
        row[1] = p >> L_GREEN_SHIFT & 0xFF;
        row[2] = p >> L_BLUE_SHIFT & 0xFF;
      }
      break;
    case BitmapBuffer::RGBA:
      for (uint32_t x = 0; x < w; ++x, row += 4) {
        const l_uint32 p = line[x];
        row[0] = p >> L_RED_SHIFT & 0xFF;
        row[1] = p >> L_GREEN_SHIFT & 0xFF;
        row[2] = p >> L_BLUE_SHIFT & 0xFF;
        row[3] = p >> L_ALPHA_SHIFT & 0xFF;
      }
      break;
    default:
      for (size_t i = 0; i < b.Stride(); ++i) row[i] = GET_DATA_BYTE(line, i);
      // Clears the bits past the last pixel. For w = 10, 0xFF00 >> 2 is 0x3FC0, whose low byte
      // 0xC0 keeps two pixels. Full bytes are skipped because a shift of 0 would give the mask
      // 0x00 and erase eight real pixels.
      if (b.Format() == BitmapBuffer::BW && w % 8 != 0)
        row[b.Stride() - 1] &= static_cast<unsigned char>(0xFF00 >> (w % 8));
      break;
  }
}

// Turns an exception from the constructor into null, so that bbBitmapFromPix reports failure by
// its result alone.
BitmapBuffer* NewBitmap(uint32_t w, uint32_t h, int format) {
  try {
    return new BitmapBuffer(w, h, format);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void bbQuietLeptonica() {
  static const bool once = [] {
    setMsgSeverity(L_SEVERITY_NONE);
    return true;
  }();
  (void)once;
}

Pix* bbPixFromBitmap(const BitmapBuffer& b) {
  const int format = b.Format();
  const int depth = format == BitmapBuffer::BW                                    ? 1
                    : format == BitmapBuffer::RGB || format == BitmapBuffer::RGBA ? 32
                                                                                  : 8;
  // Unknown formats got depth 8 above, so they must be turned away before a PIX is made.
  if (!BitmapBuffer::IsKnownFormat(format) || b.Width() == 0 || b.Height() == 0) return nullptr;
  Pix* pix = pixCreateNoInit(b.Width(), b.Height(), depth);
  if (pix == nullptr) return nullptr;
  // A new 32-bit PIX counts three samples; without this the alpha would be ignored when the image
  // is written or converted back.
  if (format == BitmapBuffer::RGBA) pixSetSpp(pix, 4);
  pixSetResolution(pix, b.Resolution(), b.Resolution());
  if (format == BitmapBuffer::Indexed) {
    PIXCMAP* cmap = pixcmapCreate(8);
    const unsigned char* pal = b.Palette();
    // All 256 entries go in, in order, so each pixel's index keeps its meaning.
    for (int i = 0; i < 256; ++i) pixcmapAddColor(cmap, pal[3 * i], pal[3 * i + 1], pal[3 * i + 2]);
    // The PIX now owns the map and frees it with itself.
    pixSetColormap(pix, cmap);
  }
  l_uint32* data = pixGetData(pix);
  const int wpl = pixGetWpl(pix);
  for (uint32_t y = 0; y < b.Height(); ++y) {
    l_uint32* line = data + static_cast<size_t>(y) * wpl;
    // pixCreateNoInit leaves the memory unset, and the row may end before its last 32-bit word
    // does.
    std::memset(line, 0, sizeof(l_uint32) * wpl);
    CopyRowToPix(b, y, line);
  }
  return pix;
}

BitmapBuffer* bbBitmapFromPix(Pix* pix, int format, bbProgress* progress) {
  // A null PIX is accepted so that bbLoadImage can pass on a failed conversion unchecked.
  if (pix == nullptr || !IsKind(pix, format)) return nullptr;
  const uint32_t w = pixGetWidth(pix);
  const uint32_t h = pixGetHeight(pix);
  std::unique_ptr<BitmapBuffer> b(NewBitmap(w, h, format));
  if (!b) return nullptr;
  b->SetResolution(pixGetXRes(pix));
  if (format == BitmapBuffer::Indexed) {
    PIXCMAP* cmap = pixGetColormap(pix);
    unsigned char* pal = b->Palette();
    for (int i = 0; i < pixcmapGetCount(cmap); ++i) {
      l_int32 r, g, bl;
      pixcmapGetColor(cmap, i, &r, &g, &bl);
      pal[3 * i] = r;
      pal[3 * i + 1] = g;
      pal[3 * i + 2] = bl;
    }
  }
  const l_uint32* data = pixGetData(pix);
  const int wpl = pixGetWpl(pix);
  for (uint32_t y = 0; y < h; ++y) {
    // With h = 130 the steps come at rows 0, 64 and 128, then once more after the loop. Cancelling
    // at any of them frees the partial bitmap through the unique_ptr.
    if (y % kBand == 0 && progress != nullptr && !progress->Step(y, h)) return nullptr;
    CopyRowFromPix(data + static_cast<size_t>(y) * wpl, *b, y);
  }
  if (progress != nullptr && !progress->Step(h, h)) return nullptr;
  return b.release();
}

// The result is a separate PIX, so the caller still destroys its own. The format is meaningful
// only when the result is not null.
Pix* bbPixToKnownKind(Pix* pix, int* format) {
  if (pix == nullptr) return nullptr;
  const int d = pixGetDepth(pix);
  PIXCMAP* cmap = pixGetColormap(pix);
  if (cmap != nullptr) {
    if (d == 1 && pixcmapGetCount(cmap) == 2) {
      // A two-colour map of black and white is a black-and-white image.
      l_int32 r0, g0, b0, r1, g1, b1;
      pixcmapGetColor(cmap, 0, &r0, &g0, &b0);
      pixcmapGetColor(cmap, 1, &r1, &g1, &b1);
      // 765 is 3 * 255, a sum only pure white reaches.
      const bool whiteBlack = r0 + g0 + b0 == 765 && r1 + g1 + b1 == 0;
      const bool blackWhite = r0 + g0 + b0 == 0 && r1 + g1 + b1 == 765;
      if (whiteBlack || blackWhite) {
        Pix* out = pixCopy(nullptr, pix);
        if (out == nullptr) return nullptr;
        pixDestroyColormap(out);
        // Without a map a 1 bit means black; here 0 was black, so the bits are flipped to keep the
        // picture.
        if (blackWhite) pixInvert(out, out);
        *format = BitmapBuffer::BW;
        return out;
      }
    }
    *format = BitmapBuffer::Indexed;
    if (d == 8) return pixCopy(nullptr, pix);
    if (d != 1) return pixConvertTo8(pix, 1);
    // Leptonica's 1-bit to 8-bit conversion makes its own black and white map,
    // so a two-colour map is carried over here.
    Pix* out = pixCreate(pixGetWidth(pix), pixGetHeight(pix), 8);
    if (out == nullptr) return nullptr;
    pixCopyResolution(out, pix);
    PIXCMAP* map = pixcmapCreate(8);
    for (int i = 0; i < pixcmapGetCount(cmap); ++i) {
      l_int32 r, g, b;
      pixcmapGetColor(cmap, i, &r, &g, &b);
      pixcmapAddColor(map, r, g, b);
    }
    pixSetColormap(out, map);
    for (l_int32 y = 0; y < pixGetHeight(pix); ++y) {
      const l_uint32* in = pixGetData(pix) + y * pixGetWpl(pix);
      l_uint32* line = pixGetData(out) + y * pixGetWpl(out);
      // Each bit becomes a byte holding 0 or 1, the index into the map copied above.
      for (l_int32 x = 0; x < pixGetWidth(pix); ++x) SET_DATA_BYTE(line, x, GET_DATA_BIT(in, x));
    }
    return out;
  }
  switch (d) {
    case 1:
      *format = BitmapBuffer::BW;
      return pixCopy(nullptr, pix);
    case 2:
    case 4:
    case 8:
    case 16:
      *format = BitmapBuffer::Gray;
      // The 0 asks for plain gray without a map, as IsKind demands; a 2-bit sample of 1 becomes
      // 85.
      return pixConvertTo8(pix, 0);
    case 24:
    case 32: {
      Pix* out = d == 32 ? pixCopy(nullptr, pix) : pixConvertTo32(pix);
      if (out == nullptr) return nullptr;
      *format = pixGetSpp(out) == 4 ? BitmapBuffer::RGBA : BitmapBuffer::RGB;
      return out;
    }
    default:
      return nullptr;
  }
}
