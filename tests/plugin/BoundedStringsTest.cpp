// kel::strlcpy and kel::strlcat against the BSD contract, on a guarded buffer
// that shows every byte written.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "Source/Include/OutputStuff.h"

namespace {

constexpr char kUntouched = '#';

struct Guarded {
  char bytes[16];
  explicit Guarded(const std::string& start) {
    std::memset(bytes, kUntouched, sizeof bytes);
    std::memcpy(bytes, start.data(), start.size());  // copied without a NUL unless given
  }
  std::string text() const { return std::string(bytes, sizeof bytes); }
};

std::string expected(const std::string& prefix) {
  std::string out(16, kUntouched);
  out.replace(0, prefix.size(), prefix);
  return out;
}

struct CopyCase {
  const char* src;
  unsigned long size;
  unsigned long result;
  std::string after;  // the guarded buffer's bytes afterwards, from the start
};

class Strlcpy : public testing::TestWithParam<CopyCase> {};

TEST_P(Strlcpy, CopiesWithinSizeAndReturnsSourceLength) {
  const CopyCase& c = GetParam();
  Guarded dst("");
  EXPECT_EQ(kel::strlcpy(dst.bytes, c.src, c.size), c.result);
  EXPECT_EQ(dst.text(), expected(c.after));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Strlcpy,
    testing::Values(CopyCase{"abc", 0, 3, ""},                        // size 0 writes nothing
                    CopyCase{"abc", 1, 3, std::string("\0", 1)},      // only the NUL
                    CopyCase{"abc", 3, 3, std::string("ab\0", 3)},    // cut: result >= size
                    CopyCase{"abc", 4, 3, std::string("abc\0", 4)},   // exactly fits
                    CopyCase{"abc", 10, 3, std::string("abc\0", 4)},  // nothing past the NUL
                    CopyCase{"", 5, 0, std::string("\0", 1)}));

struct CatCase {
  std::string start;  // the buffer's first bytes (NUL included where given)
  const char* src;
  unsigned long size;
  unsigned long result;
  std::string after;
};

class Strlcat : public testing::TestWithParam<CatCase> {};

TEST_P(Strlcat, AppendsWithinSizeAndReturnsTheLengthItTriedToMake) {
  const CatCase& c = GetParam();
  Guarded dst(c.start);
  EXPECT_EQ(kel::strlcat(dst.bytes, c.src, c.size), c.result);
  EXPECT_EQ(dst.text(), expected(c.after));
}

const std::string kAb0("ab\0", 3);

INSTANTIATE_TEST_SUITE_P(
    Cases, Strlcat,
    testing::Values(CatCase{kAb0, "cd", 10, 4, std::string("abcd\0", 5)},  // fits whole
                    CatCase{kAb0, "cd", 5, 4, std::string("abcd\0", 5)},   // exactly fits
                    CatCase{kAb0, "cd", 4, 4, std::string("abc\0", 4)},    // cut to size - 1
                    CatCase{kAb0, "cd", 3, 4, kAb0},      // no room: only the NUL stays
                    CatCase{"abcd", "xy", 4, 6, "abcd"},  // no NUL in size bytes: size + len
                    CatCase{kAb0, "xyz", 0, 3, kAb0},     // size 0: length of src
                    CatCase{std::string("\0", 1), "", 1, 0, std::string("\0", 1)}));

}  // namespace
