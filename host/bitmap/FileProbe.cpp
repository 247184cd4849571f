// Probes of image files: the kind from the first bytes (Leptonica), and quiet
// trial decodes of PNG (libpng) and JPEG (libjpeg).
//
//   bbFileKind, bbKindName, bbProbe    as in FileProbe.h
//   ProbePng, ProbeJpeg                the trial decodes
//
// Notes:
//   1. Both libraries report a fatal error by a longjmp out of their error
//      handler.  The functions that call setjmp keep everything that changes
//      after it in a state owned by their caller, and hold nothing with a
//      destructor, so the jump skips no clean-up and reads no stale local.
#include "host/bitmap/FileProbe.h"

#include <csetjmp>

#include <jpeglib.h>
#include <leptonica/allheaders.h>
#include <png.h>

namespace {

bool TooMany(uint32_t width, uint32_t height) {
  return static_cast<uint64_t>(width) * height > kMaxPixels;
}

// ---- PNG

struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_bytep row = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
};

[[noreturn]] void QuietPngError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

void QuietPngWarning(png_structp, png_const_charp) {}

// Reads every row of every pass and the chunks after the image up to IEND.
bbProbeResult DecodePng(std::FILE* file, PngState* s) {
  if (setjmp(png_jmpbuf(s->png))) return bbProbeResult::Damaged;
  png_init_io(s->png, file);
  png_read_info(s->png, s->info);
  s->width = png_get_image_width(s->png, s->info);
  s->height = png_get_image_height(s->png, s->info);
  if (TooMany(s->width, s->height)) return bbProbeResult::TooLarge;
  const int passes = png_set_interlace_handling(s->png);
  png_read_update_info(s->png, s->info);
  s->row = static_cast<png_bytep>(png_malloc(s->png, png_get_rowbytes(s->png, s->info)));
  for (int pass = 0; pass < passes; ++pass)
    for (uint32_t y = 0; y < s->height; ++y) png_read_row(s->png, s->row, nullptr);
  png_read_end(s->png, nullptr);
  return bbProbeResult::Sound;
}

bbProbeResult ProbePng(std::FILE* file, uint32_t* width, uint32_t* height) {
  PngState s;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietPngError, QuietPngWarning);
  if (s.png == nullptr) return bbProbeResult::Damaged;
  s.info = png_create_info_struct(s.png);
  bbProbeResult result = s.info == nullptr ? bbProbeResult::Damaged : DecodePng(file, &s);
  // A header that was read before the error declares the size (note 2).
  if (result == bbProbeResult::Damaged && s.info != nullptr) {
    s.width = png_get_image_width(s.png, s.info);
    s.height = png_get_image_height(s.png, s.info);
    if (TooMany(s.width, s.height)) result = bbProbeResult::TooLarge;
  }
  if (s.row != nullptr) png_free(s.png, s.row);
  png_destroy_read_struct(&s.png, s.info != nullptr ? &s.info : nullptr, nullptr);
  *width = s.width;
  *height = s.height;
  return result;
}

// ---- JPEG

struct QuietJpegErrors {
  jpeg_error_mgr manager;  // first: libjpeg sees only this part
  std::jmp_buf jump;
  int warnings = 0;
};

[[noreturn]] void QuietJpegExit(j_common_ptr info) {
  std::longjmp(reinterpret_cast<QuietJpegErrors*>(info->err)->jump, 1);
}

// Level -1 is a warning (corrupt data); higher levels are trace messages.
void QuietJpegMessage(j_common_ptr info, int level) {
  if (level < 0) ++reinterpret_cast<QuietJpegErrors*>(info->err)->warnings;
}

void QuietJpegOutput(j_common_ptr) {}

struct JpegState {
  jpeg_decompress_struct info;
  QuietJpegErrors errors;
  uint32_t width = 0;
  uint32_t height = 0;
};

bbProbeResult DecodeJpeg(std::FILE* file, JpegState* s) {
  if (setjmp(s->errors.jump)) return bbProbeResult::Damaged;
  jpeg_stdio_src(&s->info, file);
  jpeg_read_header(&s->info, TRUE);
  s->width = s->info.image_width;
  s->height = s->info.image_height;
  if (TooMany(s->width, s->height)) return bbProbeResult::TooLarge;
  jpeg_start_decompress(&s->info);
  JSAMPARRAY row =
      (*s->info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&s->info), JPOOL_IMAGE,
                                   s->info.output_width * s->info.output_components, 1);
  while (s->info.output_scanline < s->info.output_height) jpeg_read_scanlines(&s->info, row, 1);
  jpeg_finish_decompress(&s->info);
  return s->errors.warnings == 0 ? bbProbeResult::Sound : bbProbeResult::Damaged;
}

bbProbeResult ProbeJpeg(std::FILE* file, uint32_t* width, uint32_t* height) {
  JpegState s;
  s.info.err = jpeg_std_error(&s.errors.manager);
  s.errors.manager.error_exit = QuietJpegExit;
  s.errors.manager.emit_message = QuietJpegMessage;
  s.errors.manager.output_message = QuietJpegOutput;
  jpeg_create_decompress(&s.info);
  bbProbeResult result = DecodeJpeg(file, &s);
  // The frame header, when it was read before the error, declares the size
  // (jpeg_create_decompress zeroes it before).
  if (result == bbProbeResult::Damaged) {
    s.width = s.info.image_width;
    s.height = s.info.image_height;
    if (TooMany(s.width, s.height)) result = bbProbeResult::TooLarge;
  }
  jpeg_destroy_decompress(&s.info);
  *width = s.width;
  *height = s.height;
  return result;
}

}  // namespace

// From the signature alone: Leptonica's check of a stream would also open a TIFF
// file to learn its compression, and a damaged one would pass for no image.
int bbFileKind(std::FILE* file) {
  l_uint8 first[16] = {0};
  std::rewind(file);
  const size_t got = std::fread(first, 1, 12, file);
  std::rewind(file);
  l_int32 kind = IFF_UNKNOWN;
  if (got < 2 || findFileFormatBuffer(first, &kind) != 0) return IFF_UNKNOWN;
  return kind;
}

const char* bbKindName(int kind) {
  if (L_FORMAT_IS_TIFF(kind)) return "TIFF";
  switch (kind) {
    case IFF_BMP:
      return "BMP";
    case IFF_JFIF_JPEG:
      return "JPEG";
    case IFF_PNG:
      return "PNG";
    case IFF_PNM:
      return "Netpbm";
    case IFF_GIF:
      return "GIF";
    case IFF_JP2:
      return "JPEG 2000";
    case IFF_WEBP:
      return "WebP";
    default:
      return nullptr;
  }
}

bbProbeResult bbProbe(std::FILE* file, int kind, uint32_t* width, uint32_t* height) {
  *width = *height = 0;
  std::rewind(file);
  const bbProbeResult result = kind == IFF_PNG         ? ProbePng(file, width, height)
                               : kind == IFF_JFIF_JPEG ? ProbeJpeg(file, width, height)
                                                       : bbProbeResult::Sound;
  std::rewind(file);
  return result;
}
