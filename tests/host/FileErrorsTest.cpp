// Files that cannot be read: the message names the path, the file's kind where
// its first bytes tell it, and what is wrong; nothing reaches standard error
// (libpng and libjpeg print there unless their messages are caught).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <zlib.h>

#include "host/bitmap/ImageFiles.h"
#include "tests/host/ScratchFolder.h"
#include "tests/host/TestImages.h"

namespace {

using Bytes = std::vector<char>;

class FileErrors : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return folder_.Path(name); }

  // The bytes of a sound file of the kind that `ending` names, written by the library.
  Bytes Sound(const std::string& ending) {
    Image b(new BitmapBuffer(64, 48, BitmapBuffer::RGB));
    for (size_t i = 0; i < b->DataSize(); ++i)
      b->Data()[i] = static_cast<unsigned char>(i * 13 + i / 97);
    const std::string path = Path("sound." + ending);
    char error[512];
    EXPECT_TRUE(bbSaveImage(*b, path.c_str(), error, sizeof error)) << error;
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  void Write(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
  }

  // Loads path; expects null, the message `expected` and nothing on standard error.
  void ExpectRefused(const std::string& path, const std::string& expected) {
    char error[512] = "";
    testing::internal::CaptureStderr();
    BitmapBuffer* b = bbLoadImage(path.c_str(), error, sizeof error);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(b, nullptr) << path;
    delete b;
    EXPECT_EQ(std::string(error), expected);
    EXPECT_EQ(printed, "") << path;
  }

  ScratchFolder folder_{"kel_file_errors"};
};

// A 1 x 1 GIF (the library does not write GIF).
const unsigned char kGif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                              0x00, 0x00, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04,
                              0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01,
                              0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};

struct Kind {
  const char* ending;
  const char* name;
};

TEST_F(FileErrors, CutFilesNameTheirKind) {
  for (const Kind& k : {Kind{"png", "PNG"}, Kind{"jpg", "JPEG"}, Kind{"tif", "TIFF"},
                        Kind{"bmp", "BMP"}, Kind{"pnm", "Netpbm"}}) {
    const Bytes sound = Sound(k.ending);
    ASSERT_GT(sound.size(), 100u) << k.ending;
    for (size_t length : {size_t{16}, size_t{60}, sound.size() / 2, sound.size() - 4}) {
      SCOPED_TRACE(std::string(k.ending) + " cut to " + std::to_string(length));
      const std::string path = Path("cut-" + std::to_string(length) + "." + k.ending);
      Write(path, Bytes(sound.begin(), sound.begin() + length));
      ExpectRefused(path, "cannot read " + path + ": " + k.name + " file is truncated or damaged");
    }
  }
  const Bytes gif(std::begin(kGif), std::end(kGif));
  Write(Path("whole.gif"), gif);
  char error[512];
  Image whole(bbLoadImage(Path("whole.gif").c_str(), error, sizeof error));
  EXPECT_NE(whole, nullptr) << error;  // so the cut one is damaged by the cut alone
  const std::string cut = Path("cut.gif");
  Write(cut, Bytes(gif.begin(), gif.begin() + 30));
  ExpectRefused(cut, "cannot read " + cut + ": GIF file is truncated or damaged");
}

TEST_F(FileErrors, DamagedPngAndJpegAreRefusedQuietly) {
  // libpng and libjpeg see these in a trial decode with their messages caught:
  // a broken chunk, a broken image segment, a stream cut in its middle.
  Bytes png = Sound("png");
  for (size_t i = 12; i < 20; ++i) png[i] = 0;  // IHDR's type and size
  Write(Path("chunk.png"), png);
  ExpectRefused(Path("chunk.png"),
                "cannot read " + Path("chunk.png") + ": PNG file is truncated or damaged");

  Bytes data = Sound("png");
  data[data.size() / 2] ^= 0x5a;  // the image data's checksum no longer holds
  Write(Path("data.png"), data);
  ExpectRefused(Path("data.png"),
                "cannot read " + Path("data.png") + ": PNG file is truncated or damaged");

  Bytes jpeg = Sound("jpg");
  for (size_t i = 12; i < 32; ++i) jpeg[i] = 0;
  Write(Path("header.jpg"), jpeg);
  ExpectRefused(Path("header.jpg"),
                "cannot read " + Path("header.jpg") + ": JPEG file is truncated or damaged");
}

TEST_F(FileErrors, HugeDeclaredSizeIsTooLarge) {
  // A PNG whose header declares 100000 x 100000 pixels, with no image data.
  Bytes png = Sound("png");
  const unsigned char size[] = {0x00, 0x01, 0x86, 0xa0, 0x00, 0x01, 0x86, 0xa0};
  std::copy(std::begin(size), std::end(size), png.begin() + 16);
  // IHDR's checksum, over its type and its 13 data bytes, for the new size.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  Write(Path("huge.png"), Bytes(png.begin(), png.begin() + 33));
  ExpectRefused(Path("huge.png"), "cannot read " + Path("huge.png") +
                                      ": PNG image too large (100000 x 100000 pixels)");
}

TEST_F(FileErrors, FilesOfNoKindSayWhy) {
  Write(Path("empty.png"), {});
  ExpectRefused(Path("empty.png"), "cannot read " + Path("empty.png") + ": the file is empty");
  std::ofstream(Path("text.png")) << "just some text\n";
  ExpectRefused(Path("text.png"),
                "cannot read " + Path("text.png") + ": not an image file of a known kind");
  ExpectRefused(folder_.path(), "cannot read " + folder_.path() + ": Is a directory");
  ExpectRefused(Path("missing.png"),
                "cannot open " + Path("missing.png") + ": No such file or directory");
}

}  // namespace
