// Progress reports of a long library call through the command's record.
//
//   bbProgress            wraps a command's progress_callback record (or null)
//     Report(percent)     sends name:%percent through outProgress when it changed
//     BeginPart(first, span)  the next piece of work covers first .. first + span
//     Step(done, total)   reports first + span * done / total of the current piece
//     Cancelled()         true once outProgress answered 0
//
// Notes:
//   1. A null record, or one whose `enabled` is false, makes no reports and is
//      never cancelled.
//   2. Only a changed percent reaches outProgress, so a loop may call Step as often
//      as it likes; each report also checks for a cancellation request.
//   3. Once cancelled, every later call answers false without reporting: the work
//      stops, frees what it made and returns null.
//   4. A report runs the script's CallBack, which may run the garbage collector.
//      The command has already popped the source image, so the library reads the
//      source completely before its first report and never after.
//   5. Reports from several threads (two scripts on two Lua states) go through
//      the library's one copy of outProgress one at a time, under the Lua lock
//      (Progress.cpp).
#ifndef KEL_HOST_BITMAP_PROGRESS_H
#define KEL_HOST_BITMAP_PROGRESS_H

#include <cstdint>

#include "transform/BitmapLibrary.h"

class bbProgress {
 public:
  explicit bbProgress(progress_callback* record) : record_(record) {}

  // False when the work is to stop.
  bool Report(int percent);
  void BeginPart(int first, int span);
  bool Step(uint64_t done, uint64_t total);
  bool Cancelled() const { return cancelled_; }

 private:
  progress_callback* record_;
  bool cancelled_ = false;
};

#endif  // KEL_HOST_BITMAP_PROGRESS_H
