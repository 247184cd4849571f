// A forged LBitmap (a userdata without a record that a script gave the host's
// metatable) is refused by every command and every method of the host with the
// argument error of a wrong metatable, and its collection deletes nothing.
// Before the size check each of these read a record past the end of the block.
#include <string>

#include <gtest/gtest.h>

#include "host/bitmap/TestAids.h"
#include "tests/plugin/LuaHarness.h"

namespace {

const char kForge[] = R"(
  fake = newproxy(false)
  debug.setmetatable(fake, debug.getmetatable(Bitmap.new(8, 8, 5)))
)";

struct ForgedCall {
  const char* label;
  const char* call;      // a call of a command or method, with `fake` where the bitmap goes
  const char* function;  // the function the argument error names
};

void PrintTo(const ForgedCall& c, std::ostream* out) {
  *out << c.call;
}

class ForgedBitmap : public testing::TestWithParam<ForgedCall> {};

TEST_P(ForgedBitmap, GetsTheArgumentErrorAndNothingElse) {
  LuaHarness lua;
  lua.run(kForge);
  lua.run("b = Bitmap.new(8, 8, 5)");
  bbTakeJournal();
  lua.run(std::string("ok, message = pcall(function() return ") + GetParam().call + " end)");
  EXPECT_EQ(lua.eval("ok"), "false");
  const std::string message = lua.eval("message");
  EXPECT_NE(message.find("bad argument"), std::string::npos) << message;
  EXPECT_NE(message.find(std::string("to '") + GetParam().function + "'"), std::string::npos)
      << message;
  EXPECT_NE(message.find("(LBitmap expected, got userdata)"), std::string::npos) << message;
  EXPECT_TRUE(lua.takeMessages().empty());
  EXPECT_TRUE(bbTakeJournal().empty());
  // The forged object goes to the host's __gc, which must not take it for a record.
  lua.run("fake = nil collectgarbage('collect') collectgarbage('collect')");
  EXPECT_EQ(lua.eval("b:width()"), "8");
}

INSTANTIATE_TEST_SUITE_P(
    CommandsAndMethods, ForgedBitmap,
    testing::Values(ForgedCall{"Resize", "Resize(fake, 16, 16)", "Resize"},
                    ForgedCall{"Rotate", "Rotate(fake, 30)", "Rotate"},
                    ForgedCall{"HorizontalFlip", "HorizontalFlip(fake)", "HorizontalFlip"},
                    ForgedCall{"VerticalFlip", "VerticalFlip(fake)", "VerticalFlip"},
                    ForgedCall{"ToBW", "ToBW(fake)", "ToBW"},
                    ForgedCall{"ToGray", "ToGray(fake)", "ToGray"},
                    ForgedCall{"ToIndexed", "ToIndexed(fake)", "ToIndexed"},
                    ForgedCall{"ToRGB", "ToRGB(fake)", "ToRGB"},
                    ForgedCall{"Width", "b.width(fake)", "width"},
                    ForgedCall{"Pixel", "fake.pixel(fake, 0, 0)", "pixel"},
                    ForgedCall{"Data", "b.data(fake)", "data"},
                    ForgedCall{"EqualsSecond", "b:equals(fake)", "equals"},
                    ForgedCall{"Save", "b.save(fake, '/tmp/never.png')", "save"},
                    ForgedCall{"ToString", "tostring(fake)", "?"}),
    [](const testing::TestParamInfo<ForgedCall>& info) { return std::string(info.param.label); });

}  // namespace
