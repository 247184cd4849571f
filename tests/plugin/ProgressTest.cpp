// outProgress and Canceled: the throttle on a clock the test drives, and
// cancellation requests posted through the semaphore as a peer posts them.
#include <boost/date_time/posix_time/posix_time.hpp>

// The throttle's clock seam: this file's copy of outProgress reads this clock.
namespace fakeclock {
boost::posix_time::ptime now(boost::gregorian::date(2026, 1, 1));
int reads = 0;
boost::posix_time::ptime read() {
  ++reads;
  return now;
}
}  // namespace fakeclock
#define KEL_PROGRESS_CLOCK fakeclock::read

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Source/Include/OutputStuff.h"
#include "tests/plugin/LuaHarness.h"
#include "tests/plugin/SemaphoreAids.h"

namespace {

using Messages = std::vector<std::string>;

struct Step {
  const char* what;
  long advanceMs;  // the clock moves by this before the call (may go back)
  bool cancel;     // a request is posted before the call
  const char* name;
  int percent;
  int returns;
  const char* sent;              // the message CallBack gets, or null
  int clockReads;                // readings of the clock during the call
  const char* script = nullptr;  // Lua run before the call, e.g. to replace CallBack
};

// One copy of the reporter lives as long as this file, so its whole life is
// one sequence of steps.
const Step kSteps[] = {
    {"a cancelled first call sets nothing up", 0, true, "P", 0, 0, nullptr, 0},
    {"first call with -1: equal to the start value, timer starts now", 100000, false, "P", -1, 1,
     nullptr, 2},
    {"a change is sent at once, without reading the clock first", 0, false, "P", 0, 1, "P:%0", 1},
    {"unchanged within 10 s: held back", 9999, false, "P", 0, 1, nullptr, 1},
    {"unchanged after 10 s: sent again", 1, false, "P", 0, 1, "P:%0", 2},
    {"the 10 s count from that send", 5000, false, "P", 0, 1, nullptr, 1},
    {"a different percent at once", 0, false, "P", 1, 1, "P:%1", 1},
    {"another name, same percent: state is shared", 0, false, "Q", 1, 1, nullptr, 1},
    {"pending request: 0, nothing sent", 0, true, "P", 2, 0, nullptr, 0},
    {"the request was cleared, the state kept (1 still the last)", 0, false, "P", 1, 1, nullptr, 1},
    {"negative percent", 0, false, "P", -5, 1, "P:%-5", 1},
    {"percent over 100, not clamped", 0, false, "P", 150, 1, "P:%150", 1},
    {"clock set back: unchanged value held", -30000, false, "P", 150, 1, nullptr, 1},
    {"still under 10 s past the stored time", 35000, false, "P", 150, 1, nullptr, 1},
    {"10 s past the stored time", 5000, false, "P", 150, 1, "P:%150", 2},
    {"clock back again: a change is still sent", -100000, false, "P", 3, 1, "P:%3", 1},
    // What fails in the script's CallBack is the channel's to drop: the reporter
    // still answers 1 and counts the value as sent.
    {"CallBack raises: 1, and the value counts as sent", 0, false, "P", 4, 1, nullptr, 1,
     "saved = CallBack; CallBack = function() error('boom') end"},
    {"so the same value is held back afterwards", 0, false, "P", 4, 1, nullptr, 1,
     "CallBack = saved"},
    {"no CallBack at all: 1, and counted as sent", 0, false, "P", 5, 1, nullptr, 1,
     "CallBack = nil"},
    {"held back likewise", 0, false, "P", 5, 1, nullptr, 1, "CallBack = saved"},
    {"and the next change reaches CallBack again", 0, false, "P", 6, 1, "P:%6", 1},
};

TEST(OutProgress, ThrottlesChangesAndRepeatsAndHonoursCancellation) {
  PrivateDirectory directory;
  LuaHarness lua;
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.what);
    fakeclock::now += boost::posix_time::milliseconds(step.advanceMs);
    if (step.cancel) postCancellation();
    if (step.script != nullptr) lua.run(step.script);
    fakeclock::reads = 0;
    EXPECT_EQ(outProgress(lua.L(), step.name, step.percent), step.returns);
    EXPECT_EQ(lua.takeMessages(), step.sent ? Messages{step.sent} : Messages{});
    EXPECT_EQ(fakeclock::reads, step.clockReads);
    EXPECT_EQ(semaphoreValue(), 0);  // every call checks, and clears
    EXPECT_EQ(lua_gettop(lua.L()), 0);
  }
}

TEST(Canceled, CreatesTheSetForItsOwnerOnly) {
  PrivateDirectory directory;
  EXPECT_EQ(semaphoreMode(), -1);
  EXPECT_FALSE(Canceled());
  EXPECT_EQ(semaphoreMode(), 0600);
  EXPECT_EQ(semaphoreValue(), 0);
}

TEST(Canceled, SeesARequestOnceAndClearsIt) {
  PrivateDirectory directory;
  for (int value : {1, 7, 32767}) {
    SCOPED_TRACE(value);
    postCancellation(value);
    EXPECT_TRUE(Canceled());
    EXPECT_EQ(semaphoreValue(), 0);
    EXPECT_FALSE(Canceled());
  }
}

// ftok keeps only the low 8 bits of the id: a peer process whose id agrees with
// ours there, in the same directory, has our set, and its request is ours.
TEST(Canceled, AProcessWhoseIdAgreesInTheLow8BitsSharesTheSet) {
  PrivateDirectory directory;
  const pid_t twin = getpid() ^ 0x100;  // differs above the low 8 bits only
  postCancellation(1, twin);
  EXPECT_TRUE(Canceled());
  EXPECT_EQ(semaphoreValue(), 0);
  postCancellation(1, getpid() ^ 0x1);  // differs in the low 8 bits: another set
  EXPECT_FALSE(Canceled());
  const int other = semget(cancellationKey(getpid() ^ 0x1), 1, 0);
  ASSERT_NE(other, -1);
  EXPECT_EQ(semctl(other, 0, GETVAL), 1);  // still waiting for its own process
  semctl(other, 0, IPC_RMID);
}

TEST(Canceled, TheKeyFollowsTheWorkingDirectory) {
  PrivateDirectory first;
  postCancellation();
  {
    PrivateDirectory second;  // another directory: another key, no request
    EXPECT_FALSE(Canceled());
  }  // back in the first
  EXPECT_TRUE(Canceled());
}

}  // namespace
