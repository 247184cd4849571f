// The library's one copy of the progress reporter (outProgress is file-local to
// each file that includes the reporting header), and the lock around its calls.
#include "host/bitmap/Progress.h"

#include "Source/Include/OutputStuff.h"

namespace {

// outProgress keeps its last value and time unlocked, and the library calls it
// from every thread that runs a command: its calls are serialised here, under
// the Lua lock.  That is the lock LuaCallBack takes inside outProgress, and it is
// recursive, so this thread takes it again there, and a CallBack that calls a
// command (which reports in turn) takes it a third time.  One lock has no order
// to get wrong: a separate progress lock would deadlock against a thread whose
// CallBack holds the Lua lock and starts a command of its own.
int SerialisedProgress(lua_State* L, const char* name, int percent) {
  lock_for_Lua();
  const int answer = outProgress(L, name, percent);
  lock_for_Lua_release();
  return answer;
}

}  // namespace

bool bbProgress::Report(int percent) {
  if (cancelled_) return false;
  if (record_ == nullptr || !record_->enabled) return true;
  if (record_->reported != 0 && percent == record_->last) return true;
  if (SerialisedProgress(record_->L, record_->name, percent) == 0) {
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
