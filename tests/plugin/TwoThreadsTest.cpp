// Two scripts at once, each on its own Lua state in its own thread, as a host
// may run them: both call all eight commands (the geometry commands report
// progress through the library's one reporter), each script's CallBack starts a
// command of its own on a progress report (the Lua lock is then held by one
// thread while the other reports), and each thread also runs both engines.
// The ThreadSanitizer build (`make test-tsan`) watches this test for data races
// and lock-order inversions; every build checks the outcomes.
#include <cstring>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/ImageConvertor.h"
#include "imaging/ImageTransform.h"
#include "tests/plugin/LuaHarness.h"

namespace {

constexpr int kRounds = 20;

const char kScript[] = R"(
  count = {ok = 0, other = 0, progress = 0, nested = 0}
  local inside = false
  function CallBack(m)
    if m:find(':%', 1, true) then
      count.progress = count.progress + 1
      if not inside then
        inside = true
        if HorizontalFlip(small) ~= nil then count.nested = count.nested + 1 end
        inside = false
      end
    elseif m:sub(-3) == ':OK' then
      count.ok = count.ok + 1
    else
      count.other = count.other + 1
      other = m
    end
  end
  small = newBitmap(16, 16, 5)
  local rgb, gray, bw = newBitmap(120, 90, 3), newBitmap(90, 120, 5), newBitmap(100, 60, 6)
  made = 0
  for round = 1, rounds do
    for _, result in ipairs({Resize(rgb, 60, 45, 'Good'), Rotate(gray, 30),
                             HorizontalFlip(rgb), VerticalFlip(bw), ToBW(rgb), ToGray(rgb),
                             ToIndexed(gray), ToRGB(bw)}) do
      made = made + 1
    end
  end
)";

// What one thread saw; checked on the main thread.
struct Seen {
  int turnsDiffering = 0;  // quarter turns that differ from the reference
  int offPalette = 0;      // converted pixels that are not a palette colour
  int wrongCounts = 0;     // engine calls that returned another size
};

struct Engines {
  static constexpr unsigned long kWidth = 97, kHeight = 61;
  std::vector<unsigned char> source, turned;  // 24-bit rows and their reference turn
  std::vector<tagRGBQUAD> palette;
  std::set<unsigned long> colors;  // the palette's colours as 0xRRGGBB

  Engines() : source(3 * kWidth * kHeight), turned(source.size()), palette(256) {
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i * 31 + 7);
    // The straightforward quarter turn: (x, y) goes to column y of row width-1-x.
    for (unsigned long y = 0; y < kHeight; ++y)
      for (unsigned long x = 0; x < kWidth; ++x)
        std::memcpy(&turned[3 * ((kWidth - 1 - x) * kHeight + y)], &source[3 * (y * kWidth + x)],
                    3);
    for (int i = 0; i < 256; ++i) {
      palette[i] = tagRGBQUAD{static_cast<unsigned char>(i * 5), static_cast<unsigned char>(i * 3),
                              static_cast<unsigned char>(255 - i), 0};
      colors.insert(static_cast<unsigned long>(palette[i].rgbRed) << 16 |
                    static_cast<unsigned long>(palette[i].rgbGreen) << 8 | palette[i].rgbBlue);
    }
  }

  void run(Seen* seen) const {
    std::vector<unsigned char> src(source), dst(source.size());
    if (CImageTransform::Rotate90(kWidth, kHeight, 24, src.data(), dst.data()) !=
        static_cast<std::int64_t>(dst.size()))
      ++seen->wrongCounts;
    if (dst != turned) ++seen->turnsDiffering;
    CImageConvertor convertor;
    convertor.Create(palette.data(), kWidth);
    if (convertor.Convert2RGB(kHeight, source.data(), dst.data()) != kWidth * kHeight)
      ++seen->wrongCounts;
    for (size_t i = 0; i < dst.size(); i += 3) {
      const unsigned long color = static_cast<unsigned long>(dst[i]) << 16 |
                                  static_cast<unsigned long>(dst[i + 1]) << 8 | dst[i + 2];
      if (colors.count(color) == 0) ++seen->offPalette;
    }
    std::vector<unsigned char> indices(kWidth * kHeight);
    if (convertor.Convert(kHeight, source.data(), indices.data()) != kWidth * kHeight)
      ++seen->wrongCounts;
  }
};

TEST(TwoThreads, TwoScriptsRunAllCommandsAndBothEnginesAtOnce) {
  const Engines engines;
  // The harnesses are made here: their set-up captures standard output, which
  // only one thread may do.
  LuaHarness first, second;
  LuaHarness* harnesses[] = {&first, &second};
  Seen seen[2];
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      start.wait();
      LuaHarness& lua = *harnesses[t];
      lua.run("rounds = " + std::to_string(kRounds));
      engines.run(&seen[t]);
      lua.run(kScript);
      engines.run(&seen[t]);
    });
  }
  go.set_value();
  for (std::thread& thread : threads) thread.join();

  for (int t = 0; t < 2; ++t) {
    SCOPED_TRACE("script " + std::to_string(t + 1));
    LuaHarness& lua = *harnesses[t];
    EXPECT_EQ(lua.eval("made"), std::to_string(8 * kRounds));
    EXPECT_EQ(lua.eval("count.other"), "0") << lua.eval("other");
    EXPECT_EQ(lua.eval("count.ok == " + std::to_string(8 * kRounds) + " + count.nested"), "true")
        << lua.eval("count.ok") << " OK, " << lua.eval("count.nested") << " nested";
    EXPECT_EQ(lua.eval("count.progress > 0 and count.nested > 0"), "true");
    EXPECT_EQ(seen[t].turnsDiffering, 0);
    EXPECT_EQ(seen[t].offPalette, 0);
    EXPECT_EQ(seen[t].wrongCounts, 0);
  }
  EXPECT_TRUE(lockIsFree());
}

}  // namespace
