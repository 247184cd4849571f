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

#include "host/bitmap/FileProbe.h"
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
                  {".ppm", IFF_PNM},      {".gif", IFF_GIF}};
  for (const auto& e : kEndings)
    if (strcasecmp(dot, e.ending) == 0) return e.format;
  return IFF_UNKNOWN;
}

}  // namespace

namespace {

// Why a file of no known kind cannot be read: it is empty, the system refused
// to read it (a folder, say), or its first bytes are of no kind we know.
void DescribeUnknown(std::FILE* file, const char* path, char* error, size_t size) {
  std::rewind(file);
  errno = 0;
  const bool empty = std::fgetc(file) == EOF;
  if (empty && std::ferror(file))
    std::snprintf(error, size, "cannot read %s: %s", path, std::strerror(errno));
  else if (empty)
    std::snprintf(error, size, "cannot read %s: the file is empty", path);
  else
    std::snprintf(error, size, "cannot read %s: not an image file of a known kind", path);
}

}  // namespace

BitmapBuffer* bbLoadImage(const char* path, char* error, size_t size) {
  bbQuietLeptonica();
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::snprintf(error, size, "cannot open %s: %s", path, std::strerror(errno));
    return nullptr;
  }
  const int kind = bbFileKind(file);
  const char* kindName = bbKindName(kind);
  if (kindName == nullptr) {
    DescribeUnknown(file, path, error, size);
    std::fclose(file);
    return nullptr;
  }
  uint32_t width = 0, height = 0;
  const bbProbeResult probe = bbProbe(file, kind, &width, &height);
  Pix* read = probe == bbProbeResult::Sound ? pixReadStream(file, 0) : nullptr;
  std::fclose(file);
  if (probe == bbProbeResult::TooLarge) {
    std::snprintf(error, size, "cannot read %s: %s image too large (%lu x %lu pixels)", path,
                  kindName, static_cast<unsigned long>(width), static_cast<unsigned long>(height));
    return nullptr;
  }
  if (read == nullptr) {
    std::snprintf(error, size, "cannot read %s: %s file is truncated or damaged", path, kindName);
    return nullptr;
  }
  if (IsGrayRampBmp(read)) pixDestroyColormap(read);
  int format = 0;
  Pix* pix = bbPixToKnownKind(read, &format);
  pixDestroy(&read);
  BitmapBuffer* b = bbBitmapFromPix(pix, format, nullptr);
  pixDestroy(&pix);
  if (b == nullptr)
    std::snprintf(error, size, "cannot read %s: %s image of an unsupported pixel layout", path,
                  kindName);
  return b;
}

bool bbSaveImage(const BitmapBuffer& bitmap, const char* path, char* error, size_t size) {
  bbQuietLeptonica();
  const int format = FileFormatOf(path);
  if (format == IFF_UNKNOWN) {
    std::snprintf(error, size,
                  "cannot write %s: unknown file ending (png, jpg, tif, bmp, gif or pnm expected)",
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
