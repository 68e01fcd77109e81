/*
 * Creates the application's parts, connects them and holds the few interface flags that views
 * share, such as the toast, the banner and the open sheets. The parts report through signals, and
 * wireParts() turns these into changes of selection, inspector results and flags. Captured traces
 * flow from the proxy to the library and from there to the selection. Work of the parts runs
 * through the one tasks_ object, which the destructor shuts down.
 */
#include "state/AppState.h"

#include "state/ChangeNotification.h"
#include "state/Formatting.h"
#include "state/TraceQueries.h"

#include <QLocale>
#include <QTimer>

namespace quillbrook {

AppState::AppState(TraceStoreSource stores, QSettings& settings, AppStateTimings timings, QObject* parent)
    : QObject(parent), timings_(timings) {
  // The order is fixed by the dependencies: each part takes references to parts created above it,
  // such as the selection needing the library. `stores` is moved only into the last one, since the
  // constructors before it still read it.
  proxy_ = new ProxyController(stores, tasks_, settings, timings_.healthTimeout, this);
  library_ = new TraceLibrary(stores, tasks_, *proxy_, timings_.watcherPeriod, this);
  selection_ = new BrowserSelection(*library_, tasks_, this);
  inspector_ = new InspectorJobs(stores, tasks_, *library_, *selection_, this);
  exports_ = new ExportActions(std::move(stores), tasks_, *library_, *selection_, *proxy_, *inspector_,
                               timings_.copyHighlight, this);

  toastTimer_ = new QTimer(this);
  toastTimer_->setSingleShot(true);
  connect(toastTimer_, &QTimer::timeout, this, [this] { setToastMessage(std::nullopt); });

  wireParts();
}

AppState::~AppState() {
  // Cancel in the documented order: diff, replay, toast, watcher. Background
  // work still running finishes without publishing (the life token is gone).
  inspector_->cancelAll();
  toastTimer_->stop();
  library_->stopDatabaseWatcher();
  // The parts are child objects, which ~QObject deletes only after the members, tasks_ included,
  // are gone. Their work must therefore be stopped here, while tasks_ still exists.
  tasks_.shutDown();
}

void AppState::wireParts() {
  // Messages of every part reach the one toast and the one banner.
  connect(proxy_, &ProxyController::toastRequested, this, &AppState::showToast);
  connect(exports_, &ExportActions::toastRequested, this, &AppState::showToast);
  const auto raise = [this](const QString& message) { setBannerError(message); };
  connect(proxy_, &ProxyController::failed, this, raise);
  connect(library_, &TraceLibrary::failed, this, raise);
  connect(exports_, &ExportActions::failed, this, raise);
  connect(library_, &TraceLibrary::failureCleared, this, &AppState::dismissBanner);

  // Live intake: the proxy hands each captured trace to the library.
  connect(proxy_, &ProxyController::traceCaptured, library_, &TraceLibrary::handleLiveTrace);
  // A new trace is selected only when nothing is, so live traffic doesn't pull the user away from
  // the trace being read.
  connect(library_, &TraceLibrary::liveTraceArrived, this, [this](const UUID& id) {
    if (!selection_->selectedTraceID())
      selection_->setSelectedTraceID(id);
  });

  // A refresh can drop the selected trace from the list, so the selection is checked again after
  // each one.
  connect(library_, &TraceLibrary::tracesRefreshed, selection_, &BrowserSelection::ensureValidSelection);
  connect(library_, &TraceLibrary::firstLoadFinished, this, [this](bool empty) { setShowingHome(empty); });

  connect(library_, &TraceLibrary::demoLoaded, this, [this] {
    // The filters are reset before a trace is chosen, so that one left from earlier browsing
    // doesn't narrow the demo data.
    selection_->setSelectedProvider(std::nullopt);
    selection_->setSelectedSessionID(std::nullopt);
    selection_->setSelectedRootCause(std::nullopt);
    selection_->setMissesOnly(false);
    setShowingHome(false);
    if (std::optional<UUID> chosen = TraceQueries::demoSelection(library_->allTraces()))
      selection_->setSelectedTraceID(chosen);
    // Comes after the selection is set, because the diff is computed for the selected trace.
    inspector_->computeByteDiffForSelection();
    showToast(QStringLiteral("Loaded 18-turn multi-provider demo dataset (4 sessions, 7 root causes)"));
  });

  connect(library_, &TraceLibrary::cleared, this, [this] {
    // With the traces gone, the selection, filters and inspector results would refer to data that
    // no longer exists, so they are reset together before the home screen is shown.
    selection_->setSelectedTraceID(std::nullopt);
    selection_->setSelectedSessionID(std::nullopt);
    selection_->setSelectedProvider(std::nullopt);
    selection_->setSelectedRootCause(std::nullopt);
    selection_->setMissesOnly(false);
    selection_->setSearchText(QString());
    inspector_->discardResults();
    setShowingHome(true);
    showToast(QStringLiteral("Cleared all traces — ready for fresh traffic"));
  });
}

// The setters hand their field and its change signal to assignNotifying; writing a field directly
// would bypass the notification.
void AppState::setShowingHome(bool value) { assignNotifying(this, showingHome_, value, &AppState::showingHomeChanged); }
void AppState::setShowingFeedbackSheet(bool value) {
  assignNotifying(this, showingFeedbackSheet_, value, &AppState::showingFeedbackSheetChanged);
}
void AppState::setShowingProxyConfigSheet(bool value) {
  assignNotifying(this, showingProxyConfigSheet_, value, &AppState::showingProxyConfigSheetChanged);
}
void AppState::setShowingClearConfirmation(bool value) {
  assignNotifying(this, showingClearConfirmation_, value, &AppState::showingClearConfirmationChanged);
}
void AppState::setToastMessage(std::optional<QString> value) {
  assignNotifying(this, toastMessage_, std::move(value), &AppState::toastMessageChanged);
}
void AppState::setBannerError(std::optional<QString> value) {
  assignNotifying(this, bannerError_, std::move(value), &AppState::bannerErrorChanged);
}

void AppState::showToast(const QString& message) {
  setToastMessage(message);
  // Restarting the one timer cancels the older toast's dismissal.
  toastTimer_->start(timings_.toastLifetime);
}

// The selection is made valid before the diff is requested, since the diff depends on it.
void AppState::openTraces() {
  setShowingHome(false);
  selection_->ensureValidSelection();
  inspector_->computeByteDiffForSelection();
}

QString AppState::formatUSD(double amount, bool isSigned) { return Formatting::usd(amount, isSigned); }

QString AppState::formatTokens(int64_t count) { return Formatting::tokens(count, QLocale::system()); }

bool AppState::waitForIdle(std::chrono::milliseconds timeout) { return tasks_.waitForIdle(timeout); }

} // namespace quillbrook
