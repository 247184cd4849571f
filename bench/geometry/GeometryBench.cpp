// Speed of CImageTransform beside memcpy, OpenCV, Pillow and Leptonica, in one run, on
// synthetic images and on photographs, at 1, 8 and 24 bits.
//
//   bench_geometry [--kernels=NAME] [--benchmark_filter=REGEX] [--benchmark_repetitions=N]
//
// --kernels runs the kernels of the instruction set Highway names NAME ("AVX2", "SSE4", ...)
// where this CPU runs them, in place of the best one, as on a CPU that lacks the others.
// Every job is timed in N repetitions (5 unless told); the table at the end gives medians,
// with the spread of the repetitions (half their range over the median, combined for a
// ratio). Columns:
//   x / memcpy    memcpy's time for the destination's bytes over the job's time, so 1.0 is
//                 memory speed (for a peer: its time for the same pixels);
//   ours / peer   the peer's time over ours for the same operation on the same pixels.
// Peers run on one thread: cv::flip and cv::rotate (cv::setNumThreads(1); not at 1 bit,
// which OpenCV lacks; skipped when the build found no OpenCV), Pillow's Image.transpose
// (timed by PillowBench.py in a child process; its 1-bit images hold a byte a pixel),
// Leptonica's pixFlipLR, pixFlipTB, pixRotate180 and pixRotate90 (32 bits a pixel for our
// 24; pixRotate90 and Pillow allocate their result in the timed call, as their APIs do).
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#if KEL_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

#include "hwy/targets.h"
#include "imaging/ImageTransform.h"
#include "imaging/TransformKernels.h"
#include "tests/geometry/ReferenceTransform.h"

namespace {

constexpr int kDefaultRepetitions = 5;
constexpr double kMinSeconds = 0.1;

// The operations as the tests name them; reference::Engine calls the engine's.
using reference::NameOf;
using reference::Op;
constexpr Op kOps[] = {Op::kVerticalFlip, Op::kHorizontalFlip, Op::kRotate180, Op::kRotate90,
                       Op::kRotate270};
constexpr unsigned kDepths[] = {1, 8, 24};

// ------------------------------------------------------------------ images

// A picture: its name and its pixels as 24-bit RGB, or none for random bytes.
struct Picture {
  std::string name;
  unsigned long width, height;
  std::vector<unsigned char> rgb;  // empty: random content at every depth
};

std::vector<Picture> pictures;

// The raw images of the pictures at each depth, made once.
std::map<std::string, std::vector<unsigned char>> raws;

std::size_t Stride(unsigned long width, unsigned bpp) {
  return bpp == 1 ? (width + 7) / 8 : width * (bpp / 8);
}

std::string Key(const Picture& p, unsigned bpp) {
  return p.name + "/" + std::to_string(bpp) + "bit";
}

// The picture in our raw layout at bpp: random bytes, or the photograph's RGB, its
// luminance, or the luminance thresholded at 128.
const std::vector<unsigned char>& Raw(const Picture& p, unsigned bpp) {
  auto& raw = raws[Key(p, bpp)];
  if (!raw.empty()) return raw;
  const std::size_t stride = Stride(p.width, bpp);
  raw.assign(stride * p.height, 0);
  if (p.rgb.empty()) {
    std::mt19937_64 rng(42);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<unsigned char>(rng() >> 56);
    return raw;
  }
  for (unsigned long y = 0; y < p.height; ++y) {
    for (unsigned long x = 0; x < p.width; ++x) {
      const unsigned char* c = &p.rgb[3 * (y * p.width + x)];
      const unsigned gray = (77u * c[0] + 150u * c[1] + 29u * c[2]) >> 8;
      if (bpp == 24) {
        std::memcpy(&raw[y * stride + 3 * x], c, 3);
      } else if (bpp == 8) {
        raw[y * stride + x] = static_cast<unsigned char>(gray);
      } else if (gray < 128) {
        raw[y * stride + x / 8] |= static_cast<unsigned char>(0x80u >> (x % 8));
      }
    }
  }
  return raw;
}

// A photograph read by Leptonica, scaled to width x height when they are not 0.
bool AddPhotograph(const std::string& name, const char* path, int width, int height) {
  PIX* pix = pixRead(path);
  if (pix == nullptr) return false;
  PIX* rgb = pixConvertTo32(pix);
  pixDestroy(&pix);
  if (width != 0) {
    PIX* scaled = pixScaleToSize(rgb, width, height);
    pixDestroy(&rgb);
    rgb = scaled;
  }
  Picture p{name,
            static_cast<unsigned long>(pixGetWidth(rgb)),
            static_cast<unsigned long>(pixGetHeight(rgb)),
            {}};
  p.name += " " + std::to_string(p.width) + "x" + std::to_string(p.height);
  p.rgb.resize(3 * p.width * p.height);
  for (unsigned long y = 0; y < p.height; ++y) {
    for (unsigned long x = 0; x < p.width; ++x) {
      l_int32 r, g, b;
      l_uint32 value;
      pixGetPixel(rgb, static_cast<l_int32>(x), static_cast<l_int32>(y), &value);
      extractRGBValues(value, &r, &g, &b);
      unsigned char* c = &p.rgb[3 * (y * p.width + x)];
      c[0] = static_cast<unsigned char>(r), c[1] = static_cast<unsigned char>(g);
      c[2] = static_cast<unsigned char>(b);
    }
  }
  pixDestroy(&rgb);
  pictures.push_back(std::move(p));
  return true;
}

// ------------------------------------------------------------------ timings

// Seconds per call of each repetition, by "impl/picture/depth/operation".
std::map<std::string, std::vector<double>> seconds;

std::string JobKey(const std::string& impl, const Picture& p, unsigned bpp, const char* op) {
  return impl + "/" + Key(p, bpp) + "/" + op;
}

void Memcpy(benchmark::State& state, const Picture* p, unsigned bpp) {
  const std::vector<unsigned char>& src = Raw(*p, bpp);
  std::vector<unsigned char> dst(src.size(), 0);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
}

void Engine(benchmark::State& state, const Picture* p, unsigned bpp, Op op) {
  std::vector<unsigned char> src = Raw(*p, bpp);
  const std::int64_t bytes = reference::Engine(op, p->width, p->height, bpp, nullptr, nullptr);
  std::vector<unsigned char> dst(static_cast<std::size_t>(bytes), 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        reference::Engine(op, p->width, p->height, bpp, src.data(), dst.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

#if KEL_HAVE_OPENCV
void OpenCv(benchmark::State& state, const Picture* p, unsigned bpp, Op op) {
  std::vector<unsigned char> raw = Raw(*p, bpp);
  const cv::Mat src(static_cast<int>(p->height), static_cast<int>(p->width),
                    bpp == 8 ? CV_8UC1 : CV_8UC3, raw.data());
  cv::Mat dst;
  for (auto _ : state) {
    switch (op) {
      case Op::kVerticalFlip:
        cv::flip(src, dst, 1);
        break;
      case Op::kHorizontalFlip:
        cv::flip(src, dst, 0);
        break;
      case Op::kRotate180:
        cv::rotate(src, dst, cv::ROTATE_180);
        break;
      case Op::kRotate90:
        cv::rotate(src, dst, cv::ROTATE_90_COUNTERCLOCKWISE);
        break;
      case Op::kRotate270:
        cv::rotate(src, dst, cv::ROTATE_90_CLOCKWISE);
        break;
    }
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
}
#endif

// The picture as a Leptonica image of 1, 8 or 32 bits.
PIX* ToPix(const Picture& p, unsigned bpp) {
  const std::vector<unsigned char>& raw = Raw(p, bpp);
  const int depth = bpp == 24 ? 32 : static_cast<int>(bpp);
  PIX* pix = pixCreate(static_cast<l_int32>(p.width), static_cast<l_int32>(p.height), depth);
  const std::size_t stride = Stride(p.width, bpp);
  for (unsigned long y = 0; y < p.height; ++y) {
    l_uint32* line = pixGetData(pix) + y * pixGetWpl(pix);
    if (bpp == 24) {
      for (unsigned long x = 0; x < p.width; ++x) {
        const unsigned char* c = &raw[y * stride + 3 * x];
        composeRGBPixel(c[0], c[1], c[2], line + x);
      }
    } else {
      std::memcpy(line, &raw[y * stride], stride);
    }
  }
  if (bpp != 24) pixEndianByteSwap(pix);  // bytes in Leptonica's order within its words
  return pix;
}

void Leptonica(benchmark::State& state, const Picture* p, unsigned bpp, Op op) {
  PIX* src = ToPix(*p, bpp);
  PIX* dst = pixCreateTemplate(src);
  for (auto _ : state) {
    if (op == Op::kRotate90 || op == Op::kRotate270) {
      PIX* turned = pixRotate90(src, op == Op::kRotate90 ? -1 : 1);
      pixDestroy(&turned);
    } else if (op == Op::kVerticalFlip) {
      pixFlipLR(dst, src);
    } else if (op == Op::kHorizontalFlip) {
      pixFlipTB(dst, src);
    } else {
      pixRotate180(dst, src);
    }
    benchmark::ClobberMemory();
  }
  pixDestroy(&dst);
  pixDestroy(&src);
}

// Runs PillowBench.py on the picture and keeps its timings; marks the benchmark skipped
// when Python or Pillow is missing.
void Pillow(benchmark::State& state, const Picture* p, unsigned bpp) {
  const std::vector<unsigned char>& raw = Raw(*p, bpp);
  char path[] = "/tmp/kel_geometry_bench_XXXXXX";
  const int fd = mkstemp(path);
  bool ok = fd >= 0 && write(fd, raw.data(), raw.size()) == static_cast<ssize_t>(raw.size());
  if (fd >= 0) close(fd);
  const char* mode = bpp == 1 ? "1" : bpp == 8 ? "L" : "RGB";
  const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  std::ostringstream command;
  command << python << " " << KEL_PILLOW_SCRIPT << " " << mode << " " << p->width << " "
          << p->height << " " << path << " " << kDefaultRepetitions << " " << kMinSeconds
          << " 2>/dev/null";
  int lines = 0;
  for (auto _ : state) {
    FILE* child = ok ? popen(command.str().c_str(), "r") : nullptr;
    if (child == nullptr) break;
    char line[1024];
    while (std::fgets(line, sizeof line, child) != nullptr) {
      std::istringstream in(line);
      std::string op;
      in >> op;
      auto& times = seconds[JobKey("Pillow", *p, bpp, op.c_str())];
      for (double t; in >> t;) times.push_back(t);
      ++lines;
    }
    pclose(child);
  }
  unlink(path);
  if (lines == 0) state.SkipWithError("python3 with Pillow did not run");
}

// ------------------------------------------------------------------ the table

// Median and spread (half the range over the median) of a job's repetitions.
struct Summary {
  double median = 0, spread = 0;
  bool found = false;
};

Summary Summarize(const std::string& key) {
  Summary s;
  const auto it = seconds.find(key);
  if (it == seconds.end() || it->second.empty()) return s;
  std::vector<double> t = it->second;
  std::sort(t.begin(), t.end());
  const size_t n = t.size();
  s.median = n % 2 == 1 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
  s.spread = (t.back() - t.front()) / 2 / s.median;
  s.found = true;
  return s;
}

// "1.23 ±4%": a over b (times, so b's time over a's), with the spreads combined.
std::string Ratio(const Summary& a, const Summary& b) {
  if (!a.found || !b.found) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f ±%.0f%%", b.median / a.median,
                100 * std::hypot(a.spread, b.spread));
  return text;
}

// Keeps the seconds per call of every repetition; shows only the medians.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> aggregates;
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") aggregates.push_back(run);
        continue;
      }
      if (run.error_occurred || run.iterations == 0) continue;
      const std::string name = run.benchmark_name().substr(0, run.benchmark_name().find("/min"));
      if (name.rfind("Pillow/", 0) == 0) continue;
      seconds[name].push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
    }
    if (!aggregates.empty()) ConsoleReporter::ReportRuns(aggregates);
  }
};

std::string CpuName() {
  std::ifstream info("/proc/cpuinfo");
  std::string line, model = "unknown CPU", family, number;
  const auto value = [](const std::string& l) { return l.substr(l.find(':') + 2); };
  while (std::getline(info, line)) {
    if (line.rfind("model name", 0) == 0 && model == "unknown CPU") model = value(line);
    if (line.rfind("cpu family", 0) == 0 && family.empty()) family = value(line);
    if (line.rfind("model\t", 0) == 0 && number.empty()) number = value(line);
  }
  if (!family.empty()) model += " (family " + family + ", model " + number + ")";
  return model;
}

void PrintTable() {
  std::printf("\nCPU: %s; kernels: Highway %s; one thread each; medians of the repetitions\n",
              CpuName().c_str(), kel::geometry::KernelTargetName());
#if !KEL_HAVE_OPENCV
  std::printf("OpenCV: not found when this benchmark was built; its columns are empty\n");
#endif
  std::printf(
      "\n| image | bits | operation | ours ms | ours / memcpy | OpenCV / memcpy | "
      "Pillow / memcpy | Leptonica / memcpy | ours / OpenCV | ours / Pillow | "
      "ours / Leptonica |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Picture& p : pictures) {
    for (unsigned bpp : kDepths) {
      const Summary copy = Summarize(JobKey("memcpy", p, bpp, "copy"));
      for (Op op : kOps) {
        const Summary ours = Summarize(JobKey("ours", p, bpp, NameOf(op)));
        if (!ours.found) continue;
        const Summary cv = Summarize(JobKey("OpenCV", p, bpp, NameOf(op)));
        const Summary pil = Summarize(JobKey("Pillow", p, bpp, NameOf(op)));
        const Summary lept = Summarize(JobKey("Leptonica", p, bpp, NameOf(op)));
        std::printf("| %s | %u | %s | %.3g | %s | %s | %s | %s | %s | %s | %s |\n", p.name.c_str(),
                    bpp, NameOf(op), 1e3 * ours.median, Ratio(ours, copy).c_str(),
                    Ratio(cv, copy).c_str(), Ratio(pil, copy).c_str(), Ratio(lept, copy).c_str(),
                    Ratio(ours, cv).c_str(), Ratio(ours, pil).c_str(), Ratio(ours, lept).c_str());
      }
    }
  }
}

template <class... Args>
void Register(const std::string& name, Args&&... args) {
  benchmark::RegisterBenchmark(name.c_str(), std::forward<Args>(args)...)
      ->MinTime(kMinSeconds)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

void RegisterAll() {
  pictures.push_back({"random 8192x8192", 8192, 8192, {}});
  pictures.push_back({"random 1001x777", 1001, 777, {}});
  const std::string photo = std::string(KEL_SOURCE_DIR) + "/examples/data/astronaut.png";
  AddPhotograph("astronaut", photo.c_str(), 0, 0);
  AddPhotograph("astronaut scaled to", photo.c_str(), 6000, 4000);
  for (const Picture& p : pictures) {
    for (unsigned bpp : kDepths) {
      Register(JobKey("memcpy", p, bpp, "copy"), Memcpy, &p, bpp);
      for (Op op : kOps) {
        Register(JobKey("ours", p, bpp, NameOf(op)), Engine, &p, bpp, op);
#if KEL_HAVE_OPENCV
        if (bpp != 1) Register(JobKey("OpenCV", p, bpp, NameOf(op)), OpenCv, &p, bpp, op);
#endif
        Register(JobKey("Leptonica", p, bpp, NameOf(op)), Leptonica, &p, bpp, op);
      }
      // One child process times all five operations, in its own repetitions.
      benchmark::RegisterBenchmark(("Pillow/" + Key(p, bpp)).c_str(), Pillow, &p, bpp)
          ->Iterations(1)
          ->Repetitions(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
#if KEL_HAVE_OPENCV
  cv::setNumThreads(1);
#endif
  // --kernels is ours; the rest goes to Google Benchmark.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--kernels=", 10) != 0) {
      args.push_back(argv[i]);
      continue;
    }
    bool found = false;
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
      if (std::strcmp(hwy::TargetName(target), argv[i] + 10) == 0) {
        hwy::SetSupportedTargetsForTest(target);
        found = true;
      }
    }
    if (!found) {
      std::fprintf(stderr, "bench_geometry: no kernels for %s on this CPU\n", argv[i] + 10);
      return 2;
    }
  }
  // Five repetitions unless told otherwise.
  std::string repetitions = "--benchmark_repetitions=" + std::to_string(kDefaultRepetitions);
  bool told = false;
  for (char* a : args) told = told || std::strncmp(a, "--benchmark_repetitions", 23) == 0;
  if (!told) args.insert(args.begin() + 1, repetitions.data());
  int count = static_cast<int>(args.size());
  RegisterAll();
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintTable();
  benchmark::Shutdown();
  return 0;
}
