// A source held only by the command's stack stays alive while the library works
// on it, even when the script's CallBack runs the collector on every progress
// report.  (Were the source popped before the library call, the collector would
// finalise it, and free its image, in the middle of the call.)
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "tests/plugin/LuaHarness.h"

namespace {

struct Call {
  const char* command;
  const char* call;  // the source is a fresh image that nothing else holds
};

void PrintTo(const Call& c, std::ostream* out) {
  *out << c.call;
}

class SourceLifetime : public testing::TestWithParam<Call> {};

TEST_P(SourceLifetime, SurvivesACollectingCallBack) {
  LuaHarness lua;
  lua.run(R"(
    reports, lost = 0, false
    function CallBack(m)
      if m:find(':%', 1, true) then
        reports = reports + 1
        local before = finalised()
        collectgarbage('collect')
        if finalised() ~= before then lost = true end
      else
        status = m
      end
    end)");
  lua.run(std::string("result = ") + GetParam().call);
  EXPECT_EQ(lua.eval("status"), std::string(GetParam().command) + ":OK");
  EXPECT_EQ(lua.eval("reports > 0"), "true") << "the library made no progress reports";
  EXPECT_EQ(lua.eval("lost"), "false") << "the source was finalised during the call";
  EXPECT_EQ(lua.eval("result ~= nil"), "true");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SourceLifetime,
    testing::Values(Call{"Resize", "Resize(newBitmap(200, 150, 3), 100, 75)"},
                    Call{"Rotate", "Rotate(newBitmap(200, 150, 3), 30)"},
                    Call{"HorizontalFlip", "HorizontalFlip(newBitmap(200, 150, 3))"},
                    Call{"VerticalFlip", "VerticalFlip(newBitmap(200, 150, 3))"}),
    [](const testing::TestParamInfo<Call>& info) { return std::string(info.param.command); });

}  // namespace
