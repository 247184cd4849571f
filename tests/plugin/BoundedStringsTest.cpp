// kel::strlcpy and kel::strlcat against the BSD contract, on a guarded buffer
// that shows every byte written.
#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "Source/Include/OutputStuff.h"

namespace {

// Runs kel::strlcpy and kel::strlcat through tables of cases on a 16-byte buffer prefilled with a
// marker. Each case gives the source, the size argument, the expected return value and the
// expected leading bytes. Comparing all 16 bytes, not a C string, makes a write past the expected
// prefix show up as a lost marker.
constexpr char kUntouched = '#';

// The start text must be at most 16 bytes, since the constructor copies it without a check.
struct Guarded {
  char bytes[16];
  explicit Guarded(const std::string& start) {
    std::memset(bytes, kUntouched, sizeof bytes);
    std::memcpy(bytes, start.data(), start.size());  // copied without a NUL unless given
  }
  std::string text() const { return std::string(bytes, sizeof bytes); }
};

// Pads the prefix with markers to 16 bytes; "ab" plus NUL becomes those 3 bytes and 13 markers.
std::string expected(const std::string& prefix) {
  std::string out(16, kUntouched);
  out.replace(0, prefix.size(), prefix);
  return out;
}

struct CopyCase {
  const char* label;
  const char* src;
  unsigned long size;
  unsigned long result;
  // Built with an explicit length in the cases, because a plain literal would end before its NUL.
  std::string after;  // the guarded buffer's bytes afterwards, from the start
};

void PrintTo(const CopyCase& c, std::ostream* out) {
  *out << "strlcpy(dst, " << testing::PrintToString(std::string(c.src)) << ", " << c.size
       << ") returns " << c.result;
}

class Strlcpy : public testing::TestWithParam<CopyCase> {};

TEST_P(Strlcpy, CopiesWithinSizeAndReturnsSourceLength) {
  const CopyCase& c = GetParam();
  // No NUL is in the buffer beforehand, so one found afterwards was written by the call.
  Guarded dst("");
  EXPECT_EQ(kel::strlcpy(dst.bytes, c.src, c.size), c.result);
  EXPECT_EQ(dst.text(), expected(c.after));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Strlcpy,
    testing::Values(CopyCase{"SizeZeroWritesNothing", "abc", 0, 3, ""},
                    CopyCase{"SizeOneWritesOnlyTheNul", "abc", 1, 3, std::string("\0", 1)},
                    CopyCase{"CutResultAtLeastSize", "abc", 3, 3, std::string("ab\0", 3)},
                    CopyCase{"ExactlyFits", "abc", 4, 3, std::string("abc\0", 4)},
                    CopyCase{"NothingPastTheNul", "abc", 10, 3, std::string("abc\0", 4)},
                    CopyCase{"EmptySource", "", 5, 0, std::string("\0", 1)}),
    [](const testing::TestParamInfo<CopyCase>& info) { return info.param.label; });

struct CatCase {
  const char* label;
  std::string start;  // the buffer's first bytes (NUL included where given)
  const char* src;
  unsigned long size;
  unsigned long result;
  std::string after;
};

void PrintTo(const CatCase& c, std::ostream* out) {
  *out << "strlcat(" << testing::PrintToString(c.start) << ", "
       << testing::PrintToString(std::string(c.src)) << ", " << c.size << ") returns " << c.result;
}

class Strlcat : public testing::TestWithParam<CatCase> {};

TEST_P(Strlcat, AppendsWithinSizeAndReturnsTheLengthItTriedToMake) {
  const CatCase& c = GetParam();
  Guarded dst(c.start);
  EXPECT_EQ(kel::strlcat(dst.bytes, c.src, c.size), c.result);
  EXPECT_EQ(dst.text(), expected(c.after));
}

// The length 3 keeps the NUL that strlcat looks for.
const std::string kAb0("ab\0", 3);

// In CutToSizeMinusOne, size 4 less the 2 characters present and the NUL leaves room for "c"
// alone, yet the result is 2 + 2 = 4. In NoNulWithinSize no NUL lies in the first 4 bytes, so the
// result is 4 + 2 = 6 and nothing is written.
INSTANTIATE_TEST_SUITE_P(
    Cases, Strlcat,
    testing::Values(CatCase{"FitsWhole", kAb0, "cd", 10, 4, std::string("abcd\0", 5)},
                    CatCase{"ExactlyFits", kAb0, "cd", 5, 4, std::string("abcd\0", 5)},
                    CatCase{"CutToSizeMinusOne", kAb0, "cd", 4, 4, std::string("abc\0", 4)},
                    CatCase{"NoRoomOnlyTheNulStays", kAb0, "cd", 3, 4, kAb0},
                    CatCase{"NoNulWithinSize", "abcd", "xy", 4, 6, "abcd"},  // size + len
                    CatCase{"SizeZero", kAb0, "xyz", 0, 3, kAb0},            // length of src
                    CatCase{"EmptyIntoEmpty", std::string("\0", 1), "", 1, 0,
                            std::string("\0", 1)}),
    [](const testing::TestParamInfo<CatCase>& info) { return info.param.label; });

}  // namespace
