// Test aids of the stand-in bitmap library: fault injection and the call journal.
//
//   bbInjectFault    arm a fault for the next library call or image copy
//   bbTakeFault      consume an armed fault (used inside the library)
//   bbJournalAdd     record one library call (used inside the library)
//   bbTakeJournal    the calls recorded since the last look, oldest first
//   bbTakeRecords    whether each of those calls got a progress record
//   bbJournalSize, bbJournalCopy, bbJournalDrop
//                    the same in steps that hold no C++ object, for callers that
//                    must not (a Lua function pushing the entries one by one)
#ifndef KEL_HOST_BITMAP_TESTAIDS_H
#define KEL_HOST_BITMAP_TESTAIDS_H

#include <string>
#include <vector>

enum class bbFault { None, NullResult, CopyThrows, NoResolution };

// "null": the next bbTransformations call returns null at once, without allocating.
// "copy": the next BitmapBuffer copy throws std::bad_alloc.
// "resolution": the next bbTransformations result comes without the source's
//   resolution (0), as from a library that does not carry it over.
// Returns false for any other name.
bool bbInjectFault(const char* name);

// True, and the fault disarmed, when `fault` was armed.
bool bbTakeFault(bbFault fault);

// `record` tells whether the call got a progress record; the journal's text
// leaves the record out, bbTakeRecords keeps it.
void bbJournalAdd(std::string entry, bool record);
std::vector<std::string> bbTakeJournal();
// For each call journalled since the last bbTakeRecords, oldest first, whether it
// got a progress record. Kept apart from the journal: bbTakeJournal leaves it.
std::vector<bool> bbTakeRecords();

size_t bbJournalSize();
// Copies entry i (cut to size - 1 characters) with a NUL; returns the copied length.
size_t bbJournalCopy(size_t i, char* out, size_t size);
// Removes the n oldest entries.
void bbJournalDrop(size_t n);

#endif  // KEL_HOST_BITMAP_TESTAIDS_H
