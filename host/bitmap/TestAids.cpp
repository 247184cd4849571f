#include "host/bitmap/TestAids.h"

#include <cstring>
#include <mutex>
#include <utility>

namespace {

std::mutex gMutex;
bool gNullArmed = false;
bool gCopyArmed = false;
std::vector<std::string> gJournal;

}  // namespace

bool bbInjectFault(const char* name) {
  std::lock_guard<std::mutex> hold(gMutex);
  if (std::strcmp(name, "null") == 0) {
    gNullArmed = true;
    return true;
  }
  if (std::strcmp(name, "copy") == 0) {
    gCopyArmed = true;
    return true;
  }
  return false;
}

bool bbTakeFault(bbFault fault) {
  std::lock_guard<std::mutex> hold(gMutex);
  bool* armed = fault == bbFault::NullResult   ? &gNullArmed
                : fault == bbFault::CopyThrows ? &gCopyArmed
                                               : nullptr;
  if (armed == nullptr || !*armed) return false;
  *armed = false;
  return true;
}

void bbJournalAdd(std::string entry) {
  std::lock_guard<std::mutex> hold(gMutex);
  gJournal.push_back(std::move(entry));
}

std::vector<std::string> bbTakeJournal() {
  std::lock_guard<std::mutex> hold(gMutex);
  std::vector<std::string> out;
  out.swap(gJournal);
  return out;
}
