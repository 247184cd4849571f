// Separable resampling of gray, RGB and RGBA images to an exact size.
//
//   bbAxisTaps    the source samples and weights of each output sample along one axis
//   bbResample    a new image of width x height, filtered along both axes
//   bbResampleNearest  a new image of width x height, each pixel copied from the
//                 source pixel under its centre (any format: bits, indices kept)
//
// Filters along an axis of `from` source samples and `to` output samples (sample i
// centred at (i + 0.5) * from / to - 0.5 in source coordinates):
//   Bilinear   the two nearest source samples, weighted by distance
//   Best       shrinking (and smooth): area averaging, each source sample weighted
//              by how much of it the output sample covers; otherwise Catmull-Rom
//              cubic interpolation over four samples
//
// Notes:
//   1. Samples outside the image repeat the edge.  The weights of every output
//      sample add up to 1, so flat areas (pure black, pure white) stay exact.
//   2. bbResample filters the rows horizontally into a ring of as many rows as the
//      vertical filter spans, then each output row vertically: memory stays at a
//      few rows, and the work goes in bands of output rows with a progress step
//      after each band.  The result is exactly that of filtering the whole image
//      horizontally first (the test keeps that form as the reference).
//   3. The result has the source's format and resolution; null for another
//      format, out of memory, or a cancelled progress report.
#ifndef KEL_HOST_BITMAP_RESAMPLE_H
#define KEL_HOST_BITMAP_RESAMPLE_H

#include <utility>
#include <vector>

#include "host/bitmap/Progress.h"
#include "transform/BitmapLibrary.h"

enum class bbFilter { Bilinear, Best };

// One output sample: (source index, weight) pairs, indices rising.
using bbTaps = std::vector<std::pair<uint32_t, float>>;

std::vector<bbTaps> bbAxisTaps(uint32_t from, uint32_t to, bbFilter filter, bool smooth);

BitmapBuffer* bbResample(const BitmapBuffer& source, uint32_t width, uint32_t height,
                         bbFilter filter, bool smooth, bbProgress* progress);

// Output pixel j takes source pixel floor((j + 0.5) * from / to), so that an
// enlargement by a whole factor repeats every pixel equally often.
BitmapBuffer* bbResampleNearest(const BitmapBuffer& source, uint32_t width, uint32_t height,
                                bbProgress* progress);

#endif  // KEL_HOST_BITMAP_RESAMPLE_H
