// Test aids of the stand-in library: the armed faults and the call journal (see
// TestAids.h).  One mutex guards them all, so that commands running on several
// threads may arm, consume and journal.
#include "host/bitmap/TestAids.h"

#include <cstring>
#include <mutex>
#include <utility>

namespace {

// Keeps one-shot fault flags and two parallel lists of call texts and record marks. Tests arm a
// flag by name and the library consumes it by enum value; each journalled call appends to both
// lists, which are then emptied independently, so their indices may stop matching.
std::mutex gMutex;
bool gNullArmed = false;
bool gCopyArmed = false;
bool gResolutionArmed = false;
std::vector<std::string> gJournal;
std::vector<bool> gRecords;

}  // namespace

bool bbInjectFault(const char* name) {
  std::lock_guard<std::mutex> hold(gMutex);
  if (std::strcmp(name, "null") == 0) {
    // A flag, not a count: arming twice before it is taken still yields one fault.
    gNullArmed = true;
    return true;
  }
  if (std::strcmp(name, "copy") == 0) {
    gCopyArmed = true;
    return true;
  }
  if (std::strcmp(name, "resolution") == 0) {
    gResolutionArmed = true;
    return true;
  }
  return false;
}

bool bbTakeFault(bbFault fault) {
  std::lock_guard<std::mutex> hold(gMutex);
  bool* armed = fault == bbFault::NullResult     ? &gNullArmed
                : fault == bbFault::CopyThrows   ? &gCopyArmed
                : fault == bbFault::NoResolution ? &gResolutionArmed
                                                 : nullptr;
  // Test and clear share one lock, so only one of two racing threads gets the fault; None maps to
  // null and gives false.
  if (armed == nullptr || !*armed) return false;
  *armed = false;
  return true;
}

void bbJournalAdd(std::string entry, bool record) {
  std::lock_guard<std::mutex> hold(gMutex);
  gJournal.push_back(std::move(entry));
  gRecords.push_back(record);
}

std::vector<std::string> bbTakeJournal() {
  std::lock_guard<std::mutex> hold(gMutex);
  std::vector<std::string> out;
  out.swap(gJournal);
  return out;
}

std::vector<bool> bbTakeRecords() {
  std::lock_guard<std::mutex> hold(gMutex);
  std::vector<bool> out;
  out.swap(gRecords);
  return out;
}

size_t bbJournalSize() {
  std::lock_guard<std::mutex> hold(gMutex);
  return gJournal.size();
}

size_t bbJournalCopy(size_t i, char* out, size_t size) {
  std::lock_guard<std::mutex> hold(gMutex);
  // Without this, size - 1 would wrap around.
  if (size == 0) return 0;
  static const std::string kNone;
  const std::string& entry = i < gJournal.size() ? gJournal[i] : kNone;
  // With size 512, a 600-character entry gives n = 511 and the NUL lands in out[511].
  const size_t n = entry.size() < size - 1 ? entry.size() : size - 1;
  std::memcpy(out, entry.data(), n);
  out[n] = '\0';
  return n;
}

void bbJournalDrop(size_t n) {
  std::lock_guard<std::mutex> hold(gMutex);
  // Entries appended after the caller counted n stay; gRecords is untouched.
  if (n > gJournal.size()) n = gJournal.size();
  gJournal.erase(gJournal.begin(), gJournal.begin() + static_cast<std::ptrdiff_t>(n));
}
