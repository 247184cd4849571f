// Flips, turns and resizes of the stand-in library; the contracts are in
// FlipRotateResize.h.
//
//   bbFlip, bbRotate, bbResize   the work of CreateFlipH and CreateFlipV,
//                                CreateRotated and CreateResized
//   SourceFacts        the source's format, resolution and palette, for after the
//                      first report
//   WorkCopy           a private copy in the format a filter works in
//                      (black-and-white -> gray, indexed -> RGB, others as they are)
//   Finish             a work-format result back in the source's format, then 100
//   FromPix            a PIX back as an image of the source's format, with row steps
//   RotatePix          Leptonica's area-mapping turn by a small angle, alpha apart
//   ClockwiseQuarters  the clockwise quarter turns Leptonica takes for a
//                      counter-clockwise count
//
// Notes:
//   1. The source is read only before the first report (Report(0)): what the work
//      needs later is in SourceFacts or in the private copy, since a report runs
//      the script's CallBack, which may collect the source (Progress.h, note 4).
//   2. Reports: flips and quarter turns 0, 50, then row steps to 100.  Other
//      turns 0, 10 (after the quarter turns), 60 (after the small turn), row steps
//      to 85 and the conversion back to 100 (row steps to 100 when there is none
//      to make).  Resizes 0, filter steps to 85 and the conversion back to 100
//      (filter steps to 100 when there is none to make); quality 0 has row steps
//      from 0 to 100.
//   3. An angle is taken modulo 360 and split into the nearest multiple of 90
//      (exact) and a rest of at most 45 degrees either way; Leptonica turns
//      clockwise, hence the rest's sign change.
#include "host/bitmap/FlipRotateResize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include <leptonica/allheaders.h>

#include "host/bitmap/ColorModes.h"
#include "host/bitmap/PixConvert.h"
#include "host/bitmap/Resample.h"

namespace {

struct PixFree {
  void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixFree>;
using Bitmap = std::unique_ptr<BitmapBuffer>;

// What the work needs of the source after its first report, when the source
// itself may be gone (Progress.h, note 4).
struct SourceFacts {
  explicit SourceFacts(const BitmapBuffer& s) : format(s.Format()), resolution(s.Resolution()) {
    std::memcpy(palette.data(), s.Palette(), palette.size());
  }
  int format;
  int resolution;
  std::array<unsigned char, 768> palette;
};

// A private copy of the source in the format a filter works in: gray for
// black-and-white, RGB for indexed, the source's own otherwise.
Bitmap WorkCopy(const BitmapBuffer& s) {
  switch (s.Format()) {
    case BitmapBuffer::BW:
      return Bitmap(bbGrayOf(s));
    case BitmapBuffer::Indexed:
      return Bitmap(bbRGBOf(s));
    default:
      return Bitmap(bbClone(s));
  }
}

// The work-format result back in the source's format, reporting up to 100.
BitmapBuffer* Finish(Bitmap work, const SourceFacts& s, bbProgress& p) {
  if (!work) return nullptr;
  Bitmap out;
  if (s.format == BitmapBuffer::BW)
    out.reset(bbThresholdToBW(*work, &p));
  else if (s.format == BitmapBuffer::Indexed)
    out.reset(bbMapToPalette(*work, s.palette.data(), &p));
  else
    out = std::move(work);
  if (!out || !p.Report(100)) return nullptr;
  out->SetResolution(s.resolution);
  return out.release();
}

// A PIX back as a BitmapBuffer of the source's format, the rows copied with
// steps from `first` percent to 100.
BitmapBuffer* FromPix(PixPtr pix, const SourceFacts& s, int spp, int first, bbProgress& p) {
  if (!pix) return nullptr;
  pixSetSpp(pix.get(), spp);
  p.BeginPart(first, 100 - first);
  Bitmap out(bbBitmapFromPix(pix.get(), s.format, &p));
  pix.reset();
  if (!out || !p.Report(100)) return nullptr;
  out->SetResolution(s.resolution);
  return out.release();
}

// Turns a gray, RGB or RGBA PIX by a small angle; the alpha plane separately.
PixPtr RotatePix(Pix* pix, double radiansClockwise) {
  const int w = pixGetWidth(pix), h = pixGetHeight(pix);
  const auto turn = [&](Pix* p) {
    return PixPtr(pixRotate(p, static_cast<float>(radiansClockwise), L_ROTATE_AREA_MAP,
                            L_BRING_IN_WHITE, w, h));
  };
  if (pixGetDepth(pix) != 32 || pixGetSpp(pix) != 4) return turn(pix);
  PixPtr alpha(pixGetRGBComponent(pix, L_ALPHA_CHANNEL));
  if (!alpha) return nullptr;
  pixSetSpp(pix, 3);
  PixPtr rgb = turn(pix);
  pixSetSpp(pix, 4);
  PixPtr turnedAlpha = turn(alpha.get());
  if (!rgb || !turnedAlpha) return nullptr;
  pixSetRGBComponent(rgb.get(), turnedAlpha.get(), L_ALPHA_CHANNEL);
  return rgb;
}

// Clockwise quarter turns of a counter-clockwise angle of 0, 90, 180 or 270.
int ClockwiseQuarters(int counterClockwiseQuarters) {
  return (4 - counterClockwiseQuarters % 4) % 4;
}

}  // namespace

BitmapBuffer* bbFlip(const BitmapBuffer& source, bool leftRight, bbProgress& p) {
  const SourceFacts s(source);
  PixPtr pix(bbPixFromBitmap(source));
  if (!pix || !p.Report(0)) return nullptr;
  if (leftRight)
    pixFlipLR(pix.get(), pix.get());
  else
    pixFlipTB(pix.get(), pix.get());
  if (!p.Report(50)) return nullptr;
  const int spp = pixGetSpp(pix.get());
  return FromPix(std::move(pix), s, spp, 50, p);
}

BitmapBuffer* bbRotate(const BitmapBuffer& source, double degrees, bbProgress& p) {
  if (!std::isfinite(degrees)) return nullptr;
  // Split the turn into quarter turns (exact) and a rest of at most 45 degrees
  // either way, which Leptonica turns with an enclosing canvas that fits.
  const double turn = std::fmod(degrees, 360.0);
  const double nearest = std::round(turn / 90.0);
  const double rest = turn - 90.0 * nearest;
  const int quarters = static_cast<int>(nearest + 4) % 4;
  const SourceFacts s(source);
  if (rest == 0) {
    PixPtr pix(bbPixFromBitmap(source));
    if (!pix || !p.Report(0)) return nullptr;
    const int spp = pixGetSpp(pix.get());
    PixPtr turned(pixRotateOrth(pix.get(), ClockwiseQuarters(quarters)));
    pix.reset();
    if (!turned || !p.Report(50)) return nullptr;
    return FromPix(std::move(turned), s, spp, 50, p);
  }
  PixPtr pix;
  int work = 0;
  {
    Bitmap copy = WorkCopy(source);
    if (!copy) return nullptr;
    work = copy->Format();
    pix.reset(bbPixFromBitmap(*copy));
  }
  if (!pix || !p.Report(0)) return nullptr;
  const int spp = pixGetSpp(pix.get());
  if (quarters != 0) {
    PixPtr quartered(pixRotateOrth(pix.get(), ClockwiseQuarters(quarters)));
    if (!quartered || !p.Report(10)) return nullptr;
    pix = std::move(quartered);
    pixSetSpp(pix.get(), spp);
  }
  PixPtr turned = RotatePix(pix.get(), -rest * M_PI / 180.0);
  pix.reset();
  if (!turned || !p.Report(60)) return nullptr;
  pixSetSpp(turned.get(), spp);
  p.BeginPart(60, work != s.format ? 25 : 40);
  Bitmap result(bbBitmapFromPix(turned.get(), work, &p));
  turned.reset();
  p.BeginPart(85, 15);
  return Finish(std::move(result), s, p);
}

BitmapBuffer* bbResize(const BitmapBuffer& source, uint32_t width, uint32_t height, int quality,
                       bool smooth, bool keepAspect, bbProgress& p) {
  if (width == 0 || height == 0 || source.Width() == 0 || source.Height() == 0) return nullptr;
  if (keepAspect) {
    const double scale = std::min(static_cast<double>(width) / source.Width(),
                                  static_cast<double>(height) / source.Height());
    width = static_cast<uint32_t>(std::max(1.0, std::round(source.Width() * scale)));
    height = static_cast<uint32_t>(std::max(1.0, std::round(source.Height() * scale)));
  }
  const SourceFacts s(source);
  if (quality <= 0) {
    Bitmap copy(bbClone(source));
    if (!copy || !p.Report(0)) return nullptr;
    Bitmap out(bbResampleNearest(*copy, width, height, &p));
    if (!out || !p.Report(100)) return nullptr;
    return out.release();
  }
  Bitmap copy = WorkCopy(source);
  if (!copy || !p.Report(0)) return nullptr;
  p.BeginPart(0, copy->Format() != s.format ? 85 : 100);
  Bitmap result(bbResample(*copy, width, height, quality == 1 ? bbFilter::Bilinear : bbFilter::Best,
                           smooth, &p));
  copy.reset();
  p.BeginPart(85, 15);
  return Finish(std::move(result), s, p);
}
