// bench_palette: the palette engine beside its literal definition (the
// baseline, tests/palette/LiteralPalette.h) and beside Pillow's dithered remap
// to the same fixed palette, measured in one run.
//
//   MapBuild/<palette>          SetPalette: the 65,536-cell map
//   Search, Lookup              one exhaustive search, one map lookup
//   Convert/<image>/<palette>, Convert2RGB/<image>/<palette>
//                               2048 x 2048 images, every run from fresh cells
//   Convert/<image>/<palette>/pillow
//                               Image.quantize(palette=..., dither=FLOYDSTEINBERG)
//                               in a child Python process, timed there: one
//                               conversion per child, after one to warm up
//
// Images: the sample photograph scaled up, a mosaic of the photographs that
// Debian ships with Leptonica's documentation beside the sample, and synthetic
// ones (photograph-like gradients with noise and saturated patches, a smooth
// gradient, uniform noise). Palettes: 256 random colours, and a 6 x 7 x 6 cube
// with 4 grays.
//
// Every case runs at least 5 times, the repetitions of all cases interleaved
// at random (Google Benchmark's random interleaving, on unless the command
// line says otherwise), Pillow's among them: the machine's speed drifts, and a
// ratio holds only for medians taken over the same period. The table printed
// at the end gives medians with the smallest and largest run, and the ratios
// of the medians. Pinning the process to one core (taskset -c N) steadies the
// figures; the Pillow child inherits the pinning. --kel_target=NAME (AVX2,
// SSE4, ...) limits the library's kernels to that instruction set, as on a CPU
// without the better ones.

#include <benchmark/benchmark.h>
#include <hwy/targets.h>
#include <leptonica/allheaders.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/ColorMath.h"
#include "imaging/ImageConvertor.h"
#include "tests/palette/LiteralPalette.h"
#include "tests/palette/PaletteCases.h"

namespace {

using palette_cases::Kind;

constexpr int kSide = 2048;
constexpr int kRepetitions = 5;

struct Palette {
  tagRGBQUAD entries[256];
};

Palette MakePalette(Kind kind) {
  std::mt19937 rng(2024);
  Palette p;
  palette_cases::MakePalette(kind, rng, p.entries);
  return p;
}

// ---- images ----

struct Image {
  std::string name;
  std::vector<unsigned char> rgb;  // kSide x kSide, packed red, green, blue
  bool real = false;               // from photographs
};

// `file` scaled to w x h and written at (x0, y0) of the kSide-wide image `out`.
bool Paste(const char* file, int x0, int y0, int w, int h, std::vector<unsigned char>& out) {
  PIX* in = pixRead(file);
  PIX* rgb32 = in ? pixConvertTo32(in) : nullptr;
  PIX* scaled = rgb32 ? pixScaleToSize(rgb32, w, h) : nullptr;
  const bool ok = scaled && pixGetWidth(scaled) == w && pixGetHeight(scaled) == h;
  if (ok) {
    for (int y = 0; y < h; ++y) {
      const l_uint32* line = pixGetData(scaled) + static_cast<size_t>(y) * pixGetWpl(scaled);
      for (int x = 0; x < w; ++x) {
        l_int32 r, g, b;
        extractRGBValues(line[x], &r, &g, &b);
        unsigned char* d = &out[3 * (static_cast<size_t>(y0 + y) * kSide + x0 + x)];
        d[0] = static_cast<unsigned char>(r);
        d[1] = static_cast<unsigned char>(g);
        d[2] = static_cast<unsigned char>(b);
      }
    }
  } else {
    std::fprintf(stderr, "cannot read %s\n", file);
  }
  pixDestroy(&scaled);
  pixDestroy(&rgb32);
  pixDestroy(&in);
  return ok;
}

std::vector<Image> MakeImages() {
  std::vector<Image> images;
  const size_t bytes = 3 * static_cast<size_t>(kSide) * kSide;
  {
    Image photo{"photo", std::vector<unsigned char>(bytes), true};
    if (Paste(KEL_SAMPLE_IMAGE, 0, 0, kSide, kSide, photo.rgb)) images.push_back(photo);
  }
  {
    // The sample at two sizes and the two (gray) photographs of Leptonica's
    // documentation, when they are installed, in four quarters.
    Image mosaic{"mosaic", std::vector<unsigned char>(bytes), true};
    const int half = kSide / 2;
    bool ok = Paste(KEL_SAMPLE_IMAGE, 0, 0, half, half, mosaic.rgb) &&
              Paste(KEL_SAMPLE_IMAGE, half, half, half, half, mosaic.rgb);
    const char* more[] = {"/usr/share/doc/libleptonica-dev/dave-orig.png",
                          "/usr/share/doc/libleptonica-dev/aneurisms8.jpg"};
    int quarter = 0;
    for (const char* file : more) {
      const int x0 = quarter == 0 ? half : 0, y0 = quarter == 0 ? 0 : half;
      if (!Paste(file, x0, y0, half, half, mosaic.rgb))
        ok = ok && Paste(KEL_SAMPLE_IMAGE, x0, y0, half, half, mosaic.rgb);
      ++quarter;
    }
    if (ok) images.push_back(mosaic);
  }
  std::mt19937 rng(1);
  images.push_back({"photolike", palette_cases::MakeImage(rng, kSide, kSide), false});
  {
    Image smooth{"gradient", std::vector<unsigned char>(bytes), false};
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        unsigned char* p = &smooth.rgb[3 * (static_cast<size_t>(y) * kSide + x)];
        p[0] = static_cast<unsigned char>(x * 255 / (kSide - 1));
        p[1] = static_cast<unsigned char>(y * 255 / (kSide - 1));
        p[2] = static_cast<unsigned char>((x + y) * 255 / (2 * kSide - 2));
      }
    images.push_back(smooth);
  }
  {
    Image noise{"noise", std::vector<unsigned char>(bytes), false};
    for (auto& v : noise.rgb) v = static_cast<unsigned char>(rng());
    images.push_back(noise);
  }
  return images;
}

const std::vector<Image>& Images() {
  static const std::vector<Image> images = MakeImages();
  return images;
}

// ---- map build ----

void MapBuildLiteral(benchmark::State& state, Kind kind) {
  const Palette pal = MakePalette(kind);
  auto ref = std::make_unique<literal::ColorMath>();
  for (auto _ : state) {
    ref->SetPalette(pal.entries);
    benchmark::DoNotOptimize(ref->colorMap[12345]);
  }
}

void MapBuildLibrary(benchmark::State& state, Kind kind) {
  const Palette pal = MakePalette(kind);
  CColorMath cm;
  for (auto _ : state) {
    cm.SetPalette(pal.entries);
    benchmark::DoNotOptimize(cm.GetNearestColorUI(1, 2, 3));
  }
}

// ---- one search, one lookup: 4096 queries, cycled ----

std::vector<int> Queries(bool inRange) {
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> in(0, 255), out(-400, 655);
  std::vector<int> q(3 * 4096);
  for (int& v : q) v = inRange ? in(rng) : out(rng);
  return q;
}

template <typename Answer>
void RunQueries(benchmark::State& state, bool inRange, Answer answer) {
  const std::vector<int> q = Queries(inRange);
  size_t i = 0;
  unsigned sum = 0;
  for (auto _ : state) {
    sum += answer(q[i], q[i + 1], q[i + 2]);
    i = (i + 3) % q.size();
  }
  benchmark::DoNotOptimize(sum);
}

void SearchLiteral(benchmark::State& state) {
  const Palette pal = MakePalette(Kind::kRandom);
  auto ref = std::make_unique<literal::ColorMath>();
  ref->SetPalette(pal.entries);
  RunQueries(state, false, [&](int r, int g, int b) { return ref->Search(r, g, b); });
}

void SearchLibrary(benchmark::State& state) {
  const Palette pal = MakePalette(Kind::kRandom);
  CColorMath cm;
  cm.SetPalette(pal.entries);
  RunQueries(state, false, [&](int r, int g, int b) { return cm.GetNearestColor2(r, g, b); });
}

void LookupLiteral(benchmark::State& state) {
  const Palette pal = MakePalette(Kind::kRandom);
  auto ref = std::make_unique<literal::ColorMath>();
  ref->SetPalette(pal.entries);
  RunQueries(state, true, [&](int r, int g, int b) { return ref->Nearest(r, g, b); });
}

void LookupLibrary(benchmark::State& state) {
  const Palette pal = MakePalette(Kind::kRandom);
  CColorMath cm;
  cm.SetPalette(pal.entries);
  RunQueries(state, true, [&](int r, int g, int b) { return cm.GetNearestColor(r, g, b); });
}

// ---- conversions; every run starts from fresh cells ----

void ConvertLiteral(benchmark::State& state, const Image& image, Kind kind, bool indexed) {
  const Palette pal = MakePalette(kind);
  auto ref = std::make_unique<literal::Convertor<int>>();
  ref->Create(pal.entries, kSide, 1);
  std::vector<unsigned char> out((indexed ? 1 : 3) * image.rgb.size() / 3);
  for (auto _ : state) {
    state.PauseTiming();
    ref->ResetErrors(1);
    state.ResumeTiming();
    indexed ? ref->Convert(kSide, image.rgb.data(), out.data())
            : ref->Convert2RGB(kSide, image.rgb.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
}

void ConvertLibrary(benchmark::State& state, const Image& image, Kind kind, bool indexed) {
  const Palette pal = MakePalette(kind);
  CImageConvertor conv;
  conv.Create(pal.entries, kSide);
  std::vector<unsigned char> out((indexed ? 1 : 3) * image.rgb.size() / 3);
  for (auto _ : state) {
    state.PauseTiming();
    conv.ResetErrors();
    state.ResumeTiming();
    indexed ? conv.Convert(kSide, image.rgb.data(), out.data())
            : conv.Convert2RGB(kSide, image.rgb.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
}

// ---- Pillow, in a child process ----

// The child reads the image and the palette from files, converts once to warm
// up, then as many times as its fourth argument says, and prints each time in
// seconds on a line.
const char* const kPillowScript = R"(
import sys, time
from PIL import Image
side, reps = int(sys.argv[3]), int(sys.argv[4])
im = Image.frombytes('RGB', (side, side), open(sys.argv[1], 'rb').read())
pal = Image.new('P', (1, 1))
pal.putpalette(list(open(sys.argv[2], 'rb').read()))
fs = getattr(Image, 'Dither', Image).FLOYDSTEINBERG
im.quantize(palette=pal, dither=fs)
for _ in range(reps):
    t = time.perf_counter()
    im.quantize(palette=pal, dither=fs)
    print(time.perf_counter() - t)
)";

#ifdef KEL_PYTHON
// The files one Pillow case's children read, written at its first run and
// removed at exit.
struct PillowFiles {
  std::string rgb, pal, script;
  PillowFiles(const Image& image, Kind kind) {
    const std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    const std::string stem = dir + "/bench_palette_" + std::to_string(getpid()) + "_" + image.name +
                             "_" + palette_cases::Name(kind);
    rgb = stem + ".rgb";
    pal = stem + ".pal";
    script = stem + ".py";
    const Palette p = MakePalette(kind);
    std::string entries;
    for (const tagRGBQUAD& e : p.entries)
      entries += {char(e.rgbRed), char(e.rgbGreen), char(e.rgbBlue)};
    std::ofstream(rgb, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.rgb.data()),
               static_cast<std::streamsize>(image.rgb.size()));
    std::ofstream(pal, std::ios::binary) << entries;
    std::ofstream(script) << kPillowScript;
  }
  ~PillowFiles() {
    std::remove(rgb.c_str());
    std::remove(pal.c_str());
    std::remove(script.c_str());
  }
};

// Seconds of `runs` conversions, one a line, or nothing when Pillow cannot be run.
std::vector<double> TimePillow(const PillowFiles& files, int runs) {
  std::vector<double> times;
  const std::string command = std::string(KEL_PYTHON) + " " + files.script + " " + files.rgb + " " +
                              files.pal + " " + std::to_string(kSide) + " " + std::to_string(runs) +
                              " 2>/dev/null";
  if (FILE* child = popen(command.c_str(), "r")) {
    double t;
    while (std::fscanf(child, "%lf", &t) == 1) times.push_back(t);
    if (pclose(child) != 0) times.clear();
  }
  return times;
}

// One child per iteration, timed by the child itself.
void ConvertPillow(benchmark::State& state, const Image& image, Kind kind) {
  static std::map<std::string, std::unique_ptr<PillowFiles>> prepared;
  std::unique_ptr<PillowFiles>& files = prepared[image.name + "/" + palette_cases::Name(kind)];
  if (!files) files = std::make_unique<PillowFiles>(image, kind);
  for (auto _ : state) {
    const std::vector<double> times = TimePillow(*files, 1);
    if (times.size() != 1) {
      state.SkipWithError("Pillow cannot be run");
      break;
    }
    state.SetIterationTime(times[0]);
  }
}
#endif

// ---- registration, results and the table ----

struct Stats {
  std::vector<double> seconds;  // per iteration, one value per repetition
  double Median() const {
    std::vector<double> s = seconds;
    std::sort(s.begin(), s.end());
    const size_t n = s.size();
    return n == 0 ? 0 : (n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2);
  }
  double Min() const {
    return seconds.empty() ? 0 : *std::min_element(seconds.begin(), seconds.end());
  }
  double Max() const {
    return seconds.empty() ? 0 : *std::max_element(seconds.begin(), seconds.end());
  }
};

struct Row {
  std::string name;
  bool pixels = false;  // a conversion of kSide x kSide pixels: quoted in Mpix/s
  Stats literal, library, pillow;
};

std::map<std::string, Row> gRows;
std::vector<std::string> gOrder;

Row& RowOf(const std::string& name, bool pixels) {
  if (!gRows.count(name)) {
    gRows[name].name = name;
    gRows[name].pixels = pixels;
    gOrder.push_back(name);
  }
  return gRows[name];
}

void Register(const std::string& name, const std::string& who,
              std::function<void(benchmark::State&)> fn, bool conversion) {
  RowOf(name, conversion);
  auto* b = benchmark::RegisterBenchmark((name + "/" + who).c_str(), fn);
  b->Repetitions(kRepetitions);
  if (who == "pillow")
    b->UseManualTime();
  else
    b->UseRealTime();
  if (conversion)
    b->Unit(benchmark::kMillisecond)->Iterations(1);
  else
    b->Unit(benchmark::kMicrosecond)->MinTime(0.1);
}

class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0 ||
          run.run_type != benchmark::BenchmarkReporter::Run::RT_Iteration)
        continue;
      const std::string full = run.run_name.function_name;
      const size_t slash = full.rfind('/');
      auto it = gRows.find(full.substr(0, slash));
      if (it == gRows.end()) continue;
      const double t = run.real_accumulated_time / static_cast<double>(run.iterations);
      const std::string who = full.substr(slash + 1);
      (who == "literal" ? it->second.literal
                        : (who == "pillow" ? it->second.pillow : it->second.library))
          .seconds.push_back(t);
    }
  }
};

std::string Figure(const Stats& s, bool pixels) {
  if (s.seconds.empty()) return "-";
  char buf[96];
  if (pixels) {
    const double mpix = static_cast<double>(kSide) * kSide / 1e6;
    std::snprintf(buf, sizeof buf, "%.0f (%.0f-%.0f)", mpix / s.Median(), mpix / s.Max(),
                  mpix / s.Min());
  } else {
    const double scale = s.Median() >= 1e-3 ? 1e3 : 1e6;
    const char* unit = s.Median() >= 1e-3 ? "ms" : "us";
    std::snprintf(buf, sizeof buf, "%.3g %s (%.3g-%.3g)", s.Median() * scale, unit, s.Min() * scale,
                  s.Max() * scale);
  }
  return buf;
}

std::string Ratio(const Stats& slow, const Stats& fast) {
  if (slow.seconds.empty() || fast.seconds.empty()) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", slow.Median() / fast.Median());
  return buf;
}

std::string CpuName() {
  std::ifstream in("/proc/cpuinfo");
  std::string line, model = "unknown CPU", family;
  while (std::getline(in, line)) {
    const auto value = [&] { return line.substr(line.find(':') + 2); };
    if (line.rfind("model name", 0) == 0 && model == "unknown CPU") model = value();
    if (line.rfind("cpu family", 0) == 0 && family.empty()) family = value();
  }
  return model + (family.empty() ? "" : ", family " + family);
}

void PrintTable(int64_t forced) {
  std::string targets;
  for (const int64_t t : hwy::SupportedAndGeneratedTargets())
    targets += std::string(" ") + hwy::TargetName(t);
  std::printf("\nCPU: %s; instruction sets (best first):%s; the library's kernels ran on %s\n",
              CpuName().c_str(), targets.c_str(),
              forced ? hwy::TargetName(forced) : "the best of them");
  std::printf(
      "Medians of %d runs (smallest-largest); conversions of %d x %d pixels in Mpix/s, "
      "others in time per call.\n\n",
      kRepetitions, kSide, kSide);
  std::printf("| case | literal | library | x literal | Pillow | x Pillow |\n");
  std::printf("| --- | ---: | ---: | ---: | ---: | ---: |\n");
  for (const std::string& name : gOrder) {
    const Row& r = gRows[name];
    if (r.library.seconds.empty() && r.literal.seconds.empty()) continue;
    std::printf("| %s | %s | %s | %s | %s | %s |\n", name.c_str(),
                Figure(r.literal, r.pixels).c_str(), Figure(r.library, r.pixels).c_str(),
                Ratio(r.literal, r.library).c_str(), Figure(r.pillow, r.pixels).c_str(),
                Ratio(r.pillow, r.library).c_str());
  }
}

}  // namespace

// The target that --kel_target=NAME names, 0 for none; -1 when it names none
// that this CPU runs.
int64_t ForcedTarget(int* argc, char** argv) {
  int64_t forced = 0;
  const std::string flag = "--kel_target=";
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp(argv[i], flag.c_str(), flag.size()) != 0) continue;
    forced = -1;
    for (const int64_t t : hwy::SupportedAndGeneratedTargets())
      if (std::strcmp(hwy::TargetName(t), argv[i] + flag.size()) == 0) forced = t;
    for (int j = i--; j + 1 < *argc; ++j) argv[j] = argv[j + 1];
    --*argc;
  }
  return forced;
}

int main(int argc, char** argv) {
  const int64_t forced = ForcedTarget(&argc, argv);
  if (forced < 0) {
    std::fprintf(stderr, "bench_palette: --kel_target names no instruction set this CPU runs\n");
    return 2;
  }
  if (forced) hwy::SetSupportedTargetsForTest(forced);
  for (const Kind kind :
       {Kind::kRandom, Kind::kCube, Kind::kSingle, Kind::kDuplicates, Kind::kClustered}) {
    const std::string name = std::string("MapBuild/") + palette_cases::Name(kind);
    Register(
        name, "literal", [kind](benchmark::State& s) { MapBuildLiteral(s, kind); }, false);
    Register(
        name, "library", [kind](benchmark::State& s) { MapBuildLibrary(s, kind); }, false);
  }
  Register("Search", "literal", SearchLiteral, false);
  Register("Search", "library", SearchLibrary, false);
  Register("Lookup", "literal", LookupLiteral, false);
  Register("Lookup", "library", LookupLibrary, false);
  for (const Image& image : Images()) {
    for (const Kind kind : {Kind::kRandom, Kind::kCube}) {
      const std::string suffix = "/" + image.name + "/" + palette_cases::Name(kind);
      for (const bool indexed : {true, false}) {
        const std::string name = (indexed ? "Convert" : "Convert2RGB") + suffix;
        const Image* img = &image;
        Register(
            name, "literal",
            [img, kind, indexed](benchmark::State& s) { ConvertLiteral(s, *img, kind, indexed); },
            true);
        Register(
            name, "library",
            [img, kind, indexed](benchmark::State& s) { ConvertLibrary(s, *img, kind, indexed); },
            true);
      }
#ifdef KEL_PYTHON
      const Image* img = &image;
      Register(
          "Convert" + suffix, "pillow",
          [img, kind](benchmark::State& s) { ConvertPillow(s, *img, kind); }, true);
#endif
    }
  }
  // Repetitions of all cases interleaved at random, unless asked otherwise.
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  bool asked = false;
  for (int i = 1; i < argc; ++i)
    asked = asked || std::strstr(argv[i], "random_interleaving") != nullptr;
  if (!asked) args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintTable(forced);
  return 0;
}
