// The library's one copy of the progress reporter (outProgress is file-local to
// each file that includes the reporting header).
#include "host/bitmap/Progress.h"

#include "Source/Include/OutputStuff.h"

bool bbProgress::Report(int percent) {
  if (cancelled_) return false;
  if (record_ == nullptr || !record_->enabled) return true;
  if (record_->reported != 0 && percent == record_->last) return true;
  if (outProgress(record_->L, record_->name, percent) == 0) {
    cancelled_ = true;
    return false;
  }
  record_->last = percent;
  ++record_->reported;
  return true;
}

void bbProgress::BeginPart(int first, int span) {
  if (record_ == nullptr) return;
  record_->first = first;
  record_->span = span;
}

bool bbProgress::Step(uint64_t done, uint64_t total) {
  if (record_ == nullptr || !record_->enabled) return !cancelled_;
  const uint64_t part = total == 0 ? 0 : done * static_cast<uint64_t>(record_->span) / total;
  return Report(record_->first + static_cast<int>(part));
}
