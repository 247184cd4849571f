// Image files of the stand-in library through Leptonica; the contracts are in
// ImageFiles.h.
//
//   bbLoadImage     any file Leptonica reads, in the format its pixels suit
//   bbSaveImage     a file of the kind its ending names
//   IsGrayRampBmp   an 8-bit BMP whose colour map is the gray ramp written for gray
//   FileFormatOf    Leptonica's file format for a path's ending, any letter case
//
// Notes:
//   1. Files are opened here rather than by Leptonica, so that a failure's message
//      can give the system's reason.
//   2. A file that could not be encoded or closed is removed: no half-written
//      image is left behind.
#include "host/bitmap/ImageFiles.h"

#include <strings.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <leptonica/allheaders.h>

#include "host/bitmap/PixConvert.h"

namespace {

// Leptonica writes an 8-bit gray image to BMP with a gray ramp colour map.
bool IsGrayRampBmp(Pix* pix) {
  PIXCMAP* cmap = pixGetColormap(pix);
  if (pixGetInputFormat(pix) != IFF_BMP || pixGetDepth(pix) != 8 || cmap == nullptr ||
      pixcmapGetCount(cmap) != 256)
    return false;
  for (int i = 0; i < 256; ++i) {
    l_int32 r, g, b;
    pixcmapGetColor(cmap, i, &r, &g, &b);
    if (r != i || g != i || b != i) return false;
  }
  return true;
}

int FileFormatOf(const char* path) {
  const char* dot = std::strrchr(path, '.');
  const char* slash = std::strrchr(path, '/');
  if (dot == nullptr || (slash != nullptr && dot < slash)) return IFF_UNKNOWN;
  static const struct {
    const char* ending;
    int format;
  } kEndings[] = {{".png", IFF_PNG},      {".jpg", IFF_JFIF_JPEG}, {".jpeg", IFF_JFIF_JPEG},
                  {".tif", IFF_TIFF_ZIP}, {".tiff", IFF_TIFF_ZIP}, {".bmp", IFF_BMP},
                  {".pnm", IFF_PNM},      {".pbm", IFF_PNM},       {".pgm", IFF_PNM},
                  {".ppm", IFF_PNM}};
  for (const auto& e : kEndings)
    if (strcasecmp(dot, e.ending) == 0) return e.format;
  return IFF_UNKNOWN;
}

}  // namespace

BitmapBuffer* bbLoadImage(const char* path, char* error, size_t size) {
  bbQuietLeptonica();
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::snprintf(error, size, "cannot open %s: %s", path, std::strerror(errno));
    return nullptr;
  }
  Pix* read = pixReadStream(file, 0);
  std::fclose(file);
  if (read == nullptr) {
    std::snprintf(error, size, "cannot read %s: not an image file of a known kind", path);
    return nullptr;
  }
  if (IsGrayRampBmp(read)) pixDestroyColormap(read);
  int format = 0;
  Pix* pix = bbPixToKnownKind(read, &format);
  pixDestroy(&read);
  BitmapBuffer* b = bbBitmapFromPix(pix, format, nullptr);
  pixDestroy(&pix);
  if (b == nullptr) std::snprintf(error, size, "cannot read %s: unsupported pixel layout", path);
  return b;
}

bool bbSaveImage(const BitmapBuffer& bitmap, const char* path, char* error, size_t size) {
  bbQuietLeptonica();
  const int format = FileFormatOf(path);
  if (format == IFF_UNKNOWN) {
    std::snprintf(error, size,
                  "cannot write %s: unknown file ending (png, jpg, tif, bmp or pnm expected)",
                  path);
    return false;
  }
  Pix* pix = bbPixFromBitmap(bitmap);
  if (pix == nullptr) {
    std::snprintf(error, size, "cannot write %s: out of memory or empty image", path);
    return false;
  }
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    std::snprintf(error, size, "cannot write %s: %s", path, std::strerror(errno));
    pixDestroy(&pix);
    return false;
  }
  const bool written = pixWriteStream(file, pix, format) == 0;
  pixDestroy(&pix);
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    std::snprintf(error, size, "cannot write %s: the encoder failed", path);
    std::remove(path);
    return false;
  }
  return true;
}
