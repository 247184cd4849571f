// Progress reports and cancellation of long library calls, through a Lua state
// whose CallBack records the messages.  Requests are posted as a peer process
// posts them: ftok of the working directory and our id, semget, semctl SETVAL.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>
#include <functional>
#include <string>
#include <vector>

#include "tests/host/LuaFixture.h"
#include "tests/host/TestImages.h"

using namespace bbTransformations;

namespace {

// Runs resizes, rotations and flips with a progress_callback bound to a Lua state and checks which
// messages arrive and whether the call gives an image or null. The Lua function CallBack appends
// each message to the global table got, and Messages copies that table out, so the loops start
// each case with a fresh got. Cancelling goes through a System V semaphore that PostCancel, called
// from Lua as post_cancel, sets to 1. Its key comes from the process id, so the tests of one
// process share it and TearDown removes it.
int PostCancel(lua_State*) {
  const int id = semget(ftok(".", getpid()), 1, IPC_CREAT | 0600);
  if (id != -1) semctl(id, 0, SETVAL, 1);
  return 0;
}

using Call = std::function<BitmapBuffer*(const BitmapBuffer*, progress_callback*)>;

// name serves twice: it is given to the progress_callback and it is the prefix expected in each
// message. Some cases share a name, so the traces print the format as well.
struct Case {
  const char* name;
  int format;
  Call call;
};

// From the 500 x 400 image of Source the resizes enlarge to 900 x 700, shrink to 300 x 200 and
// stretch to 800 x 800, one each for Best, Good and Bad. The rotations cover 90 as well as the
// oblique angles 30 and -10.
const Case kCases[] = {
    {"Resize", BitmapBuffer::Gray,
     [](const BitmapBuffer* s, progress_callback* p) {
       return CreateResized(s, 900, 700, Best, true, p, false);
     }},
    {"Resize", BitmapBuffer::Indexed,
     [](const BitmapBuffer* s, progress_callback* p) {
       return CreateResized(s, 300, 200, Good, true, p, false);
     }},
    {"Resize", BitmapBuffer::BW,
     [](const BitmapBuffer* s, progress_callback* p) {
       return CreateResized(s, 800, 800, Bad, true, p, false);
     }},
    {"Rotate", BitmapBuffer::RGB,
     [](const BitmapBuffer* s, progress_callback* p) { return CreateRotated(s, 30, p); }},
    {"Rotate", BitmapBuffer::BW,
     [](const BitmapBuffer* s, progress_callback* p) { return CreateRotated(s, -10, p); }},
    {"Rotate", BitmapBuffer::RGBA,
     [](const BitmapBuffer* s, progress_callback* p) { return CreateRotated(s, 90, p); }},
    {"HorizontalFlip", BitmapBuffer::RGB,
     [](const BitmapBuffer* s, progress_callback* p) { return CreateFlipH(s, p); }},
    {"VerticalFlip", BitmapBuffer::Indexed,
     [](const BitmapBuffer* s, progress_callback* p) { return CreateFlipV(s, p); }},
};

class Progress : public LuaHost {
 protected:
  // The base must run first because it creates L. CallBack is a plain global, so a test can
  // replace it by running another chunk.
  void SetUp() override {
    LuaHost::SetUp();
    lua_register(L, "post_cancel", PostCancel);
    ASSERT_TRUE(Do("got = {} function CallBack(m) got[#got + 1] = m end").ok);
  }
  void TearDown() override {
    // Without IPC_CREAT this only finds an existing set, so a test that posted nothing gets -1 and
    // skips the removal. A set left behind would outlive the process.
    const int id = semget(ftok(".", getpid()), 1, 0);
    if (id != -1) semctl(id, 0, IPC_RMID);
    LuaHost::TearDown();
  }

  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    lua_getglobal(L, "got");
    for (int i = 1;; ++i) {
      lua_rawgeti(L, -1, i);
      if (lua_isnil(L, -1)) break;
      // The string is copied before the pop, since Lua guarantees the pointer only while the value
      // is on the stack.
      out.push_back(lua_tostring(L, -1));
      lua_pop(L, 1);
    }
    // Two values are left: the nil that ended the loop and the table got.
    lua_pop(L, 2);
    return out;
  }

  static Image Source(int format) { return WhiteWithBlackDot(format, 500, 400, 10, 10); }
};

// The prefix is the name plus two characters: for "Resize:%40" the first 8 are compared and stoi
// reads 40. stoi throws when no number follows.
int PercentOf(const std::string& message, const std::string& name) {
  EXPECT_EQ(message.compare(0, name.size() + 2, name + ":%"), 0) << message;
  return std::stoi(message.substr(name.size() + 2));
}

TEST_F(Progress, ReportsRunFromStartToEndInRisingSteps) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.name << " " << c.format);
    ASSERT_TRUE(Do("got = {}").ok);
    Image s = Source(c.format);
    progress_callback record(L, c.name);
    Image r(c.call(s.get(), &record));
    ASSERT_TRUE(r);
    const std::vector<std::string> got = Messages();
    // This also guards front and back below, which need a vector that is not empty.
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got.front(), std::string(c.name) + ":%0");
    EXPECT_EQ(got.back(), std::string(c.name) + ":%100");
    // The comparison is strict, so reporting the same percentage twice fails too.
    for (size_t i = 1; i < got.size(); ++i)
      EXPECT_LT(PercentOf(got[i - 1], c.name), PercentOf(got[i], c.name));
    EXPECT_EQ(lua_gettop(L), 0);
  }
}

TEST_F(Progress, NoRecordOrADisabledOneMakesNoReports) {
  Image s = Source(BitmapBuffer::RGB);
  progress_callback disabled(L, "Resize");
  disabled.enabled = false;
  Image a(CreateResized(s.get(), 600, 600, Best, true, nullptr, false));
  Image b(CreateResized(s.get(), 600, 600, Best, true, &disabled, false));
  Image c(CreateRotated(s.get(), 30, nullptr));
  Image d(CreatePalette(s.get(), nullptr));
  Image e(CreateBW(s.get(), nullptr));
  EXPECT_TRUE(a && b && c && d && e);
  // Apart from the record the two resizes have equal arguments, so a disabled record must leave
  // the pixels as a null one does.
  EXPECT_TRUE(a->Equals(*b));
  EXPECT_TRUE(Messages().empty());
}

TEST_F(Progress, APendingRequestStopsTheCallAtOnceAndIsSeenOnce) {
  Image s = Source(BitmapBuffer::RGB);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.name << " " << c.format);
    // The request is posted before the library is entered, so not even the 0 percent message may
    // appear.
    ASSERT_TRUE(Do("got = {} post_cancel()").ok);
    Image src = Source(c.format);
    progress_callback record(L, c.name);
    EXPECT_EQ(c.call(src.get(), &record), nullptr);
    EXPECT_TRUE(Messages().empty());
    // got was still empty just above, so the messages found below come from this second call.
    Image again(c.call(src.get(), &record));  // the request was cleared
    EXPECT_TRUE(again);
    EXPECT_FALSE(Messages().empty());
  }
}

TEST_F(Progress, ARequestDuringTheWorkStopsItAtTheNextReport) {
  for (const Case& c : kCases)
    for (int after : {1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << c.name << " " << c.format << " after " << after);
      // With after = 2, CallBack posts while it handles the second message, and got must end with
      // exactly 2. The first test demands at least 4 messages for each case, so even after = 3
      // falls before the last report. A request left over from the previous round would show here
      // as a count of 0.
      ASSERT_TRUE(Do("got = {} function CallBack(m) got[#got + 1] = m if #got == " +
                     std::to_string(after) + " then post_cancel() end end")
                      .ok);
      Image s = Source(c.format);
      progress_callback record(L, c.name);
      EXPECT_EQ(c.call(s.get(), &record), nullptr);
      EXPECT_EQ(Messages().size(), static_cast<size_t>(after));  // nothing after the request
    }
}

TEST_F(Progress, TheSourceIsNotReadAfterTheFirstReport) {
  // The command pops the source before the call, so a CallBack that collects
  // garbage may free it; the library must be done with it by then.
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.name << " " << c.format);
    ASSERT_TRUE(Do("src = Bitmap.new(300, 200, " + std::to_string(c.format) + ", 1)").ok);
    lua_getglobal(L, "src");
    const BitmapBuffer* s = kelCheckBitmap(L, -1);
    // The global src still refers to the bitmap, so s stays valid until the next chunk sets src to
    // nil.
    lua_pop(L, 1);
    ASSERT_TRUE(Do("src = nil got = {} function CallBack(m) got[#got + 1] = m "
                   "collectgarbage('collect') end")
                    .ok);
    progress_callback record(L, c.name);
    Image r(c.call(s, &record));  // the sanitizer build catches a read after the free
    EXPECT_TRUE(r);
    EXPECT_FALSE(Messages().empty());
  }
}

}  // namespace
