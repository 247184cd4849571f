// Conversions between the library's BitmapBuffer and Leptonica's PIX.
//
//   bbPixFromBitmap     a new PIX holding the image (format -> depth below)
//   bbBitmapFromPix     a new BitmapBuffer of a given format from a PIX of its kind
//   bbPixToKnownKind    any PIX Leptonica reads -> one of the five kinds, with its format
//   bbQuietLeptonica    silences Leptonica's own messages on standard error (once)
//
// Kinds of PIX, one per format:
//   RGB      32 bpp, 3 samples per pixel
//   RGBA     32 bpp, 4 samples per pixel (alpha in the low byte)
//   gray     8 bpp, no colour map
//   BW       1 bpp, no colour map, 1 is black (as in BitmapBuffer)
//   indexed  8 bpp with a colour map of at most 256 entries
//
// Notes:
//   1. The resolution travels both ways (Leptonica's x resolution).
//   2. bbBitmapFromPix gives null when the PIX is not of the format's kind, when
//      memory runs out, or when a progress report answers that the work is
//      cancelled.  It reports in bands of rows through `progress` (may be null).
//   3. Palette entries beyond the colour map's end keep the BitmapBuffer's default
//      (a gray ramp); the padding bits of black-and-white rows are zero.
//   4. Every returned PIX belongs to the caller (pixDestroy).
#ifndef KEL_HOST_BITMAP_PIXCONVERT_H
#define KEL_HOST_BITMAP_PIXCONVERT_H

#include "host/bitmap/Progress.h"
#include "transform/BitmapLibrary.h"

struct Pix;

Pix* bbPixFromBitmap(const BitmapBuffer& bitmap);
BitmapBuffer* bbBitmapFromPix(Pix* pix, int format, bbProgress* progress);
// Null when Leptonica cannot convert it; *format receives the code of the kind.
Pix* bbPixToKnownKind(Pix* pix, int* format);
// The library reports its failures itself (null, or a message for a file).
void bbQuietLeptonica();

#endif  // KEL_HOST_BITMAP_PIXCONVERT_H
