#pragma once

// Tests build their records with designated initializers; GCC 12 warns about
// every member left to its default there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

// Shared by the application tests: one offscreen QApplication for the whole
// test binary, temporary folders and small trace records.

#include "analysis/TraceRecord.h"
#include "state/TraceQueries.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

namespace quillbrook::testing {

inline QApplication& ensureApplication() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
    return *app;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "app_tests";
  static char* argv[] = {name, nullptr};
  // Never destroyed: tearing Qt down in the exit handlers crashes inside QtGui.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

inline Timestamp at(double unixSeconds) { return *timestamp::fromUnixSeconds(unixSeconds); }

struct TraceSpec {
  ProviderKind provider = ProviderKind::anthropic;
  std::string session = "s1";
  double time = 1'700'000'000;
  RootCause cause = RootCause::cacheHit;
  int64_t rawInput = 100;
  int64_t cacheRead = 0;
  std::string model = "claude-sonnet-4";
  double saved = 0;
  double wasted = 0;
  std::optional<double> ttft;
};

inline TraceRecord makeRecord(const TraceSpec& spec) {
  TraceRecord record;
  record.id = UUID::random();
  record.timestamp = at(spec.time);
  record.provider = spec.provider;
  record.model = spec.model;
  record.sessionKey = spec.session;
  record.httpMethod = "POST";
  record.requestPath = "/v1/messages";
  record.statusCode = 200;
  record.ttftMs = spec.ttft;
  record.latencyMs = 120;
  record.usage = TokenUsage(spec.provider, spec.rawInput, 0, spec.cacheRead, 10);
  record.cost.savedUSD = spec.saved;
  record.cost.wastedUSD = spec.wasted;
  record.diff.rootCause = spec.cause;
  record.diff.fixSuggestion = "fix";
  return record;
}

inline TracePtr makeTrace(const TraceSpec& spec) { return std::make_shared<const TraceRecord>(makeRecord(spec)); }

// A settings store in a temporary INI file.
struct TempSettings {
  QTemporaryDir dir;
  std::unique_ptr<QSettings> settings;
  TempSettings()
      : settings(std::make_unique<QSettings>(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat)) {}
};

} // namespace quillbrook::testing

#include "app/QuillbrookApp.h"
#include "state/AppState.h"
#include "store/TraceStore.h"

#include <QImage>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <filesystem>

namespace quillbrook::testing {

// Short timings so the watcher, toasts and copy marks run in milliseconds.
inline AppStateTimings fastTimings() {
  AppStateTimings timings;
  timings.watcherPeriod = std::chrono::milliseconds(40);
  timings.toastLifetime = std::chrono::milliseconds(150);
  timings.copyHighlight = std::chrono::milliseconds(120);
  return timings;
}

// A database in a fresh temporary folder, settings in a temporary INI file
// and an AppState over both.
struct StateFixture {
  QTemporaryDir dir;
  std::filesystem::path databaseURL;
  TempSettings settings;
  std::unique_ptr<AppState> state;

  StateFixture() {
    ensureApplication();
    databaseURL = std::filesystem::path(dir.path().toStdString()) / "nested" / "traces.sqlite";
  }

  AppState& make(AppStateTimings timings = fastTimings()) {
    state = std::make_unique<AppState>(QuillbrookApp::traceStoreSource(databaseURL), *settings.settings, timings);
    return *state;
  }

  // Stops a proxy the test left running and lets the state's background work end.
  void stopProxyAndSettle() {
    if (state && state->proxy().isProxyRunning())
      state->proxy().stopProxy();
    if (state)
      state->waitForIdle(std::chrono::seconds(10));
  }

  void seed(const std::vector<TraceRecord>& records) const {
    TraceStore store(databaseURL);
    store.insertBatch(records);
  }

  // Waits for a condition the event loop brings about.
  template <class Condition>
  static bool waitFor(Condition condition, int milliseconds = 10'000) {
    return QTest::qWaitFor(condition, milliseconds);
  }

  bool loaded() {
    state->library().reloadTracesFromDisk();
    return waitFor([&] { return !state->library().isLoadingDatabase(); });
  }
};

// Delivers the events already posted, deferred deletes first so the layout
// requests they post are handled too, without waiting for anything new.
inline void processPendingEvents() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// Runs the event loop until two renders of `widget` in a row are the same
// picture: rebuilt content, its layouts and any opening animation have landed.
inline bool waitForSteadyPicture(QWidget& widget, int milliseconds = 10'000) {
  QImage last;
  return StateFixture::waitFor(
      [&] {
        QImage now = widget.grab().toImage();
        const bool steady = !last.isNull() && now == last;
        last = std::move(now);
        return steady;
      },
      milliseconds);
}

// Counts the ticks of a running database watcher: the library's single-shot
// timer at the watcher period. The timer restarts only once a tick has
// finished, so when two ticks have started after a change, a whole tick has
// looked at that change and published what it would.
class WatcherTicks {
public:
  explicit WatcherTicks(AppState& state, std::chrono::milliseconds period = fastTimings().watcherPeriod) {
    QTimer* found = nullptr;
    for (QTimer* timer : state.library().findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) {
      if (!timer->isSingleShot() || timer->intervalAsDuration() != period)
        continue;
      if (found)
        return; // ambiguous: count nothing
      found = timer;
    }
    timer_ = found;
    if (timer_)
      QObject::connect(timer_, &QTimer::timeout, &receiver_, [this] { ++count_; });
  }

  bool found() const { return timer_ != nullptr; }

  // Waits until a tick has started and finished after this call.
  bool waitForWholeTick(int milliseconds = 10'000) {
    const int start = count_;
    return StateFixture::waitFor([&] { return count_ >= start + 2; }, milliseconds);
  }

private:
  QObject receiver_;
  QTimer* timer_ = nullptr;
  int count_ = 0;
};

} // namespace quillbrook::testing
