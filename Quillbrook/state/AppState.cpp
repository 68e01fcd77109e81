#include "state/AppState.h"

#include "platform/Pasteboard.h"
#include "platform/ProxySettingsKeys.h"
#include "platform/SaveFileChooser.h"
#include "state/AppStateInternal.h"
#include "state/ByteDiffBuilder.h"
#include "state/Formatting.h"
#include "store/ShadowReplayReport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocale>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

namespace quillbrook {

AppState::AppState(TraceStoreSource stores, QSettings& settings, AppStateTimings timings, QObject* parent)
    : QObject(parent), stores_(std::move(stores)), settings_(settings), timings_(timings),
      pasteboard_(std::make_shared<SystemPasteboard>()), saveFileChooser_(std::make_shared<DialogSaveFileChooser>()),
      lifeToken_(std::make_shared<int>(0)), workPool_(std::make_unique<QThreadPool>()),
      utilityPool_(std::make_unique<QThreadPool>()), queries_(std::make_unique<QueryCache>()) {
  workPool_->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
  utilityPool_->setMaxThreadCount(1);
  utilityPool_->setThreadPriority(QThread::LowPriority);

  toastTimer_ = new QTimer(this);
  toastTimer_->setSingleShot(true);
  connect(toastTimer_, &QTimer::timeout, this, [this] { setToastMessage(std::nullopt); });

  watcherTimer_ = new QTimer(this);
  watcherTimer_->setSingleShot(true);
  connect(watcherTimer_, &QTimer::timeout, this, [this] { watcherTick(watcherGeneration_); });

  restoreProxySettings();
}

AppState::~AppState() {
  // Cancel in the documented order: diff, replay, toast, watcher. Background
  // work still running finishes without publishing (the life token is gone).
  ++diffGeneration_;
  ++replayGeneration_;
  toastTimer_->stop();
  stopDatabaseWatcher();
  lifeToken_.reset();
  // Workers only hold copies; wait so none outlives what they reference.
  workPool_->waitForDone();
  utilityPool_->waitForDone();
}

void AppState::setPasteboard(std::shared_ptr<Pasteboard> pasteboard) {
  if (pasteboard)
    pasteboard_ = std::move(pasteboard);
}

void AppState::setSaveFileChooser(std::shared_ptr<SaveFileChooser> chooser) {
  if (chooser)
    saveFileChooser_ = std::move(chooser);
}

QString AppState::databasePath() const { return QString::fromStdString(stores_.databaseURL.string()); }

// ---- Notification rule ----------------------------------------------------

template <class T, class Signal>
bool AppState::assign(T& field, T value, Signal signal) {
  if (field == value) {
    field = std::move(value);
    return false;
  }
  field = std::move(value);
  emit(this->*signal)();
  return true;
}

namespace {
bool sameTraces(const TraceList& a, const TraceList& b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i])
      continue;
    if (!a[i] || !b[i] || !(*a[i] == *b[i]))
      return false;
  }
  return true;
}

template <class T>
bool samePointee(const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b) {
  if (a == b)
    return true;
  if (!a || !b)
    return false;
  return *a == *b;
}
} // namespace

void AppState::setAllTraces(TraceList traces) {
  const bool same = sameTraces(allTraces_, traces);
  allTraces_ = std::move(traces);
  if (same)
    return;
  traceIDs_.clear();
  for (const TracePtr& trace : allTraces_)
    traceIDs_.insert(trace->id);
  invalidateQueries();
  prewarmSearchKeys();
  emit allTracesChanged();
}

void AppState::prewarmSearchKeys() {
  // The first keystroke of a search would otherwise build every key at once.
  if (allTraces_.size() < 1000)
    return;
  launch(
      *utilityPool_,
      [traces = allTraces_] {
        std::unordered_map<const TraceRecord*, std::pair<TracePtr, QString>> keys;
        keys.reserve(traces.size());
        for (const TracePtr& trace : traces)
          keys.emplace(trace.get(), std::make_pair(trace, TraceQueries::searchKey(*trace)));
        return keys;
      },
      [this](background::Outcome<std::unordered_map<const TraceRecord*, std::pair<TracePtr, QString>>> outcome) {
        if (outcome.ok())
          queries_->adoptKeys(std::move(*outcome.value));
      });
}

void AppState::invalidateQueries() {
  ++tracesRevision_;
  queries_->pruneKeys(allTraces_);
}

void AppState::setIsLoadingDatabase(bool value) {
  assign(isLoadingDatabase_, value, &AppState::isLoadingDatabaseChanged);
}
void AppState::setIsWorking(bool value) { assign(isWorking_, value, &AppState::isWorkingChanged); }
void AppState::setLiveCapturedCount(int64_t value) {
  assign(liveCapturedCount_, value, &AppState::liveCapturedCountChanged);
}
void AppState::setAllowLANConnectionsField(bool value) {
  assign(allowLANConnections_, value, &AppState::allowLANConnectionsChanged);
}
void AppState::setConfiguredProxyPort(uint16_t value) {
  assign(configuredProxyPort_, value, &AppState::configuredProxyPortChanged);
}
void AppState::setActiveProxyPort(uint16_t value) {
  assign(activeProxyPort_, value, &AppState::activeProxyPortChanged);
}
void AppState::setProviderUpstreamOverrides(std::map<ProviderKind, QString> value) {
  assign(providerUpstreamOverrides_, std::move(value), &AppState::providerUpstreamOverridesChanged);
}
void AppState::setIsProxyRunning(bool value) { assign(isProxyRunning_, value, &AppState::isProxyRunningChanged); }
void AppState::setIsProxyTransitioning(bool value) {
  assign(isProxyTransitioning_, value, &AppState::isProxyTransitioningChanged);
}
void AppState::setProxyError(std::optional<QString> value) {
  assign(proxyError_, std::move(value), &AppState::proxyErrorChanged);
}
void AppState::setProxyHealthStatus(ProxyHealthStatus value) {
  assign(proxyHealthStatus_, std::move(value), &AppState::proxyHealthStatusChanged);
}

void AppState::setShowingHome(bool value) { assign(showingHome_, value, &AppState::showingHomeChanged); }
void AppState::setSelectedProvider(std::optional<ProviderKind> value) {
  assign(selectedProvider_, value, &AppState::selectedProviderChanged);
}
void AppState::setSelectedSessionID(std::optional<std::string> value) {
  assign(selectedSessionID_, std::move(value), &AppState::selectedSessionIDChanged);
}
void AppState::setSearchText(QString value) { assign(searchText_, std::move(value), &AppState::searchTextChanged); }
void AppState::setMissesOnly(bool value) { assign(missesOnly_, value, &AppState::missesOnlyChanged); }
void AppState::setSelectedRootCause(std::optional<RootCause> value) {
  assign(selectedRootCause_, value, &AppState::selectedRootCauseChanged);
}
void AppState::setSortAscending(bool value) { assign(sortAscending_, value, &AppState::sortAscendingChanged); }
void AppState::setSelectedTraceID(std::optional<UUID> value) {
  assign(selectedTraceID_, value, &AppState::selectedTraceIDChanged);
}
void AppState::setSelectedInspectorTab(InspectorTab value) {
  assign(selectedInspectorTab_, value, &AppState::selectedInspectorTabChanged);
}
void AppState::setDiffDisplayMode(DiffDisplayMode value) {
  assign(diffDisplayMode_, value, &AppState::diffDisplayModeChanged);
}

void AppState::setCurrentByteDiff(std::shared_ptr<const ByteDiffPresentation> value, std::optional<UUID> traceID) {
  const bool same = samePointee(currentByteDiff_, value) && currentByteDiffTraceID_ == traceID;
  currentByteDiff_ = std::move(value);
  currentByteDiffTraceID_ = traceID;
  if (!same)
    emit currentByteDiffChanged();
}

std::shared_ptr<const ByteDiffPresentation> AppState::byteDiffFor(const UUID& traceID) const {
  if (currentByteDiffTraceID_ != traceID)
    return nullptr;
  return currentByteDiff_;
}

void AppState::setIsComputingDiff(bool value) { assign(isComputingDiff_, value, &AppState::isComputingDiffChanged); }

void AppState::setStripDynamicTimestamps(bool value) {
  assign(stripDynamicTimestamps_, value, &AppState::stripDynamicTimestampsChanged);
}
void AppState::setSortToolsDeterministically(bool value) {
  assign(sortToolsDeterministically_, value, &AppState::sortToolsDeterministicallyChanged);
}
void AppState::setInjectMissingBreakpoints(bool value) {
  assign(injectMissingBreakpoints_, value, &AppState::injectMissingBreakpointsChanged);
}
void AppState::setReplayScopeCurrentSessionOnly(bool value) {
  assign(replayScopeCurrentSessionOnly_, value, &AppState::replayScopeCurrentSessionOnlyChanged);
}
void AppState::setCiMinHitRate(double value) { assign(ciMinHitRate_, value, &AppState::ciMinHitRateChanged); }
void AppState::setCiMaxWastedUSD(double value) { assign(ciMaxWastedUSD_, value, &AppState::ciMaxWastedUSDChanged); }

void AppState::setReplayReport(std::shared_ptr<const ShadowReplayReport> value) {
  const bool same = samePointee(replayReport_, value);
  replayReport_ = std::move(value);
  if (!same)
    emit replayReportChanged();
}

void AppState::setIsSimulatingReplay(bool value) {
  assign(isSimulatingReplay_, value, &AppState::isSimulatingReplayChanged);
}
void AppState::setShowingFeedbackSheet(bool value) {
  assign(showingFeedbackSheet_, value, &AppState::showingFeedbackSheetChanged);
}
void AppState::setShowingProxyConfigSheet(bool value) {
  assign(showingProxyConfigSheet_, value, &AppState::showingProxyConfigSheetChanged);
}
void AppState::setShowingClearConfirmation(bool value) {
  assign(showingClearConfirmation_, value, &AppState::showingClearConfirmationChanged);
}
void AppState::setSearchFocusTrigger(int value) {
  assign(searchFocusTrigger_, value, &AppState::searchFocusTriggerChanged);
}
void AppState::setToastMessage(std::optional<QString> value) {
  assign(toastMessage_, std::move(value), &AppState::toastMessageChanged);
}
void AppState::setBannerError(std::optional<QString> value) {
  assign(bannerError_, std::move(value), &AppState::bannerErrorChanged);
}
void AppState::setLastCopiedEnvPreset(std::optional<ProxyEnvPreset> value) {
  assign(lastCopiedEnvPreset_, value, &AppState::lastCopiedEnvPresetChanged);
}
void AppState::setLastExportSummary(std::optional<QString> value) {
  assign(lastExportSummary_, std::move(value), &AppState::lastExportSummaryChanged);
}

// ---- Stored proxy settings --------------------------------------------------

void AppState::restoreProxySettings() {
  bool isNumber = false;
  const qlonglong storedPort = settings_.value(ProxySettingsKeys::listenPort(), 0).toLongLong(&isNumber);
  if (isNumber && storedPort >= ProxyConfigValidator::minimumPort && storedPort <= ProxyConfigValidator::maximumPort) {
    configuredProxyPort_ = static_cast<uint16_t>(storedPort);
    activeProxyPort_ = configuredProxyPort_;
  }

  allowLANConnections_ = settings_.value(ProxySettingsKeys::allowLAN(), false).toBool();

  const QVariant stored = settings_.value(ProxySettingsKeys::upstreamOverrides());
  if (stored.typeId() != QMetaType::QVariantMap)
    return;
  const QVariantMap map = stored.toMap();
  // One value that is not text voids the whole dictionary.
  for (auto it = map.cbegin(); it != map.cend(); ++it) {
    if (it.value().typeId() != QMetaType::QString)
      return;
  }
  std::map<ProviderKind, QString> restored;
  for (ProviderKind provider : ProxyConfigValidator::configurableProviders()) {
    const auto it = map.constFind(qstr(provider.rawValue()));
    if (it == map.cend())
      continue;
    const QString text = ProxyConfigValidator::trimmed(it.value().toString());
    if (text.isEmpty())
      continue;
    const UpstreamValidation validation =
        ProxyConfigValidator::validateUpstreamURL(text, provider, configuredProxyPort_);
    if (validation.ok() && validation.url)
      restored.emplace(provider, text);
  }
  providerUpstreamOverrides_ = std::move(restored);
}

void AppState::persistProxySettings(uint16_t port, const std::map<ProviderKind, QString>& overrides, bool allowLAN) {
  settings_.setValue(ProxySettingsKeys::listenPort(), static_cast<int>(port));
  settings_.setValue(ProxySettingsKeys::allowLAN(), allowLAN);
  QVariantMap map;
  for (const auto& [provider, text] : overrides) {
    if (!text.isEmpty())
      map.insert(qstr(provider.rawValue()), text);
  }
  settings_.setValue(ProxySettingsKeys::upstreamOverrides(), map);
  settings_.sync();
}

// ---- Formatting -------------------------------------------------------------

QString AppState::formatUSD(double amount, bool isSigned) { return Formatting::usd(amount, isSigned); }

QString AppState::formatTokens(int64_t count) { return Formatting::tokens(count, QLocale::system()); }

QString AppState::proposedBundleFileName(const QDateTime& localNow) {
  return QStringLiteral("quillbrook-") + QLocale::system().toString(localNow, QStringLiteral("yyyy-MM-dd-HHmm")) +
         QStringLiteral(".quillbrook.json");
}

bool AppState::waitForIdle(std::chrono::milliseconds timeout) {
  QDeadlineTimer deadline(timeout.count());
  while (pendingTasks_ > 0 || watcherTickInFlight_) {
    if (deadline.hasExpired())
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  QCoreApplication::processEvents();
  return true;
}

} // namespace quillbrook
