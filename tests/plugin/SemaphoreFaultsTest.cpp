// The cancellation check when the system refuses it: a semget that fails and a
// GETVAL that fails both count as no request, and the progress reporter goes on
// sending.  This program interposes the two System V calls (SemaphoreFaults
// below); with no fault armed they pass straight through to the system's.
//
//   semget, semctl     the interposed calls
//   SemaphoreFaults    arms a fault and counts the semctl calls that were made
//
// Notes:
//   1. Only the code linked into this program reaches the interposed calls; the
//      host library is a shared library and keeps the system's own.
//   2. semctl's fourth argument is read with the type its callers here pass: an
//      int for SETVAL, a pointer for the commands that take a buffer.
#include <dlfcn.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>
#include <cstdarg>
#include <string>
#include <vector>

namespace {

struct SemaphoreFaults {
  static bool failSemget;
  static bool failGetval;
  static int semctlCalls;  // every semctl call, failed or not
};
bool SemaphoreFaults::failSemget = false;
bool SemaphoreFaults::failGetval = false;
int SemaphoreFaults::semctlCalls = 0;

template <typename Function>
Function systemCall(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int semget(key_t key, int count, int flags) noexcept {
  if (SemaphoreFaults::failSemget) {
    errno = ENOSPC;
    return -1;
  }
  static const auto real = systemCall<int (*)(key_t, int, int)>("semget");
  return real(key, count, flags);
}

extern "C" int semctl(int id, int number, int command, ...) noexcept {
  ++SemaphoreFaults::semctlCalls;
  if (command == GETVAL && SemaphoreFaults::failGetval) {
    errno = EIDRM;
    return -1;
  }
  static const auto real = systemCall<int (*)(int, int, int, ...)>("semctl");
  va_list rest;
  va_start(rest, command);
  int result = 0;
  switch (command) {
    case SETVAL:
      result = real(id, number, command, va_arg(rest, int));
      break;
    case IPC_STAT:
    case IPC_SET:
    case IPC_INFO:
    case GETALL:
    case SETALL:
    case SEM_INFO:
    case SEM_STAT:
      result = real(id, number, command, va_arg(rest, void*));
      break;
    default:
      result = real(id, number, command);
      break;
  }
  va_end(rest);
  return result;
}

#include <gtest/gtest.h>

#include "Source/Include/OutputStuff.h"
#include "tests/plugin/LuaHarness.h"
#include "tests/plugin/SemaphoreAids.h"

namespace {

using Messages = std::vector<std::string>;

class SystemRefuses : public testing::Test {
 protected:
  void TearDown() override {
    SemaphoreFaults::failSemget = false;
    SemaphoreFaults::failGetval = false;
  }
};

TEST_F(SystemRefuses, AFailingSemgetIsNoRequestAndNothingElseIsDone) {
  PrivateDirectory directory;
  postCancellation();
  SemaphoreFaults::failSemget = true;
  SemaphoreFaults::semctlCalls = 0;
  EXPECT_FALSE(Canceled());
  EXPECT_EQ(SemaphoreFaults::semctlCalls, 0);  // no read, no reset
  SemaphoreFaults::failSemget = false;
  EXPECT_EQ(semaphoreValue(), 1);  // the request waits for a check that can see it
  EXPECT_TRUE(Canceled());
  EXPECT_EQ(semaphoreValue(), 0);
}

TEST_F(SystemRefuses, AFailingReadIsNoRequestAndLeavesTheValue) {
  PrivateDirectory directory;
  postCancellation(5);
  SemaphoreFaults::failGetval = true;
  SemaphoreFaults::semctlCalls = 0;
  EXPECT_FALSE(Canceled());
  EXPECT_EQ(SemaphoreFaults::semctlCalls, 1);  // the read only: nothing is reset
  SemaphoreFaults::failGetval = false;
  EXPECT_EQ(semaphoreValue(), 5);
  EXPECT_TRUE(Canceled());
  EXPECT_FALSE(Canceled());
}

TEST_F(SystemRefuses, TheProgressReporterGoesOnSending) {
  PrivateDirectory directory;
  LuaHarness lua;
  postCancellation();
  SemaphoreFaults::failSemget = true;
  EXPECT_EQ(outProgress(lua.L(), "P", 10), 1);
  EXPECT_EQ(lua.takeMessages(), Messages{"P:%10"});
  SemaphoreFaults::failSemget = false;
  SemaphoreFaults::failGetval = true;
  EXPECT_EQ(outProgress(lua.L(), "P", 20), 1);
  EXPECT_EQ(lua.takeMessages(), Messages{"P:%20"});
  SemaphoreFaults::failGetval = false;
  EXPECT_EQ(outProgress(lua.L(), "P", 30), 0);  // the request, seen at last
  EXPECT_TRUE(lua.takeMessages().empty());
}

}  // namespace
