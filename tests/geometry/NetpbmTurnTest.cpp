// The example program netpbm_turn, run on PBM, PGM and PPM files written here; its output
// must be the engine's result with the turned geometry in the header.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/geometry/ReferenceTransform.h"

namespace {

using reference::Op;

// Binary mode keeps the raster bytes exact. A file that cannot be opened yields an empty string,
// so a missing output shows up as a failed comparison, not as an exception.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The paths stand in single quotes so that the shell leaves spaces in them alone. The result is
// the raw status of std::system, not the exit code, so callers compare it with zero only.
int RunExample(const std::string& op, const std::string& in, const std::string& out) {
  const std::string command =
      std::string(KEL_NETPBM_TURN) + " " + op + " '" + in + "' '" + out + "' 2>/dev/null";
  return std::system(command.c_str());
}

struct Format {
  const char* magic;
  unsigned bpp;
};

void PrintTo(const Format& f, std::ostream* out) {
  *out << f.magic;
}

class NetpbmTurn : public ::testing::TestWithParam<std::tuple<Format, Op>> {};

TEST_P(NetpbmTurn, WritesTheEngineResult) {
  const auto [format, op] = GetParam();
  const unsigned long width = 13, height = 6;
  std::mt19937 rng(5);
  // 13 pixels at 1 bit take 2 bytes a row with 3 bits over, and the random fill reaches those
  // spare bits too. The fixed seed gives the same raster in each run.
  std::vector<unsigned char> raster(height * reference::Stride(width, format.bpp));
  for (auto& b : raster) b = static_cast<unsigned char>(rng());

  const std::string dir = ::testing::TempDir();
  // Format and operation are part of the names, so the parameterised cases do not overwrite each
  // other's files.
  const std::string in = dir + "netpbm_in_" + format.magic + reference::NameOf(op) + ".pnm";
  const std::string out = dir + "netpbm_out_" + format.magic + reference::NameOf(op) + ".pnm";
  // A comment in the header, as Netpbm files may carry.
  std::string file = std::string(format.magic) + "\n# made by the test\n13 6\n";
  // A PBM header ends with the dimensions; only P5 and P6 have a maximum value.
  if (format.bpp != 1) file += "255\n";
  WriteFile(in, file + std::string(raster.begin(), raster.end()));
  ASSERT_EQ(RunExample(reference::NameOf(op), in, out), 0);

  std::vector<unsigned char> expected(
      static_cast<size_t>(reference::DestinationSize(op, width, height, format.bpp)), 0);
  ASSERT_GT(reference::Engine(op, width, height, format.bpp, raster.data(), expected.data()), 0);
  // The comparison covers the whole file, so the example has to drop the input's comment line and
  // write exactly these line breaks.
  std::string header = std::string(format.magic) + "\n";
  header += reference::Turns(op) ? "6 13\n" : "13 6\n";
  if (format.bpp != 1) header += "255\n";
  EXPECT_EQ(ReadFile(out), header + std::string(expected.begin(), expected.end()));
}

INSTANTIATE_TEST_SUITE_P(
    AllFormatsAndOperations, NetpbmTurn,
    ::testing::Combine(::testing::Values(Format{"P4", 1}, Format{"P5", 8}, Format{"P6", 24}),
                       ::testing::Values(Op::kVerticalFlip, Op::kHorizontalFlip, Op::kRotate180,
                                         Op::kRotate90, Op::kRotate270)),
    [](const auto& info) {
      // Gives names such as P4_Rotate90. GoogleTest takes only letters, digits and underscores
      // here, and each name has to be unique.
      return std::string(std::get<0>(info.param).magic) + "_" +
             reference::NameOf(std::get<1>(info.param));
    });

TEST(NetpbmTurnFaults, RefusesBadInputAndWritesNothing) {
  const std::string dir = ::testing::TempDir();
  const std::string out = dir + "netpbm_fault_out.pnm";
  // Each case has one ground for refusal. The third raster is complete for two-byte samples (2
  // samples, 4 bytes), so only the maximum value 65535 can be the reason there.
  const std::string cases[] = {
      "P3\n2 2\n255\n1 2 3 4 5 6 7 8 9 10 11 12\n",  // plain (text) PPM
      "P5\n4 4\n255\n0123",                          // raster too short
      "P5\n2 1\n65535\n0123",                        // two-byte samples
      "P6\nx 1\n255\n000",                           // bad header
  };
  for (const std::string& content : cases) {
    SCOPED_TRACE(content);
    // Clears what an earlier case may have left, so a file found afterwards must come from this
    // run.
    std::remove(out.c_str());
    const std::string in = dir + "netpbm_fault_in.pnm";
    WriteFile(in, content);
    EXPECT_NE(RunExample("Rotate90", in, out), 0);
    EXPECT_FALSE(std::ifstream(out).good());
  }
  EXPECT_NE(RunExample("Rotate45", dir + "netpbm_fault_in.pnm", out), 0);
}

}  // namespace
