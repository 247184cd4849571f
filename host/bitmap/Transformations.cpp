// Placeholder library calls: each records itself in the journal, honours an armed
// "null" fault and returns a plain copy of the source.  The real pixel work
// replaces the copies.
#include <cstdio>
#include <string>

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

BitmapBuffer* Placeholder(const BitmapBuffer* source, std::string entry) {
  bbJournalAdd(std::move(entry));
  if (bbTakeFault(bbFault::NullResult) || source == nullptr) return nullptr;
  return new BitmapBuffer(source);
}

}  // namespace

namespace bbTransformations {

BitmapBuffer* CreateFlipH(const BitmapBuffer* s, progress_callback*) {
  return Placeholder(s, "CreateFlipH");
}
BitmapBuffer* CreateFlipV(const BitmapBuffer* s, progress_callback*) {
  return Placeholder(s, "CreateFlipV");
}
BitmapBuffer* CreateRotated(const BitmapBuffer* s, double angle, progress_callback*) {
  return Placeholder(s, "CreateRotated " + Number(angle));
}
BitmapBuffer* CreateResized(const BitmapBuffer* s, uint32_t first, uint32_t second, resizeType type,
                            bool smooth, progress_callback*, bool keepAspect) {
  return Placeholder(s, "CreateResized " + Number(first) + " " + Number(second) + " " +
                            Number(type) + " " + Bool(smooth) + " " + Bool(keepAspect));
}
BitmapBuffer* CreateBW(const BitmapBuffer* s, progress_callback*) {
  return Placeholder(s, "CreateBW");
}
BitmapBuffer* CreateGray(const BitmapBuffer* s, progress_callback*) {
  return Placeholder(s, "CreateGray");
}
BitmapBuffer* CreateRGB(const BitmapBuffer* s, progress_callback*) {
  return Placeholder(s, "CreateRGB");
}
BitmapBuffer* CreatePalette(const BitmapBuffer* s, progress_callback*) {
  return Placeholder(s, "CreatePalette");
}

}  // namespace bbTransformations
