// Colour-mode conversions of the stand-in library, BitmapBuffer to BitmapBuffer.
//
//   bbClone          an independent copy made without the copy constructor
//   bbGrayOf         gray (5) from any format
//   bbRGBOf          RGB (3) from any format
//   bbBWOf           black-and-white (6) from any format, Floyd-Steinberg dithered
//   bbPaletteOf      indexed (8) from any format, a 256-colour palette, dithered
//   bbThresholdToBW  black-and-white from gray, black below 128 (no dither)
//   bbMapToPalette   indexed from RGB: each pixel the nearest colour of a palette
//
// Each returns a new image or null (out of memory, an unknown format, or a
// progress report that answered "cancelled"), never throws, and copies the
// source's resolution.
//
// Notes:
//   1. Gray is 0.299 R + 0.587 G + 0.114 B, rounded; alpha is composited on white
//      first.  Pure black stays 0 and pure white 255 in every conversion.
//   2. bbBWOf dithers with Leptonica's Floyd-Steinberg, whose clipping leaves
//      pixels within 10 of black or white unspread: black and white areas stay
//      solid.  A black-and-white source is cloned.
//   3. bbPaletteOf: an image of at most 256 colours gets exactly those colours;
//      otherwise Leptonica's median cut picks 254 colours with dithering, and
//      pure black and pure white pixels get exact black and white entries.  Gray
//      keeps its values with a gray ramp palette; black-and-white maps to the
//      ramp's 0 and 255.  An indexed source is cloned.
//   4. bbMapToPalette finds the nearest palette colour by squared distance (the
//      lowest index among equals), once per distinct colour.
#ifndef KEL_HOST_BITMAP_COLORMODES_H
#define KEL_HOST_BITMAP_COLORMODES_H

#include "host/bitmap/Progress.h"
#include "transform/BitmapLibrary.h"

BitmapBuffer* bbClone(const BitmapBuffer& source);
BitmapBuffer* bbGrayOf(const BitmapBuffer& source);
BitmapBuffer* bbRGBOf(const BitmapBuffer& source);
BitmapBuffer* bbBWOf(const BitmapBuffer& source);
BitmapBuffer* bbPaletteOf(const BitmapBuffer& source);
BitmapBuffer* bbThresholdToBW(const BitmapBuffer& gray, bbProgress* progress);
// palette: 256 entries of red, green, blue.
BitmapBuffer* bbMapToPalette(const BitmapBuffer& rgb, const unsigned char* palette,
                             bbProgress* progress);

#endif  // KEL_HOST_BITMAP_COLORMODES_H
