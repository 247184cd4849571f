// The Bitmap table and the LBitmap methods, on a Lua state of their own.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <log4cplus/loggingmacros.h>

#include "host/bitmap/TestAids.h"
#include "transform/CommonLogger.h"
#include "host/log/LogSetup.h"
#include "tests/host/LuaFixture.h"
#include "tests/host/TestImages.h"

namespace {

using BitmapApi = LuaHost;

TEST_F(BitmapApi, NewImagesHaveTheirFiguresAndPixels) {
  // `b` is a Lua global, so the chunks that follow go on working with the same image.
  EXPECT_EQ(Value("b = Bitmap.new(3, 2, 3, 10, 20, 30) return b"), "LBitmap(3x2, format 3)");
  EXPECT_EQ(Value("return table.concat({b:width(), b:height(), b:format(), b:resolution()}, ',')"),
            "3,2,3,0");
  // Coordinates count from 0, column first, so (2, 1) is the last pixel of this 3 x 2 image.
  EXPECT_EQ(Value("return table.concat({b:pixel(2, 1)}, ',')"), "10,20,30");
  EXPECT_EQ(Value("b:set_pixel(1, 0, 1, 2, 255) return table.concat({b:pixel(1, 0)}, ',')"),
            "1,2,255");
  EXPECT_EQ(Value("b:set_resolution(300) return b:resolution()"), "300");
  // The bytes run row by row from the top, three to a pixel, so the changed pixel (1, 0) is the
  // second triple.
  EXPECT_EQ(Value("return b:data() == string.char(10,20,30, 1,2,255, 10,20,30, 10,20,30, "
                  "10,20,30, 10,20,30)"),
            "true");
  // One value for RGB and RGBA fills every channel; the default is 0.
  EXPECT_EQ(Value("return table.concat({Bitmap.new(1, 1, 4, 7):pixel(0, 0)}, ',')"), "7,7,7,7");
  EXPECT_EQ(Value("return table.concat({Bitmap.new(1, 1, 3):pixel(0, 0)}, ',')"), "0,0,0");
  EXPECT_EQ(Value("return Bitmap.new(2, 2, 5, 99):pixel(1, 1)"), "99");
}

TEST_F(BitmapApi, BlackAndWhiteIsOneBitPaddedPerRow) {
  // Ten pixels need two bytes, and two rows make four.
  EXPECT_EQ(Value("w = Bitmap.new(10, 2, 6, 1) return #w:data()"), "4");
  // 192 is 11000000 in binary: pixels 8 and 9 are set and the six padding bits are clear, even
  // though the fill value is 1.
  EXPECT_EQ(Value("return w:data() == string.char(255, 192, 255, 192)"), "true");
  // The result is pixel 9 followed by pixel 8: only the one written has changed, although they
  // share a byte.
  EXPECT_EQ(Value("w:set_pixel(9, 1, 0) return w:pixel(9, 1) .. w:pixel(8, 1)"), "01");
  // Byte 4 is the second byte of row 1. With pixel 9 cleared only pixel 8 is left in it, 10000000
  // in binary, or 128.
  EXPECT_EQ(Value("return w:data():byte(4)"), "128");
}

TEST_F(BitmapApi, PaletteOfIndexedImages) {
  // A new indexed image has a gray ramp for its palette: entry i is (i, i, i).
  EXPECT_EQ(Value("p = Bitmap.new(2, 2, 8, 3) return table.concat({p:palette(200)}, ',')"),
            "200,200,200");
  // Asking for a palette entry is an error on a format without a palette, and so is an index past
  // 255.
  EXPECT_FALSE(Do("Bitmap.new(2, 2, 3):palette(0)").ok);
  EXPECT_FALSE(Do("p:palette(256)").ok);
}

TEST_F(BitmapApi, EqualsBufferAndToString) {
  EXPECT_EQ(Value("a = Bitmap.new(4, 4, 5, 1) b = Bitmap.new(4, 4, 5, 1) return a:equals(b)"),
            "true");
  EXPECT_EQ(Value("b:set_resolution(1) return a:equals(b)"), "false");  // resolution counts
  EXPECT_EQ(Value("b:set_resolution(0) b:set_pixel(0, 0, 2) return a:equals(b)"), "false");
  EXPECT_EQ(Value("return a:equals(Bitmap.new(4, 4, 8, 1))"), "false");  // format counts
  // Two equal images still have buffers of their own, and one image gives the same answer each
  // time it is asked.
  EXPECT_EQ(Value("return a:buffer() ~= b:buffer() and a:buffer() == a:buffer()"), "true");
  EXPECT_EQ(Value("return a:buffer():match('^0x%x+$') ~= nil"), "true");
  EXPECT_EQ(Value("return tostring(Bitmap.new(640, 480, 6))"), "LBitmap(640x480, format 6)");
  // The metatable is the one kept in Lua's registry under the name LBitmap.
  EXPECT_EQ(Value("return getmetatable(a) == debug.getregistry().LBitmap"), "true");
}

TEST_F(BitmapApi, BadArgumentsRaiseArgumentErrors) {
  ASSERT_TRUE(Do("b = Bitmap.new(4, 3, 3) w = Bitmap.new(4, 3, 6)").ok);
  // Missing arguments, wrong types, values just outside a range and unknown names. The calls
  // through b.width and b.data pass something other than an image as self, including userdata of
  // another kind, which must be told apart before it is used as an image.
  const char* calls[] = {
      "Bitmap.new()",
      "Bitmap.new(0, 1, 3)",
      "Bitmap.new(1, 1000001, 3)",
      "Bitmap.new(1000000, 1000000, 4)",
      "Bitmap.new(1, 1, 7)",
      "Bitmap.new(1, 1, 5, 256)",
      "Bitmap.new(1, 1, 6, 2)",
      "Bitmap.new(1, 1, 3, 1, -1)",
      "Bitmap.new('x', 1, 3)",
      "Bitmap.load()",
      "Bitmap.load({})",
      "Bitmap.inject('nul')",
      "Bitmap.inject()",
      "Bitmap.log(nil, 'loud')",
      "b:pixel(4, 0)",
      "b:pixel(0, -1)",
      "b:pixel('a', 0)",
      "b:set_pixel(0, 0, 1)",
      "b:set_pixel(0, 0, 1, 2, 300)",
      "w:set_pixel(0, 0, 2)",
      "b:set_resolution(-1)",
      "b:equals(5)",
      "b:equals(io.stdout)",
      "b:save()",
      "b.width(5)",
      "b.width({})",
      "b.width(nil)",
      "b.width(io.stdout)",
      "b.data(newproxy(true))",
      "getmetatable(b).__tostring(5)",
  };
  for (const char* call : calls) {
    const Outcome o = Do(call);
    EXPECT_FALSE(o.ok) << call;
    // "bad argument" is how Lua's own argument checks begin their message, so an error raised for
    // some other reason does not pass.
    EXPECT_NE(o.text.find("bad argument"), std::string::npos) << call << ": " << o.text;
  }
  // Both images are 4 wide and must still be usable after all the refused calls.
  EXPECT_EQ(Value("return b:width() + w:width()"), "8");  // nothing was harmed
}

// The fixed seed makes the sequence repeatable. About one argument in eight is nil, and unpack is
// given the count n so that nils in the middle or at the end are still passed. The journal is
// emptied at the end so that these calls do not show up in a later test. The bounds on the error
// count make sure that both outcomes occurred: a loop in which every call failed would prove
// little.
TEST_F(BitmapApi, RandomArgumentsEndInResultsOrLuaErrors) {
  // Every function and method with random values of every type: each call ends
  // in results or a Lua error (the sanitizer build watches for the rest).
  // Bitmap.log is left out: a random string would make a log file.
  EXPECT_EQ(Value(R"(
    local m = getmetatable(Bitmap.new(1, 1, 5)).__index
    local calls = {Bitmap.new, Bitmap.load, Bitmap.inject, Bitmap.journal}
    for _, f in pairs(m) do calls[#calls + 1] = f end
    local mt = getmetatable(Bitmap.new(1, 1, 5))
    calls[#calls + 1] = mt.__tostring
    local values = {true, false, 0, -1, 1, 2, 3, 4, 5, 6, 8, 9, 255, 256, 1e10, -1e10, 0.5,
                    '', '3', '/no/such/dir/x.png', {}, print, io.stdout, newproxy(true),
                    Bitmap.new(3, 2, 3), Bitmap.new(9, 2, 6), Bitmap.new(2, 2, 8),
                    Bitmap.new(2, 3, 4), Bitmap.new(4, 1, 5)}
    math.randomseed(7)
    local errors = 0
    for i = 1, 20000 do
      local f = calls[math.random(#calls)]
      local n = math.random(0, 6)
      local args = {}
      for k = 1, n do args[k] = math.random(8) > 1 and values[math.random(#values)] or nil end
      local ok, message = pcall(f, unpack(args, 1, n))
      if not ok then
        errors = errors + 1
        assert(type(message) == 'string', 'an error that is not a message')
      end
    end
    Bitmap.journal()
    return errors > 1000 and errors < 20000
  )"),
            "true");
}

TEST_F(BitmapApi, LoadAndSaveReportFailuresAsNilAndMessage) {
  EXPECT_EQ(Value("local b, m = Bitmap.load('/no/such/file.png') return tostring(b) .. ' ' .. m"),
            "nil cannot open /no/such/file.png: No such file or directory");
  // If the message did not contain the path, match would give nil and the concatenation would
  // raise an error instead of returning this text.
  EXPECT_EQ(Value("local ok, m = Bitmap.new(2, 2, 3):save('/no/such/dir/x.png') "
                  "return tostring(ok) .. ' ' .. m:match('/no/such/dir/x.png')"),
            "nil /no/such/dir/x.png");
  // mkdtemp writes the folder's real name over the X's, so this has to be a writable array and not
  // a string literal.
  char dir[] = "/tmp/kel_lua_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/round.png";
  // The resolution counts in equals, so the file has to bring back the 96 as well as the pixels.
  EXPECT_EQ(Value("local b = Bitmap.new(5, 4, 3, 1, 2, 3) b:set_resolution(96) "
                  "assert(b:save('" +
                  path + "')) return Bitmap.load('" + path + "'):equals(b)"),
            "true");
  // rmdir removes only an empty folder, so the file has to go first.
  std::remove(path.c_str());
  rmdir(dir);
}

TEST_F(BitmapApi, JournalComesAsATableAndEmpties) {
  // The journal is not tied to this Lua state, and earlier tests may have left entries in it.
  bbTakeJournal();
  Image s = WhiteWithBlackDot(BitmapBuffer::Gray, 8, 8, 0, 0);
  // The result is wrapped in an unnamed Image, which frees it at once; only the journal entry is
  // wanted.
  Image(bbTransformations::CreateBW(s.get(), nullptr));
  Image(bbTransformations::CreateResized(s.get(), 640, 480, bbTransformations::Good, true, nullptr,
                                         false));
  // Entries come in the order of the calls. The quality is recorded as its number, so Good appears
  // as 1, followed by the two flags.
  EXPECT_EQ(Value("j = Bitmap.journal() return #j .. ':' .. table.concat(j, '|')"),
            "2:CreateBW|CreateResized 640 480 1 true false");
  EXPECT_EQ(Value("return #Bitmap.journal()"), "0");
}

TEST_F(BitmapApi, InjectArmsTheLibrarysFaults) {
  Image s = WhiteWithBlackDot(BitmapBuffer::RGB, 8, 8, 0, 0);
  // An armed fault strikes once: the next flip gives null and the one after it works again.
  ASSERT_TRUE(Do("Bitmap.inject('null')").ok);
  EXPECT_EQ(bbTransformations::CreateFlipH(s.get(), nullptr), nullptr);
  Image ok(bbTransformations::CreateFlipH(s.get(), nullptr));
  EXPECT_TRUE(ok);
  ASSERT_TRUE(Do("Bitmap.inject('copy')").ok);
  // Here the failure is an exception from the copy constructor. The new expression releases its
  // storage when that happens, so nothing leaks.
  EXPECT_THROW(Image(new BitmapBuffer(s.get())), std::bad_alloc);
  Image copy(new BitmapBuffer(s.get()));
  EXPECT_TRUE(copy);
}

TEST_F(BitmapApi, ManyImagesAreFreedByTheCollector) {
  // The sanitizer build reports a leak if __gc missed any.
  EXPECT_EQ(Value("for i = 1, 200 do Bitmap.new(100, 100, 4) end collectgarbage() "
                  "return collectgarbage('count') < 1000"),
            "true");
}

TEST_F(BitmapApi, LogGoesToTheFileAtItsLevel) {
  char dir[] = "/tmp/kel_log_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/host.log";
  ASSERT_EQ(Value("return Bitmap.log('" + file + "', 'debug')"), "true");
  // The log names the source line of each message, so this must stay directly above the statement
  // it counts to.
  const int line = __LINE__ + 1;
  LOG4CPLUS_DEBUG(CommonLogger(), "seen " << 1);
  // Opening the same file again must keep what is in it, as the final comparison expects the debug
  // line before the error line.
  ASSERT_EQ(Value("return Bitmap.log('" + file + "', 'error')"), "true");
  LOG4CPLUS_DEBUG(CommonLogger(), "not seen");
  // Nothing may come between this statement and the next, which takes its line number by counting
  // back one.
  LOG4CPLUS_ERROR(CommonLogger(), "an error");
  const int errorLine = __LINE__ - 1;
  ASSERT_EQ(Value("return Bitmap.log('" + file + "', 'off')"), "true");
  LOG4CPLUS_ERROR(CommonLogger(), "not seen either");
  // A log file that cannot be opened is reported as nil and a message, not raised as a Lua error.
  EXPECT_EQ(Value("local ok, m = Bitmap.log('/no/such/dir/x.log') return m"),
            "cannot open log file /no/such/dir/x.log");
  // The logger belongs to the whole process, not to this Lua state, so it is configured again
  // without a file before the test reads and removes its own.
  kelLogConfigure(nullptr, log4cplus::ERROR_LOG_LEVEL);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  // The whole text is compared, so the two messages that should have been held back would show up
  // here.
  EXPECT_EQ(text.str(), "DEBUG LuaApiTest.cpp:" + std::to_string(line) + " seen 1\nERROR " +
                            "LuaApiTest.cpp:" + std::to_string(errorLine) + " an error\n");
  std::remove(file.c_str());
  rmdir(dir);
}

}  // namespace
