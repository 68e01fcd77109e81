// The trace browser at scale, offscreen: one frame of scrolling and one
// selection step in a waterfall of 100,000 traces, and the byte diff of two
// 2 MB prompts. Goals: under 16 ms a frame, under 50 ms for the diff.

#include "app/QuillbrookApp.h"
#include "browser/TraceWaterfallView.h"
#include "state/AppState.h"
#include "state/ByteDiffBuilder.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

using namespace quillbrook;

namespace {

// Times the trace list and the byte diff without a screen. The two list benchmarks share one
// lazily built window filled with synthetic traces. Whichever runs first builds it before its
// timed loop, and the next one inherits the scroll position and selection left behind. The diff
// benchmark uses no widget and makes its own pair of prompts. The application object has to exist
// before the window is built and must outlive it, which fixes the order of steps in main.
constexpr int kTraces = 100'000;

TracePtr syntheticTrace(int i) {
  // Indexed by i % 5, so two traces in five are cache hits, and slot 2, ttlExpired, is the one
  // that also gets a wasted cost below.
  static const RootCause kCauses[] = {RootCause::cacheHit, RootCause::cacheHit, RootCause::ttlExpired,
                                      RootCause::toolOrderDrift, RootCause::dynamicTimestampInSystem};
  auto t = std::make_shared<TraceRecord>();
  t->id = UUID::random();
  t->timestamp = *timestamp::fromUnixSeconds(1'750'000'000 + i * 0.5);
  t->provider = i % 3 == 0 ? ProviderKind::openai : ProviderKind::anthropic;
  t->model = i % 2 ? "claude-sonnet-4-20250514" : "gpt-4.1-mini";
  // 100,000 traces make 200 sessions of 500: trace 499 is still in session-0 and trace 500 opens
  // session-1.
  t->sessionKey = "session-" + std::to_string(i / 500);
  t->requestPath = "/v1/messages";
  t->statusCode = 200;
  t->ttftMs = 150 + i % 300;
  t->usage = TokenUsage(t->provider, 4000, 200, (i % 4) * 900, 300);
  t->cost.actualUSD = 0.002;
  t->cost.savedUSD = (i % 4) * 0.001;
  t->cost.wastedUSD = i % 5 == 2 ? 0.003 : 0;
  t->diff.rootCause = kCauses[i % 5];
  return t;
}

struct Waterfall {
  // Member order matters: destruction runs backwards, so the view goes before the state it was
  // built from, and the temporary directory is removed last.
  QTemporaryDir dir;
  QSettings settings{dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat};
  AppState state{QuillbrookApp::traceStoreSource(std::filesystem::path(dir.path().toStdString()) / "traces.sqlite"),
                 settings};
  std::unique_ptr<TraceWaterfallView> view;

  Waterfall() {
    TraceList traces;
    traces.reserve(kTraces);
    for (int i = 0; i < kTraces; ++i)
      traces.push_back(syntheticTrace(i));
    state.library().setAllTraces(std::move(traces));
    view = std::make_unique<TraceWaterfallView>(state.library(), state.selection(), state.proxy());
    view->resize(460, 900);
    view->show();
    // Delivers the pending show, layout and paint events now, so that they do not fall into a
    // timed iteration.
    QCoreApplication::processEvents();
  }
};

// Built on first use and destroyed before the application object.
std::unique_ptr<Waterfall> gWaterfall;

Waterfall& waterfall() {
  if (!gWaterfall)
    gWaterfall = std::make_unique<Waterfall>();
  return *gWaterfall;
}

void BM_WaterfallScrollFrame(benchmark::State& s) {
  Waterfall& w = waterfall();
  QAbstractItemView* list = w.view->listView();
  QScrollBar* bar = list->verticalScrollBar();
  int step = 0;
  for (auto _ : s) {
    // Jumps 97 scroll units a frame and wraps: with a maximum of 1000, step 10 gives 970 and step
    // 11 gives 67. The lower bound of 1 avoids a modulo by zero when nothing can scroll.
    bar->setValue((step++ * 97) % std::max(1, bar->maximum()));
    list->viewport()->repaint(); // paints the visible rows now
  }
}
BENCHMARK(BM_WaterfallScrollFrame)->Unit(benchmark::kMillisecond);

void BM_WaterfallSelectNext(benchmark::State& s) {
  Waterfall& w = waterfall();
  w.state.selection().setSelectedTraceID(w.state.selection().filteredTraces().front()->id);
  // Flushes the work caused by the initial selection before timing starts.
  QCoreApplication::processEvents();
  for (auto _ : s) {
    w.state.selection().selectNextTrace();
    // The coalesced refresh, the scroll and the repaint of the changed rows.
    QCoreApplication::processEvents();
  }
}
BENCHMARK(BM_WaterfallSelectNext)->Unit(benchmark::kMillisecond);

// Two prompts of about 2 MB in 512 segments, diverging half-way.
std::pair<TraceRecord, TraceRecord> largePrompts() {
  auto make = [](bool changed) {
    auto prompt = std::make_shared<CanonicalPrompt>();
    for (int i = 0; i < 512; ++i) {
      std::string text(4000, static_cast<char>('a' + i % 26));
      // Replaces one 'w' (256 % 26 is 22) without changing the length, so both prompts have equal
      // size.
      if (changed && i == 256)
        text[1000] = '#';
      CanonicalSegment segment;
      segment.role = i == 0 ? SegmentRole::system : SegmentRole::message;
      segment.jsonPath = "messages[" + std::to_string(i) + "]";
      segment.value = JSONValue::string(text);
      segment.estimatedTokens = 1000;
      // Must come before the push below, which moves the segment and its path away.
      prompt->canonicalBytes += "[" + segment.jsonPath + "]" + text + "\n";
      prompt->segments.push_back(std::move(segment));
    }
    return prompt;
  };
  TraceRecord previous;
  previous.canonicalPrompt = make(false);
  TraceRecord current;
  current.canonicalPrompt = make(true);
  const std::string& a = previous.canonicalPrompt->canonicalBytes;
  const std::string& b = current.canonicalPrompt->canonicalBytes;
  int64_t offset = 0;
  // Checking one size is enough because both strings are equally long. The loop stops at byte
  // 1,029,001: 1,027,986 bytes of earlier segments, 15 of bracketed path and 1000 of text.
  while (offset < static_cast<int64_t>(a.size()) && a[offset] == b[offset])
    ++offset;
  current.diff.rootCause = RootCause::midHistoryMutation;
  current.diff.firstDivergentByteOffset = offset;
  current.diff.sharedPrefixBytes = offset;
  current.diff.divergentJsonPath = "messages[256]";
  return {std::move(previous), std::move(current)};
}

void BM_ByteDiffTwoMegabytePrompts(benchmark::State& s) {
  const auto [previous, current] = largePrompts();
  for (auto _ : s)
    benchmark::DoNotOptimize(ByteDiffBuilder::build(&previous, current));
  s.SetLabel(std::to_string(current.canonicalPrompt->canonicalBytes.size()) + " bytes");
}
BENCHMARK(BM_ByteDiffTwoMegabytePrompts)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  // The final 0 keeps a platform already set in the environment. Qt reads the variable while
  // constructing the application, so this must come first.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Left to static destruction, the widgets would be destroyed after main's application object.
  gWaterfall.reset();
  return 0;
}
