#pragma once

// The one state object of the application. It lives on the main thread; views
// read its properties, follow the change signals and call its operations.
// Every observed property has one change signal (xChanged), emitted only when
// a write changes the value by the type's own equality: writing an equal value
// stores it silently.

#include "analysis/ProviderKind.h"
#include "analysis/RootCause.h"
#include "state/ProxyConfigValidator.h"
#include "state/TraceStoreSource.h"
#include "state/UIModelTypes.h"
#include "support/UUID.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class QSettings;
class QThreadPool;
class QTimer;

namespace quillbrook {

struct TraceRecord;
struct ShadowReplayReport;
struct ByteDiffPresentation;
class ReverseProxyServer;
class TraceStore;
class Pasteboard;
class SaveFileChooser;

using TracePtr = std::shared_ptr<const TraceRecord>;
using TraceList = std::vector<TracePtr>;

// The outcome of applyProxyConfiguration: the port in force, or the failure.
struct ProxyApplyResult {
  std::optional<uint16_t> port;
  std::optional<ProxyConfigValidationError> validationError; // set for validation failures
  QString errorDescription;                                  // every failure's text
  bool ok() const { return port.has_value(); }
};

// Timings that tests shorten; the defaults are the product's.
struct AppStateTimings {
  std::chrono::milliseconds watcherPeriod{2000};
  std::chrono::milliseconds toastLifetime{3200};
  std::chrono::milliseconds copyHighlight{1800};
  std::chrono::milliseconds healthTimeout{2500};
};

class AppState final : public QObject {
  Q_OBJECT

public:
  // Restores the three proxy settings from `settings`; opens nothing, starts nothing.
  // Every store it uses comes from `stores`.
  AppState(TraceStoreSource stores, QSettings& settings, AppStateTimings timings = {}, QObject* parent = nullptr);
  ~AppState() override;

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Replaceable platform services (the defaults use the system clipboard and a file dialog).
  void setPasteboard(std::shared_ptr<Pasteboard> pasteboard);
  void setSaveFileChooser(std::shared_ptr<SaveFileChooser> chooser);
  Pasteboard& pasteboard() const { return *pasteboard_; }

  // ---- Data ---------------------------------------------------------------
  QString databasePath() const;
  // Every loaded trace, ascending by timestamp.
  const TraceList& allTraces() const { return allTraces_; }
  void setAllTraces(TraceList traces);
  bool isLoadingDatabase() const { return isLoadingDatabase_; }
  bool isWorking() const { return isWorking_; }
  int64_t liveCapturedCount() const { return liveCapturedCount_; }

  // ---- Proxy --------------------------------------------------------------
  QString proxyHost() const { return QStringLiteral("127.0.0.1"); }
  bool allowLANConnections() const { return allowLANConnections_; }
  uint16_t configuredProxyPort() const { return configuredProxyPort_; }
  uint16_t activeProxyPort() const { return activeProxyPort_; }
  const std::map<ProviderKind, QString>& providerUpstreamOverrides() const { return providerUpstreamOverrides_; }
  bool isProxyRunning() const { return isProxyRunning_; }
  bool isProxyTransitioning() const { return isProxyTransitioning_; }
  const std::optional<QString>& proxyError() const { return proxyError_; }
  const ProxyHealthStatus& proxyHealthStatus() const { return proxyHealthStatus_; }

  uint16_t effectiveProxyPort() const { return isProxyRunning_ ? activeProxyPort_ : configuredProxyPort_; }
  QString effectiveBindHost() const { return allowLANConnections_ ? QStringLiteral("0.0.0.0") : proxyHost(); }
  std::optional<QString> detectedLANIP() const; // detected anew on every read
  std::map<ProviderKind, std::string> resolvedUpstreamOverrideURLs() const;
  int activeUpstreamOverrideCount() const;
  bool isUpstreamOverridden(ProviderKind provider) const;
  QString effectiveUpstreamDisplay(ProviderKind provider) const;

  // ---- Navigation and selection ------------------------------------------
  bool showingHome() const { return showingHome_; }
  void setShowingHome(bool value);
  const std::optional<ProviderKind>& selectedProvider() const { return selectedProvider_; }
  void setSelectedProvider(std::optional<ProviderKind> value);
  const std::optional<std::string>& selectedSessionID() const { return selectedSessionID_; }
  void setSelectedSessionID(std::optional<std::string> value);
  const QString& searchText() const { return searchText_; }
  void setSearchText(QString value);
  bool missesOnly() const { return missesOnly_; }
  void setMissesOnly(bool value);
  const std::optional<RootCause>& selectedRootCause() const { return selectedRootCause_; }
  void setSelectedRootCause(std::optional<RootCause> value);
  bool sortAscending() const { return sortAscending_; }
  void setSortAscending(bool value);
  const std::optional<UUID>& selectedTraceID() const { return selectedTraceID_; }
  void setSelectedTraceID(std::optional<UUID> value);
  InspectorTab selectedInspectorTab() const { return selectedInspectorTab_; }
  void setSelectedInspectorTab(InspectorTab value);
  DiffDisplayMode diffDisplayMode() const { return diffDisplayMode_; }
  void setDiffDisplayMode(DiffDisplayMode value);
  // The byte diff last published and the trace it belongs to. A diff for
  // another trace than the selected one counts as not yet computed: use byteDiffFor.
  const std::shared_ptr<const ByteDiffPresentation>& currentByteDiff() const { return currentByteDiff_; }
  const std::optional<UUID>& currentByteDiffTraceID() const { return currentByteDiffTraceID_; }
  std::shared_ptr<const ByteDiffPresentation> byteDiffFor(const UUID& traceID) const;
  bool isComputingDiff() const { return isComputingDiff_; }
  // The selected trace with its canonical prompt and headers (listed records
  // carry neither); loaded with the byte diff. Null until loaded.
  const TracePtr& selectedTraceDetail() const { return selectedTraceDetail_; }

  // ---- Shadow replay and CI gate -----------------------------------------
  bool stripDynamicTimestamps() const { return stripDynamicTimestamps_; }
  void setStripDynamicTimestamps(bool value);
  bool sortToolsDeterministically() const { return sortToolsDeterministically_; }
  void setSortToolsDeterministically(bool value);
  bool injectMissingBreakpoints() const { return injectMissingBreakpoints_; }
  void setInjectMissingBreakpoints(bool value);
  bool replayScopeCurrentSessionOnly() const { return replayScopeCurrentSessionOnly_; }
  void setReplayScopeCurrentSessionOnly(bool value);
  double ciMinHitRate() const { return ciMinHitRate_; }
  void setCiMinHitRate(double value);
  double ciMaxWastedUSD() const { return ciMaxWastedUSD_; }
  void setCiMaxWastedUSD(double value);
  const std::shared_ptr<const ShadowReplayReport>& replayReport() const { return replayReport_; }
  bool isSimulatingReplay() const { return isSimulatingReplay_; }

  // ---- Sheets, focus and messages ----------------------------------------
  bool showingFeedbackSheet() const { return showingFeedbackSheet_; }
  void setShowingFeedbackSheet(bool value);
  bool showingProxyConfigSheet() const { return showingProxyConfigSheet_; }
  void setShowingProxyConfigSheet(bool value);
  bool showingClearConfirmation() const { return showingClearConfirmation_; }
  void setShowingClearConfirmation(bool value);
  int searchFocusTrigger() const { return searchFocusTrigger_; }
  void setSearchFocusTrigger(int value);
  void bumpSearchFocusTrigger() { setSearchFocusTrigger(searchFocusTrigger_ + 1); }
  const std::optional<QString>& toastMessage() const { return toastMessage_; }
  const std::optional<QString>& bannerError() const { return bannerError_; }
  void setBannerError(std::optional<QString> value);
  void dismissBanner() { setBannerError(std::nullopt); }
  const std::optional<ProxyEnvPreset>& lastCopiedEnvPreset() const { return lastCopiedEnvPreset_; }
  const std::optional<QString>& lastExportSummary() const { return lastExportSummary_; }

  // ---- Loading, watching and selection -----------------------------------
  // Full load, then (when asked) the database watcher.
  void bootstrap(bool autoStartWatcher);
  // Full load of every trace on a background thread. Overlapping loads: only the newest publishes.
  void reloadTracesFromDisk();
  // (Re)starts the watcher: every period it compares the database's file dates and reloads on change.
  void startDatabaseWatcher();
  void stopDatabaseWatcher();
  bool isDatabaseWatcherRunning() const { return watcherRunning_; }
  // Newest modification date among the readable files.
  static std::optional<std::filesystem::file_time_type>
  latestModificationDate(const std::vector<std::filesystem::path>& files);
  void refreshIfDatabaseChanged(std::filesystem::file_time_type newMod);
  void ensureValidSelection();
  void openTraces();
  void computeByteDiffForSelection();
  TracePtr selectedTrace() const;
  TracePtr previousTraceInSession(const TraceRecord& trace) const;

  // ---- Proxy control and live intake ---------------------------------------
  void toggleProxy();
  void startProxy();
  void stopProxy();
  QFuture<void> checkProxyHealth();
  // Never fails as a future; the result carries the failure.
  QFuture<ProxyApplyResult> applyProxyConfiguration(uint16_t port, std::map<ProviderKind, QString> rawUpstreamOverrides,
                                                    std::optional<bool> allowLAN);
  QFuture<ProxyApplyResult> setAllowLANConnections(bool value);
  // The entry of the live intake; the proxy's trace callback calls it on the main thread.
  void handleLiveTrace(TracePtr trace);

  // ---- Demo, toasts and clearing -------------------------------------------
  void loadDemoDataset();
  void showToast(const QString& message);
  void clearAllTraces();

  // ---- Queries (cached per revision and inputs) ---------------------------
  const TraceList& filteredTraces() const;
  const std::vector<ProviderStat>& providerStats() const;
  const std::vector<SessionSummary>& sessionSummaries() const;
  static TelemetryKPIs kpis(const TraceList& traces);
  // KPIs of filteredTraces(), cached alongside it.
  const TelemetryKPIs& visibleKPIs() const;
  void selectPreviousTrace();
  void selectNextTrace();
  void runShadowReplay();

  // ---- Clipboard texts, CI workflow and bundle export ---------------------
  void copyEnvCommand(ProxyEnvPreset preset);
  void copyAllEnvCommands();
  void copyFixSuggestion(const QString& text);
  QString generateGitHubActionsYAML() const;
  void copyCIWorkflowYAML();
  // Asks the save-file chooser for a location, then exports there.
  void exportRedactedBundle();
  // The export itself, without the dialog.
  void exportRedactedBundle(const QString& filePath);
  static QString proposedBundleFileName(const QDateTime& localNow);

  // ---- Formatting ----------------------------------------------------------
  static QString formatUSD(double amount, bool isSigned = false);
  static QString formatTokens(int64_t count);

  // Waits (running the event loop) until no background task of this state is
  // pending. For tests and orderly shutdown.
  bool waitForIdle(std::chrono::milliseconds timeout);

signals:
  void allTracesChanged();
  void isLoadingDatabaseChanged();
  void isWorkingChanged();
  void liveCapturedCountChanged();
  void allowLANConnectionsChanged();
  void configuredProxyPortChanged();
  void activeProxyPortChanged();
  void providerUpstreamOverridesChanged();
  void isProxyRunningChanged();
  void isProxyTransitioningChanged();
  void proxyErrorChanged();
  void proxyHealthStatusChanged();
  void showingHomeChanged();
  void selectedProviderChanged();
  void selectedSessionIDChanged();
  void searchTextChanged();
  void missesOnlyChanged();
  void selectedRootCauseChanged();
  void sortAscendingChanged();
  void selectedTraceIDChanged();
  void selectedInspectorTabChanged();
  void diffDisplayModeChanged();
  void currentByteDiffChanged();
  void isComputingDiffChanged();
  void selectedTraceDetailChanged();
  void stripDynamicTimestampsChanged();
  void sortToolsDeterministicallyChanged();
  void injectMissingBreakpointsChanged();
  void replayScopeCurrentSessionOnlyChanged();
  void ciMinHitRateChanged();
  void ciMaxWastedUSDChanged();
  void replayReportChanged();
  void isSimulatingReplayChanged();
  void showingFeedbackSheetChanged();
  void showingProxyConfigSheetChanged();
  void showingClearConfirmationChanged();
  void searchFocusTriggerChanged();
  void toastMessageChanged();
  void bannerErrorChanged();
  void lastCopiedEnvPresetChanged();
  void lastExportSummaryChanged();

private:
  template <class T, class Signal>
  bool assign(T& field, T value, Signal signal);
  // Runs `work` on `pool` and `apply(Outcome)` on the main thread while this state lives.
  template <class Work, class Apply>
  void launch(QThreadPool& pool, Work work, Apply apply);

  void setIsLoadingDatabase(bool value);
  void setIsWorking(bool value);
  void setLiveCapturedCount(int64_t value);
  void setAllowLANConnectionsField(bool value);
  void setConfiguredProxyPort(uint16_t value);
  void setActiveProxyPort(uint16_t value);
  void setProviderUpstreamOverrides(std::map<ProviderKind, QString> value);
  void setIsProxyRunning(bool value);
  void setIsProxyTransitioning(bool value);
  void setProxyError(std::optional<QString> value);
  void setProxyHealthStatus(ProxyHealthStatus value);
  void setCurrentByteDiff(std::shared_ptr<const ByteDiffPresentation> value, std::optional<UUID> traceID);
  void setIsComputingDiff(bool value);
  void setSelectedTraceDetail(TracePtr value);
  void setReplayReport(std::shared_ptr<const ShadowReplayReport> value);
  void setIsSimulatingReplay(bool value);
  void setToastMessage(std::optional<QString> value);
  void setLastCopiedEnvPreset(std::optional<ProxyEnvPreset> value);
  void setLastExportSummary(std::optional<QString> value);

  void restoreProxySettings();
  void persistProxySettings(uint16_t port, const std::map<ProviderKind, QString>& overrides, bool allowLAN);
  void scheduleWatcherTick();
  void watcherTick(uint64_t generation);
  void refreshIfDatabaseChanged(std::filesystem::file_time_type newMod, std::function<void()> done);
  QFuture<void> publishStartedServer(std::shared_ptr<ReverseProxyServer> server, uint64_t generation, bool restarted,
                                     const QString& host);
  // Live traces arrive with prompt and headers; the list keeps them light and
  // this bounded cache keeps the full records until the store can serve them.
  TracePtr cachedFullRecord(const UUID& id) const;
  void rememberFullRecord(TracePtr full);
  // The traces with the full records this state still holds in place of light ones.
  TraceList withCachedFullRecords(TraceList traces) const;
  QFuture<void> probeHealth(uint64_t generation);
  std::function<void(const TraceRecord&)> makeTraceCallback();
  std::function<void(const std::string&)> makeStoreFailureCallback();
  void invalidateQueries();
  void prewarmSearchKeys();

  TraceStoreSource stores_;
  QSettings& settings_;
  AppStateTimings timings_;
  std::shared_ptr<Pasteboard> pasteboard_;
  std::shared_ptr<SaveFileChooser> saveFileChooser_;
  // Background results check this token before they touch the state.
  std::shared_ptr<int> lifeToken_;
  std::unique_ptr<QThreadPool> workPool_;    // user-initiated work
  std::unique_ptr<QThreadPool> utilityPool_; // the watcher, at low priority

  TraceList allTraces_;
  std::unordered_set<UUID> traceIDs_; // the ids in allTraces_, for the live intake's duplicate test
  uint64_t tracesRevision_ = 0;       // bumped on every change of allTraces; queries are cached per revision
  bool isLoadingDatabase_ = false;
  bool isWorking_ = false;
  int64_t liveCapturedCount_ = 0;

  bool allowLANConnections_ = false;
  uint16_t configuredProxyPort_ = ProxyConfigValidator::defaultPort;
  uint16_t activeProxyPort_ = ProxyConfigValidator::defaultPort;
  std::map<ProviderKind, QString> providerUpstreamOverrides_;
  bool isProxyRunning_ = false;
  bool isProxyTransitioning_ = false;
  std::optional<QString> proxyError_;
  ProxyHealthStatus proxyHealthStatus_;

  bool showingHome_ = false;
  std::optional<ProviderKind> selectedProvider_;
  std::optional<std::string> selectedSessionID_;
  QString searchText_;
  bool missesOnly_ = false;
  std::optional<RootCause> selectedRootCause_;
  bool sortAscending_ = false;
  std::optional<UUID> selectedTraceID_;
  InspectorTab selectedInspectorTab_ = InspectorTab::prefixDiff;
  DiffDisplayMode diffDisplayMode_ = DiffDisplayMode::split;
  std::shared_ptr<const ByteDiffPresentation> currentByteDiff_;
  std::optional<UUID> currentByteDiffTraceID_;
  bool isComputingDiff_ = false;
  TracePtr selectedTraceDetail_;
  std::unordered_map<UUID, TracePtr> fullRecords_;
  std::vector<UUID> fullRecordOrder_;

  bool stripDynamicTimestamps_ = true;
  bool sortToolsDeterministically_ = true;
  bool injectMissingBreakpoints_ = true;
  bool replayScopeCurrentSessionOnly_ = false;
  double ciMinHitRate_ = 0.85;
  double ciMaxWastedUSD_ = 0.5;
  std::shared_ptr<const ShadowReplayReport> replayReport_;
  bool isSimulatingReplay_ = false;

  bool showingFeedbackSheet_ = false;
  bool showingProxyConfigSheet_ = false;
  bool showingClearConfirmation_ = false;
  int searchFocusTrigger_ = 0;
  std::optional<QString> toastMessage_;
  std::optional<QString> bannerError_;
  std::optional<ProxyEnvPreset> lastCopiedEnvPreset_;
  std::optional<QString> lastExportSummary_;

  // Private bookkeeping.
  bool hasInitializedLandingMode_ = false;
  std::shared_ptr<TraceStore> store_; // kept from the first successful load
  std::shared_ptr<ReverseProxyServer> proxyServer_;
  std::optional<std::filesystem::file_time_type> lastKnownFileStamp_;
  QTimer* toastTimer_ = nullptr;
  QTimer* watcherTimer_ = nullptr;
  bool watcherRunning_ = false;
  bool watcherTickInFlight_ = false;
  // Cancel-and-replace: a result publishes only while its generation is current.
  uint64_t loadGeneration_ = 0;
  uint64_t watcherGeneration_ = 0;
  uint64_t diffGeneration_ = 0;
  uint64_t replayGeneration_ = 0;
  uint64_t proxyGeneration_ = 0;
  // A replay runs single-flight: one run, plus the newest request waiting.
  bool replayInFlight_ = false;
  bool replayPending_ = false;
  int pendingTasks_ = 0;

  // Derived queries, cached per trace-list revision and inputs (AppStateInternal.h).
  struct QueryCache;
  std::unique_ptr<QueryCache> queries_;
  void startReplayRun();
};

} // namespace quillbrook
