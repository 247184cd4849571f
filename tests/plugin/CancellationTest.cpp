// A cancellation posted while a command works (as a peer would post it, here
// from the script's CallBack at the first progress report) stops the library's
// work: the command sends FALSE and returns nothing, and nothing leaks.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "tests/plugin/LuaHarness.h"
#include "tests/plugin/SemaphoreAids.h"

namespace {

int postFromLua(lua_State*) {
  postCancellation();
  return 0;
}

struct Call {
  const char* command;
  const char* call;
};

void PrintTo(const Call& c, std::ostream* out) {
  *out << c.call;
}

class CancelledCommand : public testing::TestWithParam<Call> {};

TEST_P(CancelledCommand, EndsInFalse) {
  PrivateDirectory directory;
  LuaHarness lua;
  lua_register(lua.L(), "postCancellation", postFromLua);
  lua.run(R"(
    reports, statuses = 0, {}
    function CallBack(m)
      if m:find(':%', 1, true) then
        reports = reports + 1
        if reports == 1 then postCancellation() end
      else
        statuses[#statuses + 1] = m
      end
    end
    b = newBitmap(300, 200, 3))");
  lua.run(std::string("result = ") + GetParam().call);
  EXPECT_EQ(lua.eval("table.concat(statuses, ' ')"), std::string(GetParam().command) + ":FALSE");
  EXPECT_EQ(lua.eval("result"), "nil");
  EXPECT_EQ(lua.eval("reports"), "1");  // nothing reported after the request was seen
  EXPECT_EQ(semaphoreValue(), 0);
}

INSTANTIATE_TEST_SUITE_P(Commands, CancelledCommand,
                         testing::Values(Call{"Resize", "Resize(b, 150, 100, 'Good')"},
                                         Call{"Rotate", "Rotate(b, 30)"},
                                         Call{"HorizontalFlip", "HorizontalFlip(b)"},
                                         Call{"VerticalFlip", "VerticalFlip(b)"}),
                         [](const testing::TestParamInfo<Call>& info) {
                           return std::string(info.param.command);
                         });

}  // namespace
