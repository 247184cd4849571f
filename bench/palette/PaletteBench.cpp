// bench_palette: the palette engine beside its literal definition (the
// baseline, tests/palette/LiteralPalette.h) and beside libimagequant's dithered
// remap to the same fixed palette, measured in one run.
//
//   MapBuild/<palette>      SetPalette: the 65,536-cell map
//   Search, Lookup          one exhaustive search, one map lookup
//   Convert/<palette>, Convert2RGB/<palette>
//                           4096 x 4096 photograph (the sample scaled up 8x)
//
// After the runs a table of ratios (literal time / library time) is printed in
// Markdown for the README.

#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>
#ifdef KEL_HAVE_IMAGEQUANT
#include <libimagequant.h>
#endif

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/ColorMath.h"
#include "imaging/ImageConvertor.h"
#include "tests/palette/LiteralPalette.h"
#include "tests/palette/PaletteCases.h"

namespace {

using palette_cases::Kind;

struct Palette {
  tagRGBQUAD entries[256];
};

Palette MakePalette(Kind kind) {
  std::mt19937 rng(2024);
  Palette p;
  palette_cases::MakePalette(kind, rng, p.entries);
  return p;
}

// The sample photograph scaled to 4096 x 4096 as packed RGB; a synthetic
// image of the same size if the file cannot be read.
struct Photo {
  unsigned long width = 4096, height = 4096;
  std::vector<unsigned char> rgb;
};

const Photo& ThePhoto() {
  static const Photo photo = [] {
    Photo p;
    PIX* in = pixRead(KEL_SAMPLE_IMAGE);
    PIX* rgb32 = in ? pixConvertTo32(in) : nullptr;
    PIX* big = rgb32 ? pixScale(rgb32, 4096.0f / pixGetWidth(rgb32), 4096.0f / pixGetHeight(rgb32))
                     : nullptr;
    if (big && pixGetWidth(big) == 4096 && pixGetHeight(big) == 4096) {
      p.rgb.resize(3 * 4096 * 4096);
      for (int y = 0; y < 4096; ++y) {
        const l_uint32* line = pixGetData(big) + static_cast<size_t>(y) * pixGetWpl(big);
        for (int x = 0; x < 4096; ++x) {
          l_int32 r, g, b;
          extractRGBValues(line[x], &r, &g, &b);
          unsigned char* d = &p.rgb[3 * (static_cast<size_t>(y) * 4096 + x)];
          d[0] = static_cast<unsigned char>(r);
          d[1] = static_cast<unsigned char>(g);
          d[2] = static_cast<unsigned char>(b);
        }
      }
    } else {
      std::fprintf(stderr, "cannot read %s: using a synthetic image\n", KEL_SAMPLE_IMAGE);
      std::mt19937 rng(1);
      p.rgb = palette_cases::MakeImage(rng, 4096, 4096);
    }
    pixDestroy(&big);
    pixDestroy(&rgb32);
    pixDestroy(&in);
    return p;
  }();
  return photo;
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
  state.SetItemsProcessed(state.iterations());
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

// ---- conversions of the photograph; every iteration starts from fresh cells ----

void ConvertLiteral(benchmark::State& state, Kind kind, bool indexed) {
  const Photo& photo = ThePhoto();
  const Palette pal = MakePalette(kind);
  auto ref = std::make_unique<literal::Convertor<int>>();
  ref->Create(pal.entries, photo.width, 1);
  std::vector<unsigned char> out((indexed ? 1 : 3) * photo.width * photo.height);
  for (auto _ : state) {
    state.PauseTiming();
    ref->ResetErrors(1);
    state.ResumeTiming();
    indexed ? ref->Convert(photo.height, photo.rgb.data(), out.data())
            : ref->Convert2RGB(photo.height, photo.rgb.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * photo.width * photo.height);
}

void ConvertLibrary(benchmark::State& state, Kind kind, bool indexed) {
  const Photo& photo = ThePhoto();
  const Palette pal = MakePalette(kind);
  CImageConvertor conv;
  conv.Create(pal.entries, photo.width);
  std::vector<unsigned char> out((indexed ? 1 : 3) * photo.width * photo.height);
  for (auto _ : state) {
    state.PauseTiming();
    conv.ResetErrors();
    state.ResumeTiming();
    indexed ? conv.Convert(photo.height, photo.rgb.data(), out.data())
            : conv.Convert2RGB(photo.height, photo.rgb.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * photo.width * photo.height);
}

#ifdef KEL_HAVE_IMAGEQUANT
// libimagequant's Floyd-Steinberg remap to the same 256 fixed colours; the
// palette set-up (a quantisation that keeps the fixed colours) is not timed.
void ConvertImagequant(benchmark::State& state, Kind kind) {
  const Photo& photo = ThePhoto();
  const Palette pal = MakePalette(kind);
  std::vector<unsigned char> rgba(4 * photo.width * photo.height);
  for (size_t i = 0; i < photo.width * photo.height; ++i) {
    rgba[4 * i] = photo.rgb[3 * i];
    rgba[4 * i + 1] = photo.rgb[3 * i + 1];
    rgba[4 * i + 2] = photo.rgb[3 * i + 2];
    rgba[4 * i + 3] = 255;
  }
  liq_attr* attr = liq_attr_create();
  liq_set_max_colors(attr, 256);
  liq_image* img = liq_image_create_rgba(attr, rgba.data(), static_cast<int>(photo.width),
                                         static_cast<int>(photo.height), 0);
  for (const tagRGBQUAD& e : pal.entries)
    liq_image_add_fixed_color(img, liq_color{e.rgbRed, e.rgbGreen, e.rgbBlue, 255});
  liq_result* res = nullptr;
  if (liq_image_quantize(img, attr, &res) != LIQ_OK) {
    state.SkipWithError("liq_image_quantize failed");
  } else {
    liq_set_dithering_level(res, 1.0f);
    std::vector<unsigned char> out(photo.width * photo.height);
    for (auto _ : state) {
      liq_write_remapped_image(res, img, out.data(), out.size());
      benchmark::DoNotOptimize(out.data());
    }
    state.counters["colours"] = liq_get_palette(res)->count;
    liq_result_destroy(res);
  }
  state.SetItemsProcessed(state.iterations() * photo.width * photo.height);
  liq_image_destroy(img);
  liq_attr_destroy(attr);
}
#endif

// ---- registration and the ratio table ----

struct Row {
  std::string name;
  double literal = 0, library = 0, peer = 0;  // seconds per iteration
};

std::map<std::string, Row> gRows;
std::vector<std::string> gOrder;

void Register(const std::string& name, const std::string& who,
              std::function<void(benchmark::State&)> fn, bool slow) {
  if (!gRows.count(name)) {
    gRows[name].name = name;
    gOrder.push_back(name);
  }
  auto* b = benchmark::RegisterBenchmark((name + "/" + who).c_str(), fn);
  b->Unit(slow ? benchmark::kMillisecond : benchmark::kNanosecond);
  if (slow) b->UseRealTime()->MinTime(0.2);
}

class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      const std::string full = run.run_name.function_name;
      const size_t slash = full.rfind('/');
      const std::string name = full.substr(0, slash), who = full.substr(slash + 1);
      auto it = gRows.find(name);
      if (it == gRows.end()) continue;
      const double t = run.real_accumulated_time / static_cast<double>(run.iterations);
      (who == "literal"   ? it->second.literal
       : who == "library" ? it->second.library
                          : it->second.peer) = t;
    }
  }
};

std::string Time(double seconds) {
  char buf[32];
  if (seconds <= 0) return "-";
  if (seconds >= 1e-3)
    std::snprintf(buf, sizeof buf, "%.1f ms", seconds * 1e3);
  else if (seconds >= 1e-6)
    std::snprintf(buf, sizeof buf, "%.1f us", seconds * 1e6);
  else
    std::snprintf(buf, sizeof buf, "%.1f ns", seconds * 1e9);
  return buf;
}

void PrintTable() {
  std::printf(
      "\n| case | literal | library | libimagequant | literal / library | libimagequant / library "
      "|\n");
  std::printf("| --- | ---: | ---: | ---: | ---: | ---: |\n");
  for (const std::string& name : gOrder) {
    const Row& r = gRows[name];
    char ratio[32] = "-", peer[32] = "-";
    if (r.literal > 0 && r.library > 0)
      std::snprintf(ratio, sizeof ratio, "%.1fx", r.literal / r.library);
    if (r.peer > 0 && r.library > 0) std::snprintf(peer, sizeof peer, "%.1fx", r.peer / r.library);
    std::printf("| %s | %s | %s | %s | %s | %s |\n", name.c_str(), Time(r.literal).c_str(),
                Time(r.library).c_str(), Time(r.peer).c_str(), ratio, peer);
  }
}

}  // namespace

int main(int argc, char** argv) {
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
  for (const Kind kind : {Kind::kRandom, Kind::kCube}) {
    const std::string suffix = std::string("/") + palette_cases::Name(kind);
    for (const bool indexed : {true, false}) {
      const std::string name = (indexed ? "Convert" : "Convert2RGB") + suffix;
      Register(
          name, "literal",
          [kind, indexed](benchmark::State& s) { ConvertLiteral(s, kind, indexed); }, true);
      Register(
          name, "library",
          [kind, indexed](benchmark::State& s) { ConvertLibrary(s, kind, indexed); }, true);
#ifdef KEL_HAVE_IMAGEQUANT
      if (indexed)
        Register(
            name, "libimagequant", [kind](benchmark::State& s) { ConvertImagequant(s, kind); },
            true);
#endif
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintTable();
  return 0;
}
