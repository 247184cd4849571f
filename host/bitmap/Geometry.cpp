/*
 * Flips, turns and resizes a bitmap into a new image that keeps the source's format and
 * resolution. Flips, multiples of 90 degrees and the lowest resize quality move or pick whole
 * pixels, so they run on the source's own format through a PIX and come back by FromPix. Other
 * turns and filtered resizes mix neighbouring pixels, so WorkCopy first gives them gray or RGB in
 * place of bits or palette indices, and Finish converts the result back. Progress reports run
 * between the steps, and a refused one ends the work with null.
 */
#include "host/bitmap/Geometry.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <leptonica/allheaders.h>

#include "host/bitmap/ColourModes.h"
#include "host/bitmap/PixConvert.h"
#include "host/bitmap/Resample.h"

namespace {

struct PixFree {
  // pixDestroy nulls the pointer it is given the address of; here that is only the local
  // parameter.
  void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixFree>;
using Bitmap = std::unique_ptr<BitmapBuffer>;

// The format a filter works in: gray for black-and-white, RGB for indexed.
int WorkFormat(int format) {
  // Must agree with the formats WorkCopy produces, because bbRotate uses this answer to read back
  // a PIX made from that copy.
  return format == BitmapBuffer::BW        ? BitmapBuffer::Gray
         : format == BitmapBuffer::Indexed ? BitmapBuffer::RGB
                                           : format;
}

// A private copy of the source in its work format.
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

// The work-format result back in the source's format; reports through 100.
BitmapBuffer* Finish(Bitmap work, const BitmapBuffer& s, bbProgress& p) {
  if (!work) return nullptr;
  Bitmap out;
  // Black-and-white is cut at 128, and indexed pixels take the nearest colours of the source's own
  // palette, so the palette survives the round trip.
  if (s.Format() == BitmapBuffer::BW)
    out.reset(bbThresholdToBW(*work, &p));
  else if (s.Format() == BitmapBuffer::Indexed)
    out.reset(bbMapToPalette(*work, s.Palette(), &p));
  else
    out = std::move(work);
  if (!out || !p.Report(100)) return nullptr;
  out->SetResolution(s.Resolution());
  return out.release();
}

// A PIX made by a Leptonica call from one of its kind, back as a BitmapBuffer of
// `format`, the rows copied with steps from `first` percent to 100.
BitmapBuffer* FromPix(PixPtr pix, int format, int spp, int first, bbProgress& p, int resolution) {
  if (!pix) return nullptr;
  // The caller passes the sample count from before the operation, so an alpha sample stays counted
  // whatever the Leptonica call recorded.
  pixSetSpp(pix.get(), spp);
  p.BeginPart(first, 100 - first);
  BitmapBuffer* out = bbBitmapFromPix(pix.get(), format, &p);
  if (out != nullptr) out->SetResolution(resolution);
  return out;
}

// Turns a gray, RGB or RGBA PIX; the alpha plane separately.
PixPtr RotatePix(Pix* pix, double radiansClockwise) {
  const int w = pixGetWidth(pix), h = pixGetHeight(pix);
  const auto turn = [&](Pix* p) {
    return PixPtr(pixRotate(p, static_cast<float>(radiansClockwise), L_ROTATE_AREA_MAP,
                            L_BRING_IN_WHITE, w, h));
  };
  if (pixGetDepth(pix) != 32 || pixGetSpp(pix) != 4) return turn(pix);
  PixPtr alpha(pixGetRGBComponent(pix, L_ALPHA_CHANNEL));
  if (!alpha) return nullptr;
  // Colour is turned as three samples, then the count goes back to 4 so the caller's PIX is left
  // as it came. White brought into the separate alpha plane is 255, which makes the new corners
  // opaque.
  pixSetSpp(pix, 3);
  PixPtr rgb = turn(pix);
  pixSetSpp(pix, 4);
  PixPtr turnedAlpha = alpha ? turn(alpha.get()) : nullptr;
  if (!rgb || !turnedAlpha) return nullptr;
  pixSetRGBComponent(rgb.get(), turnedAlpha.get(), L_ALPHA_CHANNEL);
  return rgb;
}

}  // namespace

BitmapBuffer* bbFlip(const BitmapBuffer& s, bool leftRight, bbProgress& p) {
  PixPtr pix(bbPixFromBitmap(s));
  if (!pix || !p.Report(0)) return nullptr;
  if (leftRight)
    pixFlipLR(pix.get(), pix.get());
  else
    pixFlipTB(pix.get(), pix.get());
  if (!p.Report(50)) return nullptr;
  const int spp = pixGetSpp(pix.get());
  BitmapBuffer* out = FromPix(std::move(pix), s.Format(), spp, 50, p, s.Resolution());
  // The result is a raw pointer here, so a cancelled last report has to delete it by hand.
  if (out != nullptr && !p.Report(100)) {
    delete out;
    return nullptr;
  }
  return out;
}

BitmapBuffer* bbRotate(const BitmapBuffer& s, double degrees, bbProgress& p) {
  if (!std::isfinite(degrees)) return nullptr;
  // fmod keeps the sign, hence the added turn: -450 gives -90, then 270.
  double turn = std::fmod(degrees, 360.0);
  if (turn < 0) turn += 360.0;
  if (turn == 0 || turn == 90 || turn == 180 || turn == 270) {
    PixPtr pix(bbPixFromBitmap(s));
    if (!pix || !p.Report(0)) return nullptr;
    // Leptonica counts quarters clockwise: 90 degrees gives 3, 270 gives 1, and the outer
    // remainder turns 4 into 0.
    const int clockwiseQuarters = (4 - static_cast<int>(turn / 90)) % 4;
    PixPtr turned(pixRotateOrth(pix.get(), clockwiseQuarters));
    const int spp = pixGetSpp(pix.get());
    pix.reset();
    if (!turned || !p.Report(50)) return nullptr;
    Bitmap out(FromPix(std::move(turned), s.Format(), spp, 50, p, s.Resolution()));
    if (!out || !p.Report(100)) return nullptr;
    return out.release();
  }
  const int work = WorkFormat(s.Format());
  PixPtr pix;
  {
    Bitmap copy = WorkCopy(s);
    if (!copy) return nullptr;
    pix.reset(bbPixFromBitmap(*copy));
  }
  if (!pix || !p.Report(0)) return nullptr;
  const int spp = pixGetSpp(pix.get());
  // Negated because Leptonica takes positive angles as clockwise.
  PixPtr turned = RotatePix(pix.get(), -turn * M_PI / 180.0);
  pix.reset();
  if (!turned || !p.Report(60)) return nullptr;
  const bool convertBack = work != s.Format();
  pixSetSpp(turned.get(), spp);
  // With a conversion to follow, the rows end at 85 and Finish has the last 15; otherwise they run
  // to 100.
  p.BeginPart(60, convertBack ? 25 : 40);
  Bitmap result(bbBitmapFromPix(turned.get(), work, &p));
  turned.reset();
  if (!result) return nullptr;
  p.BeginPart(85, 15);
  return Finish(std::move(result), s, p);
}

BitmapBuffer* bbResize(const BitmapBuffer& s, uint32_t width, uint32_t height, int quality,
                       bool smooth, bool keepAspect, bbProgress& p) {
  if (width == 0 || height == 0 || s.Width() == 0 || s.Height() == 0) return nullptr;
  if (keepAspect) {
    // The smaller ratio fits both sides: 400 x 300 into 200 x 200 scales by 0.5 to 200 x 150. The
    // floor of 1 keeps a very thin image from rounding to nothing.
    const double scale =
        std::min(static_cast<double>(width) / s.Width(), static_cast<double>(height) / s.Height());
    width = static_cast<uint32_t>(std::max(1.0, std::round(s.Width() * scale)));
    height = static_cast<uint32_t>(std::max(1.0, std::round(s.Height() * scale)));
  }
  if (quality <= 0) {
    PixPtr pix(bbPixFromBitmap(s));
    if (!pix || !p.Report(0)) return nullptr;
    // Sampling blends no pixels, so palette indices and bits stay valid without a work format.
    PixPtr scaled(pixScaleBySamplingToSize(pix.get(), static_cast<l_int32>(width),
                                           static_cast<l_int32>(height)));
    const int spp = pixGetSpp(pix.get());
    pix.reset();
    if (!scaled || !p.Report(50)) return nullptr;
    Bitmap out(FromPix(std::move(scaled), s.Format(), spp, 50, p, s.Resolution()));
    if (!out || !p.Report(100)) return nullptr;
    return out.release();
  }
  Bitmap copy = WorkCopy(s);
  if (!copy || !p.Report(0)) return nullptr;
  const bool convertBack = copy->Format() != s.Format();
  p.BeginPart(0, convertBack ? 85 : 100);
  Bitmap result(bbResample(*copy, width, height, quality == 1 ? bbFilter::Bilinear : bbFilter::Best,
                           smooth, &p));
  copy.reset();
  if (!result) return nullptr;
  p.BeginPart(85, 15);
  return Finish(std::move(result), s, p);
}
