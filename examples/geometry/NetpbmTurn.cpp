// netpbm_turn: turns or mirrors a binary PBM (P4), PGM (P5) or PPM (P6) file with
// CImageTransform.
//
//   netpbm_turn OPERATION INPUT OUTPUT
//
// OPERATION is VerticalFlip (left and right swap), HorizontalFlip (top and bottom swap),
// Rotate180, Rotate90 (a quarter turn counter-clockwise) or Rotate270 (clockwise). The
// output has the input's type and maximum value. The raster of these formats is already a
// raw image for the engine: P4 rows are 1 bit a pixel padded to whole bytes, P5 one byte a
// pixel and P6 three; samples above 255 (two bytes each) are not handled.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/ImageTransform.h"

namespace {

using Operation = std::int64_t (*)(unsigned long, unsigned long, unsigned int, unsigned char*,
                                   unsigned char*);

struct Named {
  const char* name;
  Operation run;
  bool turns;  // the output is height x width
};

const Named kOperations[] = {
    {"VerticalFlip", &CImageTransform::VerticalFlip, false},
    {"HorizontalFlip", &CImageTransform::HorizontalFlip, false},
    {"Rotate180", &CImageTransform::Rotate180, false},
    {"Rotate90", &CImageTransform::Rotate90, true},
    {"Rotate270", &CImageTransform::Rotate270, true},
};

struct Image {
  char type = 0;  // '4', '5' or '6'
  unsigned long width = 0, height = 0, maxval = 1;
  std::vector<unsigned char> raster;
};

// Reads the next header number, skipping white space and comments; false at a fault.
bool ReadNumber(const std::string& file, std::size_t& at, unsigned long& value) {
  while (at < file.size()) {
    if (file[at] == '#') {
      while (at < file.size() && file[at] != '\n') ++at;
    } else if (std::strchr(" \t\r\n\v\f", file[at]) != nullptr) {
      ++at;
    } else {
      break;
    }
  }
  if (at >= file.size() || file[at] < '0' || file[at] > '9') return false;
  value = 0;
  while (at < file.size() && file[at] >= '0' && file[at] <= '9') {
    value = value * 10 + static_cast<unsigned long>(file[at++] - '0');
    if (value > 1000000) return false;
  }
  return true;
}

unsigned BitsPerPixel(char type) {
  return type == '4' ? 1 : type == '5' ? 8 : 24;
}

// Parses a binary Netpbm file; on a fault returns false with the reason in `error`.
bool Parse(const std::string& file, Image& image, std::string& error) {
  if (file.size() < 2 || file[0] != 'P' || (file[1] != '4' && file[1] != '5' && file[1] != '6')) {
    error = "not a binary PBM, PGM or PPM file (P4, P5 or P6)";
    return false;
  }
  image.type = file[1];
  std::size_t at = 2;
  if (!ReadNumber(file, at, image.width) || !ReadNumber(file, at, image.height) ||
      (image.type != '4' && !ReadNumber(file, at, image.maxval))) {
    error = "bad header";
    return false;
  }
  if (image.maxval < 1 || image.maxval > 255) {
    error = "only samples of one byte (maximum value 1 to 255) are handled";
    return false;
  }
  ++at;  // the single white space character before the raster
  const std::int64_t size = CImageTransform::HorizontalFlip(
      image.width, image.height, BitsPerPixel(image.type), nullptr, nullptr);
  if (at > file.size() || file.size() - at < static_cast<std::size_t>(size)) {
    error = "the raster is shorter than the header says";
    return false;
  }
  image.raster.assign(file.begin() + static_cast<std::ptrdiff_t>(at),
                      file.begin() + static_cast<std::ptrdiff_t>(at) + size);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const Named* operation = nullptr;
  for (const Named& named : kOperations) {
    if (argc == 4 && std::strcmp(argv[1], named.name) == 0) operation = &named;
  }
  if (operation == nullptr) {
    std::cerr << "usage: " << argv[0]
              << " VerticalFlip|HorizontalFlip|Rotate180|Rotate90|Rotate270 INPUT OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::cerr << argv[0] << ": cannot open " << argv[2] << "\n";
    return 1;
  }
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Image image;
  std::string error;
  if (!Parse(file, image, error)) {
    std::cerr << argv[0] << ": " << argv[2] << ": " << error << "\n";
    return 1;
  }

  const unsigned bpp = BitsPerPixel(image.type);
  const std::int64_t size = operation->run(image.width, image.height, bpp, nullptr, nullptr);
  // Zeroed, so that the padding bits of PBM rows come out zero.
  std::vector<unsigned char> turned(static_cast<std::size_t>(size), 0);
  operation->run(image.width, image.height, bpp, image.raster.data(), turned.data());

  const unsigned long width = operation->turns ? image.height : image.width;
  const unsigned long height = operation->turns ? image.width : image.height;
  std::ofstream out(argv[3], std::ios::binary);
  out << 'P' << image.type << '\n' << width << ' ' << height << '\n';
  if (image.type != '4') out << image.maxval << '\n';
  out.write(reinterpret_cast<const char*>(turned.data()), static_cast<std::streamsize>(size));
  if (!out.flush()) {
    std::cerr << argv[0] << ": cannot write " << argv[3] << "\n";
    return 1;
  }
  return 0;
}
