// runCommandCase: one command call in a fresh harness, and its checks.
//
//   snapshotSources     copies of every LBitmap global before the call
//   checkRaised         the Lua error, or none
//   checkMessages       progress before the statuses and rising; the statuses
//   checkJournal        the library calls
//   checkProgressRecords  a progress record for the calls that take one, none else
//   checkErrorOutput    the "Error:" lines on standard error
//   checkLog            the same lines as ERROR entries at the reporting header's line
//   checkResults        the results left on the stack; a new image is none of the sources'
//   checkSources        each source keeps its image, unchanged
//   checkExpression     the row's own Lua expression
#include "tests/plugin/CommandCase.h"

#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "host/bitmap/TestAids.h"
#include "tests/plugin/LuaHarness.h"

namespace {

// The LBitmap globals of the set-up, each with a copy of its image, taken before
// the call.  The Lua side keeps its own table `__before` of name -> {value,
// address of the image}.
using Sources = std::vector<std::pair<std::string, std::unique_ptr<BitmapBuffer>>>;

Sources snapshotSources(LuaHarness& lua) {
  lua.run(
      "__before = {} for k, v in pairs(_G) do if type(v) == 'userdata' and pcall(bufferOf, v)"
      " then __before[k] = {v, bufferOf(v)} end end");
  lua.run("__names = {} for k in pairs(__before) do __names[#__names + 1] = k end");
  Sources sources;
  const int count = std::stoi(lua.eval("#__names"));
  for (int i = 1; i <= count; ++i) {
    const std::string name = lua.eval("__names[" + std::to_string(i) + "]");
    sources.emplace_back(name, std::make_unique<BitmapBuffer>(lua.image(name)));
  }
  return sources;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

void checkRaised(const CommandCase& c, const Outcome& outcome) {
  if (!c.raises.empty()) {
    EXPECT_TRUE(outcome.raised);
    EXPECT_NE(outcome.error.find(c.raises), std::string::npos) << outcome.error;
  } else {
    EXPECT_FALSE(outcome.raised) << outcome.error;
  }
}

// Progress reports (name + ":%" + percent) may come before the statuses; they
// carry the command's name and rise from report to report.
void checkMessages(const CommandCase& c, const std::vector<std::string>& messages) {
  const std::string progress = c.command + ":%";
  std::vector<std::string> statuses;
  int lastPercent = -1;
  for (const std::string& m : messages) {
    if (m.rfind(progress, 0) == 0) {
      EXPECT_TRUE(statuses.empty()) << "progress after a status: " << m;
      const int percent = std::stoi(m.substr(progress.size()));
      EXPECT_GE(percent, lastPercent) << m;
      lastPercent = percent;
    } else {
      statuses.push_back(m);
    }
  }
  EXPECT_EQ(statuses, c.messages);
}

void checkJournal(const CommandCase& c, const std::vector<std::string>& journal) {
  EXPECT_EQ(journal, c.journal);
}

// The colour conversions get no progress record; flips, turns and resizes get
// the command's.
void checkProgressRecords(const std::vector<std::string>& journal,
                          const std::vector<bool>& records) {
  ASSERT_EQ(records.size(), journal.size());
  for (size_t i = 0; i < journal.size(); ++i) {
    const std::string name = journal[i].substr(0, journal[i].find(' '));
    const bool conversion = name == "CreateBW" || name == "CreateGray" || name == "CreateRGB" ||
                            name == "CreatePalette";
    EXPECT_EQ(records[i], !conversion) << journal[i];
  }
}

void checkErrorOutput(const CommandCase& c, const std::string& standardError) {
  EXPECT_EQ(lines(standardError), c.errors);
}

void checkLog(const CommandCase& c, const LogCapture& log) {
  std::vector<std::string> logged;
  for (const LogEntry& e : log.entries()) {
    EXPECT_EQ(e.level, "ERROR");
    EXPECT_EQ(e.file, "OutputStuff.h");
    EXPECT_EQ(e.line, 62);
    logged.push_back(e.message);
  }
  EXPECT_EQ(logged, c.errors);
}

void checkResults(const CommandCase& c, const Outcome& outcome, LuaHarness& lua) {
  EXPECT_EQ(outcome.results, c.returnsImage ? 1 : 0);
  EXPECT_EQ(outcome.returnedLBitmap, c.returnsImage);
  if (c.returnsImage) {
    EXPECT_EQ(lua.eval("(function() for k, v in pairs(__before) do"
                       " if bufferOf(result) == v[2] then return false end end return true end)()"),
              "true")
        << "the result shares a source's image";
  }
}

void checkSources(LuaHarness& lua, const Sources& sources) {
  for (const auto& [name, snapshot] : sources) {
    EXPECT_EQ(lua.eval("bufferOf(" + name + ") == __before." + name + "[2]"), "true")
        << name << " wraps another image";
    EXPECT_TRUE(lua.image(name)->Equals(*snapshot)) << name << " was changed";
  }
}

void checkExpression(const CommandCase& c, LuaHarness& lua) {
  if (!c.check.empty()) {
    EXPECT_EQ(lua.eval(c.check), "true") << c.check;
  }
}

// Faults armed for the call and not consumed by it must not reach the next row.
void disarmFaults() {
  bbTakeFault(bbFault::NullResult);
  bbTakeFault(bbFault::CopyThrows);
  bbTakeFault(bbFault::NoResolution);
}

}  // namespace

void runCommandCase(const CommandCase& c) {
  LuaHarness lua;
  LogCapture log(log4cplus::ERROR_LOG_LEVEL);
  lua.run(c.setup);
  const Sources sources = snapshotSources(lua);
  bbTakeJournal();
  bbTakeRecords();
  lua.takeMessages();

  if (!c.fault.empty()) {
    ASSERT_TRUE(bbInjectFault(c.fault.c_str()));
  }
  testing::internal::CaptureStderr();
  const Outcome outcome = lua.call(c.command, c.args);
  const std::string standardError = testing::internal::GetCapturedStderr();

  checkRaised(c, outcome);
  checkMessages(c, lua.takeMessages());
  const std::vector<std::string> journal = bbTakeJournal();
  checkJournal(c, journal);
  checkProgressRecords(journal, bbTakeRecords());
  checkErrorOutput(c, standardError);
  checkLog(c, log);
  checkResults(c, outcome, lua);
  disarmFaults();
  checkSources(lua, sources);
  checkExpression(c, lua);
}
