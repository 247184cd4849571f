// Image files of the stand-in library, read and written through Leptonica.
//
//   bbLoadImage   a new BitmapBuffer from a PNG, JPEG, TIFF, BMP, GIF or Netpbm file
//   bbSaveImage   writes PNG, JPEG, TIFF, BMP, GIF or Netpbm, chosen by the file's ending
//
// Notes:
//   1. Both write a one-line reason into `error` (at most `size` bytes with its NUL)
//      when they fail, and never throw.
//   2. Loading picks the format from what the file holds: 1 bit -> black-and-white
//      (also a two-entry black/white colour map), other colour maps -> indexed
//      (but an 8-bit BMP with a gray ramp map, as gray images are written, -> gray),
//      2, 4, 8 and 16 bits of gray -> gray, colour -> RGB, or RGBA with alpha.
//   3. Endings, any letter case: .png; .jpg, .jpeg; .tif, .tiff (zip compressed,
//      lossless); .bmp; .gif; .pnm, .pbm, .pgm, .ppm.  JPEG, BMP, GIF and Netpbm
//      keep no alpha; JPEG and Netpbm keep no palette.  GIF keeps no resolution.
//   4. A GIF holds a colour map: indexed and black-and-white images are kept
//      exactly; a gray image is stored as a map of its grays and loads as an
//      indexed image of the same colours; RGB (and RGBA, without its alpha) is
//      reduced by Leptonica to at most 256 colours (octree, with dithering) and
//      loads as indexed.
#ifndef KEL_HOST_BITMAP_IMAGEFILES_H
#define KEL_HOST_BITMAP_IMAGEFILES_H

#include <cstddef>

#include "transform/BitmapLibrary.h"

BitmapBuffer* bbLoadImage(const char* path, char* error, size_t size);
bool bbSaveImage(const BitmapBuffer& bitmap, const char* path, char* error, size_t size);

#endif  // KEL_HOST_BITMAP_IMAGEFILES_H
