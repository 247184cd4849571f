// Separable resampling of the stand-in library; the contracts are in Resample.h.
//
//   bbAxisTaps, bbResample, bbResampleNearest   as in Resample.h
//   CatmullRom           the cubic kernel (a = -0.5) at a distance
//   Add                  one tap, its index clamped to the image (edges repeat),
//                        repeats of an index merged
//   Normalise            the taps of one output sample scaled to add up to 1
//   ToByte               a filtered value rounded and held to 0 .. 255
//   ChannelsOf           1, 3, 4 for gray, RGB, RGBA; 0 for the formats not filtered
//   FlatTaps             one axis's taps in flat arrays, for the row loops
//   FilterRowOf, FilterRow  one source row filtered horizontally, per channel count
//
// Notes:
//   1. bbResample keeps a ring of horizontally filtered source rows, as many as
//      the widest vertical span; a slot is filled again only for a source row not
//      yet held.
//   2. The vertical sums add the taps in their order, as the straightforward
//      form does, so that the result is bit for bit the reference's.
//   3. Both filters step the progress every 16 output rows and once at the end;
//      an allocation failure gives null (caught here).
#include "host/bitmap/Resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kBand = 16;  // output rows between two progress steps

float CatmullRom(float t) {
  t = std::fabs(t);
  if (t < 1) return (1.5f * t - 2.5f) * t * t + 1;
  if (t < 2) return ((-0.5f * t + 2.5f) * t - 4) * t + 2;
  return 0;
}

// Adds weight w for source index j (clamped to the image); merges repeats.
void Add(bbTaps* taps, long j, uint32_t from, float w) {
  const uint32_t index = static_cast<uint32_t>(std::clamp<long>(j, 0, long{from} - 1));
  if (!taps->empty() && taps->back().first == index)
    taps->back().second += w;
  else
    taps->emplace_back(index, w);
}

void Normalise(bbTaps* taps) {
  float sum = 0;
  for (const auto& t : *taps) sum += t.second;
  for (auto& t : *taps) t.second /= sum;
}

unsigned char ToByte(float v) {
  return static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L));
}

int ChannelsOf(int format) {
  switch (format) {
    case BitmapBuffer::Gray:
      return 1;
    case BitmapBuffer::RGB:
      return 3;
    case BitmapBuffer::RGBA:
      return 4;
    default:
      return 0;
  }
}

// The taps of one axis laid out flat: output i uses count[i] samples from
// index[first[i]] on, with their weights.
struct FlatTaps {
  explicit FlatTaps(const std::vector<bbTaps>& taps) {
    for (const auto& t : taps) {
      first.push_back(static_cast<uint32_t>(index.size()));
      count.push_back(static_cast<uint32_t>(t.size()));
      for (const auto& tap : t) {
        index.push_back(tap.first);
        weight.push_back(tap.second);
      }
    }
  }
  std::vector<uint32_t> first, count, index;
  std::vector<float> weight;
};

template <int kChannels>
void FilterRowOf(const unsigned char* in, const FlatTaps& taps, float* out) {
  for (size_t x = 0; x < taps.first.size(); ++x) {
    const uint32_t* index = taps.index.data() + taps.first[x];
    const float* weight = taps.weight.data() + taps.first[x];
    float sum[kChannels] = {};
    for (uint32_t k = 0; k < taps.count[x]; ++k) {
      const unsigned char* p = in + size_t{index[k]} * kChannels;
      for (int c = 0; c < kChannels; ++c) sum[c] += weight[k] * p[c];
    }
    for (int c = 0; c < kChannels; ++c) out[x * kChannels + c] = sum[c];
  }
}

void FilterRow(const unsigned char* in, int channels, const FlatTaps& taps, float* out) {
  switch (channels) {
    case 1:
      return FilterRowOf<1>(in, taps, out);
    case 3:
      return FilterRowOf<3>(in, taps, out);
    default:
      return FilterRowOf<4>(in, taps, out);
  }
}

}  // namespace

std::vector<bbTaps> bbAxisTaps(uint32_t from, uint32_t to, bbFilter filter, bool smooth) {
  std::vector<bbTaps> all(to);
  const double ratio = static_cast<double>(from) / to;
  for (uint32_t i = 0; i < to; ++i) {
    bbTaps& taps = all[i];
    const double centre = (i + 0.5) * ratio - 0.5;
    if (filter == bbFilter::Bilinear) {
      const double j0 = std::floor(centre);
      const float f = static_cast<float>(centre - j0);
      Add(&taps, static_cast<long>(j0), from, 1 - f);
      Add(&taps, static_cast<long>(j0) + 1, from, f);
    } else if (to < from && smooth) {
      const double begin = i * ratio, end = (i + 1) * ratio;
      for (long j = static_cast<long>(std::floor(begin)); j < static_cast<long>(std::ceil(end));
           ++j) {
        const double cover = std::min<double>(end, j + 1) - std::max<double>(begin, j);
        if (cover > 0) Add(&taps, j, from, static_cast<float>(cover / ratio));
      }
    } else {
      const long j0 = static_cast<long>(std::floor(centre));
      for (long j = j0 - 1; j <= j0 + 2; ++j)
        Add(&taps, j, from, CatmullRom(static_cast<float>(centre - j)));
    }
    Normalise(&taps);
  }
  return all;
}

BitmapBuffer* bbResample(const BitmapBuffer& s, uint32_t width, uint32_t height, bbFilter filter,
                         bool smooth, bbProgress* progress) {
  const int channels = ChannelsOf(s.Format());
  if (channels == 0 || width == 0 || height == 0 || s.Width() == 0 || s.Height() == 0)
    return nullptr;
  try {
    const FlatTaps across(bbAxisTaps(s.Width(), width, filter, smooth));
    const std::vector<bbTaps> down = bbAxisTaps(s.Height(), height, filter, smooth);
    size_t ring = 1;
    for (const auto& taps : down)
      ring = std::max<size_t>(ring, taps.back().first - taps.front().first + 1);
    const size_t rowFloats = size_t{width} * channels;
    std::vector<float> rows(ring * rowFloats);
    std::vector<long> held(ring, -1);  // source row in each ring slot
    std::vector<float> sum(rowFloats);
    std::unique_ptr<BitmapBuffer> out(new BitmapBuffer(width, height, s.Format()));
    out->SetResolution(s.Resolution());
    for (uint32_t y = 0; y < height; ++y) {
      if (y % kBand == 0 && progress != nullptr && !progress->Step(y, height)) return nullptr;
      for (const auto& t : down[y]) {
        const size_t slot = t.first % ring;
        if (held[slot] != t.first) {
          FilterRow(s.Row(t.first), channels, across, rows.data() + slot * rowFloats);
          held[slot] = t.first;
        }
      }
      // Summed tap by tap in the order of the taps, as the straightforward form does.
      std::fill(sum.begin(), sum.end(), 0.0f);
      for (const auto& t : down[y]) {
        const float* row = rows.data() + (t.first % ring) * rowFloats;
        const float w = t.second;
        for (size_t i = 0; i < rowFloats; ++i) sum[i] += w * row[i];
      }
      unsigned char* o = out->Row(y);
      for (size_t i = 0; i < rowFloats; ++i) o[i] = ToByte(sum[i]);
    }
    if (progress != nullptr && !progress->Step(height, height)) return nullptr;
    return out.release();
  } catch (...) {
    return nullptr;
  }
}

BitmapBuffer* bbResampleNearest(const BitmapBuffer& s, uint32_t width, uint32_t height,
                                bbProgress* progress) {
  if (!BitmapBuffer::IsKnownFormat(s.Format()) || width == 0 || height == 0 || s.Width() == 0 ||
      s.Height() == 0)
    return nullptr;
  try {
    const auto centre = [](uint32_t j, uint32_t from, uint32_t to) {
      return static_cast<uint32_t>((uint64_t{2} * j + 1) * from / (uint64_t{2} * to));
    };
    std::vector<uint32_t> column(width);
    for (uint32_t x = 0; x < width; ++x) column[x] = centre(x, s.Width(), width);
    std::unique_ptr<BitmapBuffer> out(new BitmapBuffer(width, height, s.Format()));
    out->SetResolution(s.Resolution());
    std::memcpy(out->Palette(), s.Palette(), 768);
    const size_t bytes = static_cast<size_t>(BitmapBuffer::BitsPerPixel(s.Format()) / 8);
    for (uint32_t y = 0; y < height; ++y) {
      if (y % kBand == 0 && progress != nullptr && !progress->Step(y, height)) return nullptr;
      const unsigned char* in = s.Row(centre(y, s.Height(), height));
      unsigned char* o = out->Row(y);
      if (bytes == 0) {  // black-and-white: one bit a pixel
        for (uint32_t x = 0; x < width; ++x)
          if (in[column[x] / 8] & (0x80 >> (column[x] % 8))) o[x / 8] |= 0x80 >> (x % 8);
      } else {
        for (uint32_t x = 0; x < width; ++x)
          std::memcpy(o + x * bytes, in + column[x] * bytes, bytes);
      }
    }
    if (progress != nullptr && !progress->Step(height, height)) return nullptr;
    return out.release();
  } catch (...) {
    return nullptr;
  }
}
