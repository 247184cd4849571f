// Flips, turns and resizes of the stand-in library.
//
//   bbFlip     mirror left-right (the horizontal flip) or top-bottom
//   bbRotate   turn by degrees counter-clockwise, enlarged to hold the whole image
//   bbResize   exactly width x height (or fitted inside it) at a quality
//
// Each keeps the source's format and resolution and returns a new image, or null
// for an unknown format, a non-finite angle, a zero size, lack of memory, or a
// progress report that answered "cancelled".
//
// Notes:
//   1. Reports: 0 once the source has been read (into a private copy: the source
//      is never read again, see Progress.h), then steps, and 100 at the end.
//   2. Flips and turns by a multiple of 90 degrees move pixels exactly, in every
//      format (Leptonica's pixFlipLR, pixFlipTB, pixRotateOrth).
//   3. Other angles: quarter turns as above for the nearest multiple of 90, then
//      Leptonica's area-mapping rotation of the rest (at most 45 degrees), white brought in, on
//      gray, RGB, or RGBA (the alpha turned as a separate gray plane, opaque in
//      the new corners).  Black-and-white turns in gray and is thresholded back at
//      128; indexed turns in RGB and maps back to the nearest colours of its own
//      palette.
//   4. Resize quality 0: nearest neighbour (bbResampleNearest) in the source's own format (exact
//      pixels, palette indices, bits).  1: bilinear; 2: the best filter (area
//      averaging when shrinking, Catmull-Rom when enlarging), both by bbResample,
//      with black-and-white and indexed images filtered in gray and RGB and
//      converted back as for turns.  smooth false: no area averaging (quality 2
//      shrinks with Catmull-Rom).  keepAspect true: the largest size of the
//      source's shape that fits inside width x height.
#ifndef KEL_HOST_BITMAP_FLIPROTATERESIZE_H
#define KEL_HOST_BITMAP_FLIPROTATERESIZE_H

#include "host/bitmap/Progress.h"
#include "transform/BitmapLibrary.h"

BitmapBuffer* bbFlip(const BitmapBuffer& source, bool leftRight, bbProgress& progress);
BitmapBuffer* bbRotate(const BitmapBuffer& source, double degrees, bbProgress& progress);
BitmapBuffer* bbResize(const BitmapBuffer& source, uint32_t width, uint32_t height, int quality,
                       bool smooth, bool keepAspect, bbProgress& progress);

#endif  // KEL_HOST_BITMAP_FLIPROTATERESIZE_H
