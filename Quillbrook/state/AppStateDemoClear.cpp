// The demo dataset, toasts and clearing all traces.

#include "proxy/ReverseProxyServer.h"
#include "state/AppState.h"
#include "state/AppStateInternal.h"
#include "state/StoreOperations.h"

#include <QTimer>

namespace quillbrook {

// The store work runs on a worker with its own copy of the store source; lists, filters and flags
// change only in the callback. isWorking_ is taken before the launch and released on both
// outcomes, so a second call in between returns at once.
void AppState::loadDemoDataset() {
  if (isWorking_)
    return;
  setIsWorking(true);
  setBannerError(std::nullopt);
  const Timestamp baseTime = timestamp::now() - std::chrono::seconds(3600);
  launch(
      *workPool_, [stores = stores_, baseTime] { return StoreOperations::replaceDemoSessions(stores, baseTime); },
      [this](background::Outcome<TraceList> outcome) {
        if (!outcome.ok()) {
          setBannerError(QStringLiteral("Failed to generate demo dataset: ") + outcome.error);
          setIsWorking(false);
          return;
        }
        // The new list goes in first because demoSelection picks from allTraces_, and the diff
        // comes after the selection because it is computed for selectedTraceID_.
        setAllTraces(std::move(*outcome.value));
        setSelectedProvider(std::nullopt);
        setSelectedSessionID(std::nullopt);
        setSelectedRootCause(std::nullopt);
        setMissesOnly(false);
        setShowingHome(false);
        if (std::optional<UUID> chosen = TraceQueries::demoSelection(allTraces_))
          setSelectedTraceID(chosen);
        computeByteDiffForSelection();
        showToast(QStringLiteral("Loaded 18-turn multi-provider demo dataset (4 sessions, 7 root causes)"));
        setIsWorking(false);
      });
}

void AppState::showToast(const QString& message) {
  setToastMessage(message);
  // Restarting the one timer cancels the older toast's dismissal.
  toastTimer_->start(timings_.toastLifetime);
}

void AppState::clearAllTraces() {
  if (isWorking_)
    return;
  setIsWorking(true);
  // The worker's own shared_ptr keeps this server alive until its cache is reset, even if
  // proxyServer_ changes meanwhile.
  std::shared_ptr<ReverseProxyServer> server = proxyServer_;
  launch(
      *workPool_,
      [stores = stores_, server] {
        StoreOperations::deleteAll(stores);
        // The next request of every session is compared with the now empty store.
        if (server)
          server->resetSessionCache();
      },
      [this](background::Outcome<background::Done> outcome) {
        // On failure the listed traces, filters and report stay as they were.
        if (!outcome.ok()) {
          setBannerError(QStringLiteral("Failed to clear traces: ") + outcome.error);
          setIsWorking(false);
          return;
        }
        setAllTraces({});
        setSelectedTraceID(std::nullopt);
        setSelectedSessionID(std::nullopt);
        setSelectedProvider(std::nullopt);
        setSelectedRootCause(std::nullopt);
        setMissesOnly(false);
        setSearchText(QString());
        setCurrentByteDiff(nullptr, std::nullopt);
        // A replay still running captured the older number, say 4 against 5 now, so its callback
        // drops the report instead of filling the one cleared below.
        ++replayGeneration_;
        setReplayReport(nullptr);
        setLiveCapturedCount(0);
        setShowingHome(true);
        showToast(QStringLiteral("Cleared all traces — ready for fresh traffic"));
        setIsWorking(false);
      });
}

} // namespace quillbrook
