#include "host/bitmap/Resample.h"

#include <algorithm>
#include <cmath>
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

void FilterRow(const unsigned char* in, int channels, const std::vector<bbTaps>& taps, float* out) {
  for (size_t x = 0; x < taps.size(); ++x)
    for (int c = 0; c < channels; ++c) {
      float sum = 0;
      for (const auto& t : taps[x]) sum += t.second * in[size_t{t.first} * channels + c];
      out[x * channels + c] = sum;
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
    const std::vector<bbTaps> across = bbAxisTaps(s.Width(), width, filter, smooth);
    const std::vector<bbTaps> down = bbAxisTaps(s.Height(), height, filter, smooth);
    size_t ring = 1;
    for (const auto& taps : down)
      ring = std::max<size_t>(ring, taps.back().first - taps.front().first + 1);
    const size_t rowFloats = size_t{width} * channels;
    std::vector<float> rows(ring * rowFloats);
    std::vector<long> held(ring, -1);  // source row in each ring slot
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
      unsigned char* o = out->Row(y);
      for (size_t i = 0; i < rowFloats; ++i) {
        float sum = 0;
        for (const auto& t : down[y]) sum += t.second * rows[(t.first % ring) * rowFloats + i];
        o[i] = ToByte(sum);
      }
    }
    if (progress != nullptr && !progress->Step(height, height)) return nullptr;
    return out.release();
  } catch (...) {
    return nullptr;
  }
}
