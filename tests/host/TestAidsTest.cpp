// The stand-in library's test aids: the call journal and the fault injection.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "host/bitmap/TestAids.h"
#include "tests/host/TestImages.h"

using namespace bbTransformations;

namespace {

// Calls the library and compares what it returns, throws and lists with what the journal and the
// injected faults should produce. bbTakeJournal hands over the entries and empties the list, which
// is shared by the tests, so SetUp drops whatever an earlier one left. A fault is used up by the
// first operation it applies to, so the fault tests repeat that operation and expect it to
// succeed.
class TestAids : public ::testing::Test {
 protected:
  void SetUp() override { bbTakeJournal(); }
};

TEST_F(TestAids, JournalListsEachCallWithItsArguments) {
  Image s = WhiteWithBlackDot(BitmapBuffer::Gray, 8, 8, 0, 0);
  Image(CreateBW(s.get(), nullptr));
  Image(CreateRotated(s.get(), 45, nullptr));
  Image(CreateRotated(s.get(), -0.5, nullptr));
  Image(CreateResized(s.get(), 640, 480, Good, true, nullptr, false));
  Image(CreateFlipH(s.get(), nullptr));
  Image(CreateFlipV(s.get(), nullptr));
  Image(CreateGray(s.get(), nullptr));
  Image(CreateRGB(s.get(), nullptr));
  Image(CreatePalette(s.get(), nullptr));
  Image copy(new BitmapBuffer(s.get()));  // copies are not listed
  // Numbers and flags are written out, with Good as 1; the progress argument does not appear.
  const std::vector<std::string> expected = {
      "CreateBW",           "CreateRotated 45",
      "CreateRotated -0.5", "CreateResized 640 480 1 true false",
      "CreateFlipH",        "CreateFlipV",
      "CreateGray",         "CreateRGB",
      "CreatePalette"};
  EXPECT_EQ(bbTakeJournal(), expected);
  EXPECT_TRUE(bbTakeJournal().empty());
}

TEST_F(TestAids, NullFaultHitsOnlyTheNextCallAndIsListed) {
  Image s = WhiteWithBlackDot(BitmapBuffer::RGB, 8, 8, 0, 0);
  ASSERT_TRUE(bbInjectFault("null"));
  EXPECT_EQ(CreateRotated(s.get(), 90, nullptr), nullptr);
  Image next(CreateRotated(s.get(), 90, nullptr));
  EXPECT_TRUE(next);
  // The call that gave null has the same entry as the one that worked.
  EXPECT_EQ(bbTakeJournal(), (std::vector<std::string>{"CreateRotated 90", "CreateRotated 90"}));
}

TEST_F(TestAids, CopyFaultThrowsOnceFromTheCopyOnly) {
  Image s = WhiteWithBlackDot(BitmapBuffer::Indexed, 8, 8, 0, 0);
  ASSERT_TRUE(bbInjectFault("copy"));
  Image converted(CreatePalette(s.get(), nullptr));  // the library does not use the copy
  EXPECT_TRUE(converted);
  // The conversion left the fault armed, so this first copy throws and the one after it succeeds.
  EXPECT_THROW(Image(new BitmapBuffer(s.get())), std::bad_alloc);
  Image copy(new BitmapBuffer(s.get()));
  EXPECT_TRUE(copy->Equals(*s));
  EXPECT_NE(copy.get(), s.get());
}

TEST_F(TestAids, ResolutionFaultHitsOnlyTheNextResult) {
  Image s = WhiteWithBlackDot(BitmapBuffer::Gray, 8, 8, 0, 0);
  s->SetResolution(300);
  ASSERT_TRUE(bbInjectFault("resolution"));
  Image first(CreateFlipH(s.get(), nullptr));
  Image second(CreateFlipH(s.get(), nullptr));
  ASSERT_TRUE(first && second);
  // A flip normally passes on the source's resolution of 300; the fault zeroes it in the first
  // result and leaves the source alone.
  EXPECT_EQ(first->Resolution(), 0);
  EXPECT_EQ(second->Resolution(), 300);
  EXPECT_EQ(s->Resolution(), 300);
}

TEST_F(TestAids, UnknownFaultIsRefused) {
  // "nul" is only the start of a known name, so this shows that names must match in full; the flip
  // then shows that nothing was armed.
  EXPECT_FALSE(bbInjectFault("nul"));
  Image s = WhiteWithBlackDot(BitmapBuffer::RGB, 8, 8, 0, 0);
  Image r(CreateFlipV(s.get(), nullptr));
  EXPECT_TRUE(r);
}

}  // namespace
