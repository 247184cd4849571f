// FaceMargins.cpp: the margins that prove clamped answers exact, with Highway
// SIMD.
//
//   FaceCellMargin        one face cell's margin, over all 256 entries
//   kel::BuildFaceMargins every map cell on a face
//
// The notes are in FaceMargins.h.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/FaceMargins.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "imaging/ColorMath.h"
#include "imaging/FaceMargins.h"

#include <cstdint>

#ifndef KEL_IMAGING_FACEMARGINS_ONCE
#define KEL_IMAGING_FACEMARGINS_ONCE
namespace kel {
namespace face_margins {

// The palette as component arrays, with |e|^2.
struct Entries {
  alignas(64) int32_t c[3][256];
  alignas(64) int32_t square[256];
};

// One face cell: the corners lo, hi per component (equal on the face's own
// component `axis`), `side` 1 above 255, 0 below 0.
struct FaceCell {
  int32_t lo[3], hi[3];
  int axis, side;
};

}  // namespace face_margins
}  // namespace kel
#endif

HWY_BEFORE_NAMESPACE();
namespace kel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Note 2: the margin of face cell `f` for the answer a, before the cap.
// Values: |L_e| < 2^20, exact in float lanes.
uint32_t FaceCellMargin(const face_margins::Entries& entries, int a,
                        const face_margins::FaceCell& f) {
  const hn::ScalableTag<int32_t> di;
  const hn::Rebind<float, decltype(di)> df;
  const size_t lanes = hn::Lanes(di);
  const auto zero = hn::Zero(di);
  const auto none = hn::Set(df, 1e9f);
  auto bad = zero;  // lanes where some L_e is not positive
  auto least = none;
  for (size_t i = 0; i < 256; i += lanes) {
    auto l = hn::Sub(hn::Load(di, entries.square + i), hn::Set(di, entries.square[a]));
    auto differs = zero;  // e's colour is not a's
    auto nearer = zero;   // f(a) - f(e)
    for (int j = 0; j < 3; ++j) {
      const auto d =
          hn::Sub(hn::Set(di, entries.c[j][a]), hn::Load(di, entries.c[j] + i));  // a - e
      differs = hn::Or(differs, d);
      // + 2 c_j (a_j - e_j) at its smallest over the face cell
      const auto at =
          hn::IfThenElse(hn::Lt(d, zero), hn::Set(di, 2 * f.hi[j]), hn::Set(di, 2 * f.lo[j]));
      l = hn::Add(l, hn::Mul(d, at));
      if (j == f.axis) nearer = f.side ? hn::Neg(d) : d;
    }
    const auto counts = hn::Not(hn::Eq(differs, zero));
    bad = hn::Or(bad, hn::VecFromMask(di, hn::And(counts, hn::Not(hn::Gt(l, zero)))));
    // The largest t with 2 t nearer < l, where nearer > 0 (note 4).
    const auto ratio = hn::Div(hn::ConvertTo(df, hn::Sub(l, hn::Set(di, 1))),
                               hn::ConvertTo(df, hn::Add(nearer, nearer)));
    const auto takes = hn::RebindMask(df, hn::And(counts, hn::Gt(nearer, zero)));
    least = hn::Min(least, hn::IfThenElse(takes, ratio, none));
  }
  if (!hn::AllTrue(di, hn::Eq(bad, zero))) return 0;
  HWY_ALIGN float lane[hn::MaxLanes(df)];
  hn::Store(least, df, lane);
  float smallest = lane[0];
  for (size_t i = 1; i < lanes; ++i) smallest = lane[i] < smallest ? lane[i] : smallest;
  const float bound = smallest * (1.0f - 1.0f / (1 << 20));
  return bound >= static_cast<float>(kMaxFaceMargin) ? kMaxFaceMargin
                                                     : static_cast<uint32_t>(bound);
}

}  // namespace HWY_NAMESPACE
}  // namespace kel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel {

HWY_EXPORT(FaceCellMargin);

void BuildFaceMargins(const tagRGBQUAD* palette, const unsigned char* colorMap, uint8_t* margins) {
  static constexpr int kShift[3] = {3, 2, 3};  // a map cell: 8 reds, 4 greens, 8 blues
  static constexpr int kLast[3] = {31, 63, 31};
  face_margins::Entries entries;
  for (int i = 0; i < 256; ++i) {
    const int32_t c[3] = {palette[i].rgbRed, palette[i].rgbGreen, palette[i].rgbBlue};
    for (int k = 0; k < 3; ++k) entries.c[k][i] = c[k];
    entries.square[i] = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
  }
  const auto margin = HWY_DYNAMIC_DISPATCH(FaceCellMargin);
  for (int cell = 0; cell < 65536; ++cell) {
    const int at[3] = {cell & 31, (cell >> 5) & 63, cell >> 11};
    face_margins::FaceCell f;
    for (int k = 0; k < 3; ++k) {
      f.lo[k] = at[k] << kShift[k];
      f.hi[k] = f.lo[k] + (1 << kShift[k]) - 1;
    }
    uint32_t least = kMaxFaceMargin;
    bool onFace = false;
    for (int k = 0; k < 3 && least > 0; ++k)
      for (int side = 0; side < 2; ++side) {
        if (at[k] != (side ? kLast[k] : 0)) continue;
        onFace = true;
        face_margins::FaceCell one = f;
        one.lo[k] = one.hi[k] = side ? 255 : 0;
        one.axis = k;
        one.side = side;
        const uint32_t m = margin(entries, colorMap[cell], one);
        if (m < least) least = m;
      }
    margins[cell] = static_cast<uint8_t>(onFace ? least : 0);
  }
}

}  // namespace kel
#endif  // HWY_ONCE
