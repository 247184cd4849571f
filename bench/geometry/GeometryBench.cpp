// Speed of CImageTransform beside memcpy of the same bytes and beside Leptonica's flips and
// turns, in one run. Every benchmark reports destination bytes and pixels per second; at the
// end a table gives, for each operation, the engine's bytes/s over memcpy's and its pixels/s
// over Leptonica's for the same job (24-bit images against Leptonica's 32 bpp).
//
//   bench_geometry [--benchmark_filter=REGEX]     e.g. --benchmark_filter=8192x8192
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "imaging/ImageTransform.h"

namespace {

using Operation = std::int64_t (*)(unsigned long, unsigned long, unsigned int, unsigned char*,
                                   unsigned char*);

struct Job {
  const char* name;
  Operation engine;
  const char* peerName;
  int peerDirection;  // pixRotate90's direction; 0 for the other peers
};

const Job kJobs[] = {
    {"VerticalFlip", &CImageTransform::VerticalFlip, "pixFlipLR", 0},
    {"HorizontalFlip", &CImageTransform::HorizontalFlip, "pixFlipTB", 0},
    {"Rotate180", &CImageTransform::Rotate180, "pixRotate180", 0},
    {"Rotate90", &CImageTransform::Rotate90, "pixRotate90(ccw)", -1},
    {"Rotate270", &CImageTransform::Rotate270, "pixRotate90(cw)", 1},
};

struct Size {
  unsigned long width, height;
};
const Size kSizes[] = {{8192, 8192}, {640, 480}};
const unsigned kDepths[] = {1, 8, 24};

std::vector<unsigned char> RandomImage(std::size_t bytes) {
  std::vector<unsigned char> image(bytes);
  std::mt19937_64 rng(42);
  for (std::size_t i = 0; i + 8 <= bytes; i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(image.data() + i, &v, 8);
  }
  return image;
}

std::string SizeName(const Size& size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

std::string Key(const std::string& what, unsigned bpp, const Size& size) {
  return what + "/" + std::to_string(bpp) + "bpp/" + SizeName(size);
}

void Report(benchmark::State& state, std::int64_t bytes, const Size& size) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * size.width * size.height));
}

void Memcpy(benchmark::State& state, Size size, unsigned bpp) {
  const std::int64_t bytes =
      CImageTransform::HorizontalFlip(size.width, size.height, bpp, nullptr, nullptr);
  std::vector<unsigned char> src = RandomImage(static_cast<std::size_t>(bytes));
  std::vector<unsigned char> dst(src.size(), 0);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  Report(state, bytes, size);
}

void Engine(benchmark::State& state, Job job, Size size, unsigned bpp) {
  const std::int64_t srcBytes =
      CImageTransform::HorizontalFlip(size.width, size.height, bpp, nullptr, nullptr);
  const std::int64_t bytes = job.engine(size.width, size.height, bpp, nullptr, nullptr);
  std::vector<unsigned char> src = RandomImage(static_cast<std::size_t>(srcBytes));
  std::vector<unsigned char> dst(static_cast<std::size_t>(bytes), 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(job.engine(size.width, size.height, bpp, src.data(), dst.data()));
    benchmark::ClobberMemory();
  }
  Report(state, bytes, size);
}

void Peer(benchmark::State& state, Job job, Size size, int depth) {
  PIX* src = pixCreate(static_cast<l_int32>(size.width), static_cast<l_int32>(size.height), depth);
  const std::size_t srcBytes = 4u * pixGetWpl(src) * pixGetHeight(src);
  const std::vector<unsigned char> fill = RandomImage(srcBytes);
  std::memcpy(pixGetData(src), fill.data(), srcBytes);
  PIX* dst = job.peerDirection == 0 ? pixCreateTemplate(src) : nullptr;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    if (job.peerDirection != 0) {
      PIX* turned = pixRotate90(src, job.peerDirection);
      bytes = 4 * static_cast<std::int64_t>(pixGetWpl(turned)) * pixGetHeight(turned);
      pixDestroy(&turned);
    } else if (job.engine == &CImageTransform::VerticalFlip) {
      pixFlipLR(dst, src);
    } else if (job.engine == &CImageTransform::HorizontalFlip) {
      pixFlipTB(dst, src);
    } else {
      pixRotate180(dst, src);
    }
    benchmark::ClobberMemory();
  }
  if (dst != nullptr) bytes = static_cast<std::int64_t>(srcBytes);
  Report(state, bytes, size);
  pixDestroy(&dst);
  pixDestroy(&src);
}

// Keeps every run's rates and prints the ratio table after the console output.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const auto bytes = run.counters.find("bytes_per_second");
      const auto items = run.counters.find("items_per_second");
      if (bytes == run.counters.end() || items == run.counters.end()) continue;
      std::string name = run.benchmark_name();
      name = name.substr(0, name.find("/real_time"));
      rates_[name] = {bytes->second.value, items->second.value};
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintTable() const {
    std::printf(
        "\n| image | operation | depth | engine GB/s | engine / memcpy | peer | "
        "engine / peer (pixels/s) |\n|---|---|---|---|---|---|---|\n");
    for (const Size& size : kSizes) {
      for (const Job& job : kJobs) {
        for (unsigned bpp : kDepths) {
          const auto engine = rates_.find(Key(std::string("engine/") + job.name, bpp, size));
          const auto copy = rates_.find(Key("memcpy", bpp, size));
          const unsigned peerBpp = bpp == 24 ? 32 : bpp;
          const auto peer =
              rates_.find(Key(std::string("leptonica/") + job.peerName, peerBpp, size));
          if (engine == rates_.end()) continue;
          std::printf("| %s | %s | %u | %.2f | ", SizeName(size).c_str(), job.name, bpp,
                      engine->second.bytes / 1e9);
          if (copy != rates_.end()) {
            std::printf("%.2f | ", engine->second.bytes / copy->second.bytes);
          } else {
            std::printf("- | ");
          }
          if (peer != rates_.end()) {
            std::printf("%s %u bpp | %.1f |\n", job.peerName, peerBpp,
                        engine->second.items / peer->second.items);
          } else {
            std::printf("- | - |\n");
          }
        }
      }
    }
  }

 private:
  struct Rates {
    double bytes, items;
  };
  std::map<std::string, Rates> rates_;
};

void RegisterAll() {
  for (const Size& size : kSizes) {
    for (unsigned bpp : kDepths) {
      benchmark::RegisterBenchmark(Key("memcpy", bpp, size).c_str(), Memcpy, size, bpp)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
      for (const Job& job : kJobs) {
        benchmark::RegisterBenchmark(Key(std::string("engine/") + job.name, bpp, size).c_str(),
                                     Engine, job, size, bpp)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
      }
      const int peerDepth = bpp == 24 ? 32 : static_cast<int>(bpp);
      for (const Job& job : kJobs) {
        benchmark::RegisterBenchmark(
            Key(std::string("leptonica/") + job.peerName, static_cast<unsigned>(peerDepth), size)
                .c_str(),
            Peer, job, size, peerDepth)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable();
  benchmark::Shutdown();
  return 0;
}
