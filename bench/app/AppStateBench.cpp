// Offscreen measurements of the application at scale: start-up to a shown
// window with 100,000 stored traces, one keystroke of search over them, live
// intake at 100 traces a second fed from another thread, with the rate the UI
// thread reached and its longest stall, and resident memory. Prints one line
// per figure.
//
//   QB_BENCH_TRACES (default 100000), QB_BENCH_LIVE_SECONDS (default 30), QB_BENCH_LIVE_RATE (default 100)
//   QB_BENCH_PROFILE set: where the UI thread's time went during live intake

#include "state/AppState.h"

#include "app/QuillbrookApp.h"
#include "store/TraceStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

using namespace quillbrook;

namespace {

int envInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value ? std::max(1, std::atoi(value)) : fallback;
}

TraceRecord syntheticTrace(int index, double baseSeconds) {
  static const char* kSessions[] = {"repo-refactor", "research-agent", "support-bot", "code-reviewer", "nightly-evals"};
  static const ProviderKind kProviders[] = {ProviderKind::anthropic, ProviderKind::openai, ProviderKind::gemini,
                                            ProviderKind::openrouter, ProviderKind::anthropic};
  static const RootCause kCauses[] = {RootCause::cacheHit,       RootCause::cacheHit,
                                      RootCause::cacheHit,       RootCause::ttlExpired,
                                      RootCause::toolOrderDrift, RootCause::dynamicTimestampInSystem,
                                      RootCause::cacheHit};
  TraceRecord record;
  record.id = UUID::random();
  record.timestamp = *timestamp::fromUnixSeconds(baseSeconds + index * 0.5);
  const int session = index % 5;
  record.provider = kProviders[session];
  record.model = session % 2 == 0 ? "claude-sonnet-4-20250514" : "gpt-4.1-mini";
  record.sessionKey = std::string(kSessions[session]) + "-" + std::to_string(index / 2000);
  record.httpMethod = "POST";
  record.requestPath = "/v1/messages";
  record.statusCode = 200;
  record.isStreaming = index % 3 == 0;
  record.ttftMs = 300 + index % 400;
  record.latencyMs = 900 + index % 1500;
  record.usage = TokenUsage(record.provider, 2000 + index % 5000, 0, (index % 7) * 800, 150);
  record.cost.actualUSD = 0.01;
  record.cost.savedUSD = 0.004;
  record.cost.wastedUSD = index % 7 == 3 ? 0.02 : 0;
  record.diff.rootCause = kCauses[index % 7];
  if (record.diff.rootCause != RootCause::cacheHit) {
    record.diff.firstDivergentByteOffset = 1200;
    record.diff.divergentJsonPath = "$.system[0].text";
    record.diff.beforeSnippet = "Current time: 2026-03-01T09:30:00Z";
    record.diff.afterSnippet = "Current time: 2026-03-01T09:31:12Z";
  }
  record.diff.fixSuggestion = "Move dynamic values after the last cache breakpoint.";
  return record;
}

long residentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::atol(line.c_str() + 6);
  }
  return -1;
}

// Records the longest gap between two turns of the event loop, with the CPU
// time the UI thread spent in it: on a loaded machine a gap can also be time
// the thread waited for a core.
qint64 threadCPUNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<qint64>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct StallMeter {
  QElapsedTimer clock;
  qint64 last = 0;
  qint64 lastCPU = 0;
  qint64 longest = 0;
  qint64 longestCPU = 0;  // CPU time inside the longest gap
  qint64 longestBusy = 0; // the most CPU time in any one gap
  int over50ms = 0;
  QTimer timer;
  void start() {
    clock.start();
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      const qint64 now = clock.nsecsElapsed();
      const qint64 cpu = threadCPUNanoseconds();
      if (last != 0) {
        if (now - last > longest) {
          longest = now - last;
          longestCPU = cpu - lastCPU;
        }
        longestBusy = std::max(longestBusy, cpu - lastCPU);
        if (now - last > 50'000'000)
          ++over50ms;
      }
      last = now;
      lastCPU = cpu;
    });
    timer.start();
  }
};

// Times every event delivered on the UI thread and keeps the longest, to say
// which receiver a stall came from. Also adds up, per receiver and event type,
// the events of the event loop's own turns and the paints, layouts and resizes
// nested in them, so the breakdown says which widgets repaint on every trace.
class TimedApplication final : public QApplication {
public:
  using QApplication::QApplication;
  struct Tally {
    qint64 total = 0;
    qint64 longest = 0;
    int count = 0;
  };
  struct Part {
    QString what;
    qint64 spent = 0;
  };
  qint64 longest = 0;
  QString longestWhat;
  std::vector<Part> longestParts; // the nested paints, layouts and resizes of the longest event
  std::map<QString, Tally> outer;
  std::map<QString, Tally> nested;
  bool recording = false;
  int depth = 0;

  static QString describe(QObject* receiver) {
    QString name = QString::fromLatin1(receiver->metaObject()->className());
    if (!receiver->objectName().isEmpty())
      name += QLatin1Char('#') + receiver->objectName();
    for (QObject* owner = receiver->parent(); owner && name.count(QLatin1Char('<')) < 2; owner = owner->parent())
      name += QStringLiteral(" < ") + QString::fromLatin1(owner->metaObject()->className());
    return name;
  }

  static void add(std::map<QString, Tally>& tallies, const QString& key, qint64 spent) {
    Tally& tally = tallies[key];
    tally.total += spent;
    tally.longest = std::max(tally.longest, spent);
    ++tally.count;
  }

  bool notify(QObject* receiver, QEvent* event) override {
    const int type = event->type();
    const bool timedNested = depth > 0 && (type == QEvent::Paint || type == QEvent::LayoutRequest ||
                                           type == QEvent::Resize || type == QEvent::Polish);
    if (!recording || (depth > 0 && !timedNested))
      return QApplication::notify(receiver, event);
    // Read before delivery: the event may delete its receiver.
    const QString key = describe(receiver) + QStringLiteral(" / event ") + QString::number(type);
    const int outerDepth = depth;
    if (outerDepth == 0)
      parts_.clear();
    ++depth;
    QElapsedTimer clock;
    clock.start();
    const bool handled = QApplication::notify(receiver, event);
    const qint64 spent = clock.nsecsElapsed();
    --depth;
    if (outerDepth > 0) {
      add(nested, key, spent);
      parts_.push_back({key, spent});
      return handled;
    }
    add(outer, key, spent);
    if (spent > longest) {
      longest = spent;
      longestWhat = key;
      longestParts = parts_;
    }
    return handled;
  }

  static void printTop(const char* title, const std::map<QString, Tally>& tallies, size_t count) {
    std::vector<std::pair<QString, Tally>> sorted(tallies.begin(), tallies.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.second.total > b.second.total; });
    std::printf("  %s (total ms, count, longest ms):\n", title);
    for (size_t i = 0; i < sorted.size() && i < count; ++i)
      std::printf("    %8.1f %6d %6.1f  %s\n", static_cast<double>(sorted[i].second.total) / 1e6,
                  sorted[i].second.count, static_cast<double>(sorted[i].second.longest) / 1e6,
                  sorted[i].first.toUtf8().constData());
  }

private:
  std::vector<Part> parts_;
};

} // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  TimedApplication application(argc, argv);
  const int traceCount = envInt("QB_BENCH_TRACES", 100'000);
  const int liveSeconds = envInt("QB_BENCH_LIVE_SECONDS", 30);

  QTemporaryDir dir;
  const std::filesystem::path database = std::filesystem::path(dir.path().toStdString()) / "traces.sqlite";
  {
    TraceStore store(database);
    std::vector<TraceRecord> batch;
    for (int i = 0; i < traceCount; ++i) {
      batch.push_back(syntheticTrace(i, 1'750'000'000));
      if (batch.size() == 5000) {
        store.insertBatch(batch);
        batch.clear();
      }
    }
    store.insertBatch(batch);
  }

  QElapsedTimer startup;
  startup.start();
  auto settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
  QuillbrookApp app(database, std::move(settings));
  AppState& state = app.state();
  app.show();
  while (state.library().isLoadingDatabase() || state.library().allTraces().size() < static_cast<size_t>(traceCount)) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  QCoreApplication::processEvents();
  std::printf("start-up to a shown window with %d traces: %.0f ms\n", traceCount,
              static_cast<double>(startup.nsecsElapsed()) / 1e6);

  // Background work started by the load (search keys, the first diff) finishes first.
  state.waitForIdle(std::chrono::seconds(60));
  std::vector<double> keystrokes;
  std::vector<double> queryTimes;
  const QString query = QStringLiteral("current time");
  for (qsizetype i = 1; i <= query.size(); ++i) {
    // Typed at a person's pace: the views redraw at most once a frame, and a
    // keystroke after a quiet frame redraws at once, within this measurement.
    QThread::msleep(40);
    QCoreApplication::processEvents();
    QElapsedTimer keystroke;
    keystroke.start();
    state.selection().setSearchText(query.left(i));
    (void)state.selection().filteredTraces();
    queryTimes.push_back(static_cast<double>(keystroke.nsecsElapsed()) / 1e6);
    QCoreApplication::processEvents();
    keystrokes.push_back(static_cast<double>(keystroke.nsecsElapsed()) / 1e6);
  }
  state.selection().setSearchText(QString());
  QCoreApplication::processEvents();
  std::printf("search keystroke over %d traces: longest %.1f ms, first %.1f ms\n", traceCount,
              *std::max_element(keystrokes.begin(), keystrokes.end()), keystrokes.front());
  std::printf("  of which the state's filtered query: longest %.1f ms\n",
              *std::max_element(queryTimes.begin(), queryTimes.end()));
  std::printf("  each keystroke (query):");
  for (size_t i = 0; i < keystrokes.size(); ++i)
    std::printf(" %.0f (%.0f)", keystrokes[i], queryTimes[i]);
  std::printf(" ms\n");

  // As the proxy does: each trace is stored off the UI thread, then handed to
  // it. A feeder thread keeps the stated rate whatever the UI thread does, so
  // the rate the UI thread takes them in is measured, not assumed.
  const int rate = envInt("QB_BENCH_LIVE_RATE", 100);
  StallMeter meter;
  meter.start();
  application.recording = true;
  std::atomic<bool> feeding{true};
  std::atomic<int> sent{0};
  int takenIn = 0;
  bool windowOpen = true;
  qint64 longestIntake = 0;
  auto liveStore = std::make_shared<TraceStore>(database);
  std::thread feeder([&] {
    const auto period = std::chrono::nanoseconds(1'000'000'000LL / rate);
    auto next = std::chrono::steady_clock::now();
    while (feeding.load()) {
      auto trace = std::make_shared<const TraceRecord>(syntheticTrace(traceCount + sent.load(), 1'750'000'000));
      liveStore->insertBatch({*trace});
      ++sent;
      QMetaObject::invokeMethod(
          &state,
          [trace, &state, &longestIntake, &takenIn, &windowOpen] {
            QElapsedTimer intake;
            intake.start();
            state.library().handleLiveTrace(trace);
            longestIntake = std::max(longestIntake, intake.nsecsElapsed());
            if (windowOpen)
              ++takenIn;
          },
          Qt::QueuedConnection);
      next += period;
      std::this_thread::sleep_until(next);
    }
  });
  QElapsedTimer window;
  window.start();
  while (window.elapsed() < liveSeconds * 1000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  windowOpen = false;
  application.recording = false;
  const double seconds = static_cast<double>(window.nsecsElapsed()) / 1e9;
  const qint64 longestStall = meter.longest;
  const qint64 longestStallCPU = meter.longestCPU;
  const qint64 longestBusy = meter.longestBusy;
  const int stallsOver50ms = meter.over50ms;
  feeding = false;
  feeder.join();
  // What is still queued is taken in before the locals it refers to go.
  QCoreApplication::processEvents();
  state.waitForIdle(std::chrono::seconds(30));
  std::printf("live intake at %d traces/s for %.0f s: %d sent, %d taken in by the UI thread (%.1f traces/s "
              "reached); longest UI stall %.1f ms\n",
              rate, seconds, sent.load(), takenIn, takenIn / seconds, static_cast<double>(longestStall) / 1e6);
  std::printf("  the UI thread's CPU time in that stall: %.1f ms; most CPU time in any one gap: %.1f ms; gaps over "
              "50 ms: %d\n",
              static_cast<double>(longestStallCPU) / 1e6, static_cast<double>(longestBusy) / 1e6, stallsOver50ms);
  std::printf("  longest single event: %.1f ms (%s)\n", static_cast<double>(application.longest) / 1e6,
              application.longestWhat.toUtf8().constData());
  std::printf("  of which the longest intake call (signals to the views included): %.1f ms\n",
              static_cast<double>(longestIntake) / 1e6);
  if (std::getenv("QB_BENCH_PROFILE")) {
    std::printf("  inside the longest event (ms):");
    std::vector<TimedApplication::Part> parts = application.longestParts;
    std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.spent > b.spent; });
    for (size_t i = 0; i < parts.size() && i < 12; ++i)
      std::printf("\n    %6.1f  %s", static_cast<double>(parts[i].spent) / 1e6, parts[i].what.toUtf8().constData());
    std::printf("\n");
    TimedApplication::printTop("events of the event loop", application.outer, 15);
    TimedApplication::printTop("nested paints, layouts, resizes and polishes", application.nested, 30);
  }
  std::printf("resident memory with %zu traces: %ld MB\n", state.library().allTraces().size(),
              residentKilobytes() / 1024);
  state.waitForIdle(std::chrono::seconds(30));
  return 0;
}
