#pragma once

// The stored traces as the application holds them: the full load, the
// database watcher, the live intake from the proxy, the demo dataset and
// clearing. What other parts do when the list changes (repair the selection,
// reset the filters, leave the home screen) they hear from the signals.

#include "state/TraceStoreSource.h"
#include "support/Timestamp.h"
#include "support/UUID.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QTimer;

namespace quillbrook {

struct TraceRecord;
class ProxyController;
class StateTasks;
class TraceStore;

using TracePtr = std::shared_ptr<const TraceRecord>;
using TraceList = std::vector<TracePtr>;

class TraceLibrary final : public QObject {
  Q_OBJECT

public:
  TraceLibrary(TraceStoreSource stores, StateTasks& tasks, const ProxyController& proxy,
               std::chrono::milliseconds watcherPeriod, QObject* parent = nullptr);
  ~TraceLibrary() override;

  QString databasePath() const;
  // Every loaded trace, ascending by timestamp.
  const TraceList& allTraces() const { return allTraces_; }
  // The listed trace with this id, or null.
  TracePtr traceByID(const UUID& id) const;
  void setAllTraces(TraceList traces);
  // Bumped on every change of allTraces; derived queries are cached per revision.
  uint64_t revision() const { return revision_; }
  bool isLoadingDatabase() const { return isLoadingDatabase_; }
  bool isWorking() const { return isWorking_; }
  // Long store work (demo, clear, export) holds this flag; one at a time.
  void setIsWorking(bool value);
  int64_t liveCapturedCount() const { return liveCapturedCount_; }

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

  // The entry of the live intake; the proxy's trace callback calls it on the main thread.
  void handleLiveTrace(const TracePtr& trace);

  void loadDemoDataset();
  void clearAllTraces();

  // Live traces arrive with prompt and headers; the list keeps them light and
  // this bounded cache keeps the full records until the store can serve them.
  TracePtr cachedFullRecord(const UUID& id) const;
  // The traces with the full records still held in place of light ones.
  TraceList withCachedFullRecords(TraceList traces) const;

signals:
  void allTracesChanged();
  void isLoadingDatabaseChanged();
  void isWorkingChanged();
  void liveCapturedCountChanged();

  // One trace went into the list at `index` (live intake or a refresh); allTracesChanged follows.
  void traceInserted(size_t index);
  // The whole list was replaced (a load, a refresh that refetched, the demo, a clear).
  void tracesReplaced();
  // A load or a refresh published a changed list: the selection needs repair.
  void tracesRefreshed();
  // The first successful full load has published; `empty` chooses the landing screen.
  void firstLoadFinished(bool empty);
  // A live trace arrived (counted or already listed).
  void liveTraceArrived(const quillbrook::UUID& id);
  void demoLoaded();
  void cleared();
  void failed(const QString& message);
  void failureCleared();

private:
  void setIsLoadingDatabase(bool value);
  void setLiveCapturedCount(int64_t value);
  void insertTrace(TracePtr trace);
  void scheduleWatcherTick();
  void watcherTick(uint64_t generation);
  void refreshIfDatabaseChanged(std::filesystem::file_time_type newMod, const std::function<void()>& done);
  void rememberFullRecord(TracePtr full);

  TraceStoreSource stores_;
  StateTasks& tasks_;
  const ProxyController& proxy_;
  std::chrono::milliseconds watcherPeriod_;

  TraceList allTraces_;
  std::unordered_map<UUID, TracePtr> byID_; // every listed trace by id, as listed
  uint64_t revision_ = 0;
  bool isLoadingDatabase_ = false;
  bool isWorking_ = false;
  int64_t liveCapturedCount_ = 0;
  std::unordered_map<UUID, TracePtr> fullRecords_;
  std::vector<UUID> fullRecordOrder_;

  bool hasLoadedOnce_ = false;
  std::shared_ptr<TraceStore> store_; // kept from the first successful load
  std::optional<std::filesystem::file_time_type> lastKnownFileStamp_;
  QTimer* watcherTimer_ = nullptr;
  bool watcherRunning_ = false;
  // Cancel-and-replace: a result publishes only while its generation is current.
  uint64_t loadGeneration_ = 0;
  uint64_t watcherGeneration_ = 0;
};

} // namespace quillbrook
