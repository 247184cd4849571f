// The library calls of bbTransformations (declared in transform/BitmapLibrary.h).
//
//   CreateFlipH, CreateFlipV, CreateRotated, CreateResized   to FlipRotateResize.cpp
//   CreateBW, CreateGray, CreateRGB, CreatePalette           to ColorModes.cpp
//   Enter     journals a call; false when it is to give null at once
//   Guarded   runs the work, lets nothing thrown out, applies the "resolution" fault
//   Number, Bool  the journal's numbers (as Lua's tostring prints them) and booleans
//
// Notes:
//   1. Each call records itself in the journal, then honours an armed "null" fault
//      (null at once, nothing allocated) and an armed "resolution" fault (a result
//      with resolution 0).  A null source or one of an unknown format gives null.
//   2. Nothing thrown inside leaves a call: a failure is null.
//   3. The colour conversions make no reports: a record they are given is only
//      noted in the journal's records (bbTakeRecords).
#include <cstdio>
#include <string>

#include "host/bitmap/ColorModes.h"
#include "host/bitmap/FlipRotateResize.h"
#include "host/bitmap/PixConvert.h"
#include "host/bitmap/TestAids.h"
#include "transform/BitmapLibrary.h"

namespace {

// Numbers as Lua's tostring prints them.
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.14g", v);
  return text;
}

const char* Bool(bool v) {
  return v ? "true" : "false";
}

// Journals the call and whether it got a progress record; false when it is to
// return null at once.
bool Enter(const BitmapBuffer* source, const std::string& entry, const progress_callback* record) {
  bbQuietLeptonica();
  try {
    bbJournalAdd(entry, record != nullptr);
  } catch (...) {
  }
  return !bbTakeFault(bbFault::NullResult) && source != nullptr &&
         BitmapBuffer::IsKnownFormat(source->Format());
}

template <typename Work>
BitmapBuffer* Guarded(Work work) {
  BitmapBuffer* out = nullptr;
  try {
    out = work();
  } catch (...) {
    return nullptr;
  }
  if (out != nullptr && bbTakeFault(bbFault::NoResolution)) out->SetResolution(0);
  return out;
}

}  // namespace

namespace bbTransformations {

BitmapBuffer* CreateFlipH(const BitmapBuffer* s, progress_callback* record) {
  if (!Enter(s, "CreateFlipH", record)) return nullptr;
  return Guarded([&] {
    bbProgress progress(record);
    return bbFlip(*s, /*leftRight=*/true, progress);
  });
}

BitmapBuffer* CreateFlipV(const BitmapBuffer* s, progress_callback* record) {
  if (!Enter(s, "CreateFlipV", record)) return nullptr;
  return Guarded([&] {
    bbProgress progress(record);
    return bbFlip(*s, /*leftRight=*/false, progress);
  });
}

BitmapBuffer* CreateRotated(const BitmapBuffer* s, double angle, progress_callback* record) {
  if (!Enter(s, "CreateRotated " + Number(angle), record)) return nullptr;
  return Guarded([&] {
    bbProgress progress(record);
    return bbRotate(*s, angle, progress);
  });
}

BitmapBuffer* CreateResized(const BitmapBuffer* s, uint32_t first, uint32_t second, resizeType type,
                            bool smooth, progress_callback* record, bool keepAspect) {
  if (!Enter(s,
             "CreateResized " + Number(first) + " " + Number(second) + " " + Number(type) + " " +
                 Bool(smooth) + " " + Bool(keepAspect),
             record))
    return nullptr;
  return Guarded([&] {
    bbProgress progress(record);
    return bbResize(*s, first, second, static_cast<int>(type), smooth, keepAspect, progress);
  });
}

BitmapBuffer* CreateBW(const BitmapBuffer* s, progress_callback* record) {
  if (!Enter(s, "CreateBW", record)) return nullptr;
  return Guarded([&] { return bbBWOf(*s); });
}

BitmapBuffer* CreateGray(const BitmapBuffer* s, progress_callback* record) {
  if (!Enter(s, "CreateGray", record)) return nullptr;
  return Guarded([&] { return bbGrayOf(*s); });
}

BitmapBuffer* CreateRGB(const BitmapBuffer* s, progress_callback* record) {
  if (!Enter(s, "CreateRGB", record)) return nullptr;
  return Guarded([&] { return bbRGBOf(*s); });
}

BitmapBuffer* CreatePalette(const BitmapBuffer* s, progress_callback* record) {
  if (!Enter(s, "CreatePalette", record)) return nullptr;
  return Guarded([&] { return bbPaletteOf(*s); });
}

}  // namespace bbTransformations
