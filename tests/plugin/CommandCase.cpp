#include "tests/plugin/CommandCase.h"

#include <sstream>

#include <gtest/gtest.h>

#include "host/bitmap/TestAids.h"
#include "tests/plugin/LuaHarness.h"

namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

}  // namespace

void runCommandCase(const CommandCase& c) {
  LuaHarness lua;
  LogCapture log(log4cplus::ERROR_LOG_LEVEL);
  lua.run(c.setup);
  // Snapshots of every LBitmap global, to show that sources are never changed.
  lua.run(
      "__before = {} for k, v in pairs(_G) do if type(v) == 'userdata' and pcall(bufferOf, v)"
      " then __before[k] = {v, bufferOf(v)} end end");
  std::vector<std::pair<std::string, BitmapBuffer*>> snapshots;
  lua.run("__names = {} for k in pairs(__before) do __names[#__names + 1] = k end");
  const int count = std::stoi(lua.eval("#__names"));
  for (int i = 1; i <= count; ++i) {
    const std::string name = lua.eval("__names[" + std::to_string(i) + "]");
    snapshots.emplace_back(name, new BitmapBuffer(lua.image(name)));
  }
  bbTakeJournal();
  bbTakeRecords();
  lua.takeMessages();

  if (c.fault != nullptr) {
    ASSERT_TRUE(bbInjectFault(c.fault));
  }
  testing::internal::CaptureStderr();
  const Outcome outcome = lua.call(c.command, c.args);
  const std::string err = testing::internal::GetCapturedStderr();

  if (c.raises != nullptr) {
    EXPECT_TRUE(outcome.raised);
    EXPECT_NE(outcome.error.find(c.raises), std::string::npos) << outcome.error;
  } else {
    EXPECT_FALSE(outcome.raised) << outcome.error;
  }
  // Progress reports (name + ":%" + percent) may come before the statuses; they
  // carry the command's name and rise from report to report.
  std::vector<std::string> statuses;
  int lastPercent = -1;
  for (const std::string& m : lua.takeMessages()) {
    const std::string progress = std::string(c.command) + ":%";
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
  const std::vector<std::string> journal = bbTakeJournal();
  EXPECT_EQ(journal, c.journal);
  // The colour conversions get no progress record; flips, turns and resizes get
  // the command's.
  const std::vector<bool> records = bbTakeRecords();
  ASSERT_EQ(records.size(), journal.size());
  for (size_t i = 0; i < journal.size(); ++i) {
    const std::string name = journal[i].substr(0, journal[i].find(' '));
    const bool conversion = name == "CreateBW" || name == "CreateGray" || name == "CreateRGB" ||
                            name == "CreatePalette";
    EXPECT_EQ(records[i], !conversion) << journal[i];
  }
  EXPECT_EQ(lines(err), c.errors);
  std::vector<std::string> logged;
  for (const LogEntry& e : log.entries()) {
    EXPECT_EQ(e.level, "ERROR");
    EXPECT_EQ(e.file, "OutputStuff.h");
    EXPECT_EQ(e.line, 62);
    logged.push_back(e.message);
  }
  EXPECT_EQ(logged, c.errors);
  EXPECT_EQ(outcome.results, c.returnsImage ? 1 : 0);
  EXPECT_EQ(outcome.returnedLBitmap, c.returnsImage);
  if (c.returnsImage) {
    // A distinct image; the sources keep their images, unchanged.
    EXPECT_EQ(lua.eval("(function() for k, v in pairs(__before) do"
                       " if bufferOf(result) == v[2] then return false end end return true end)()"),
              "true");
  }
  bbTakeFault(bbFault::NullResult);
  bbTakeFault(bbFault::CopyThrows);
  bbTakeFault(bbFault::NoResolution);
  for (auto& [name, snapshot] : snapshots) {
    EXPECT_EQ(lua.eval("bufferOf(" + name + ") == __before." + name + "[2]"), "true") << name;
    EXPECT_TRUE(lua.image(name)->Equals(*snapshot)) << name << " was changed";
    delete snapshot;
  }
  if (c.check != nullptr) {
    EXPECT_EQ(lua.eval(c.check), "true") << c.check;
  }
}
