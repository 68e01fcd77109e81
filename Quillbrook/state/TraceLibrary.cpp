// Loading the trace database, watching it for writes, the live intake, the
// demo dataset and clearing.

#include "state/TraceLibrary.h"

#include "proxy/ReverseProxyServer.h"
#include "state/ChangeNotification.h"
#include "state/GrowthRoom.h"
#include "state/ProxyController.h"
#include "state/StateTasks.h"
#include "state/StoreOperations.h"
#include "state/TraceQueries.h"

#include <QTimer>

#include <system_error>

namespace quillbrook {

namespace {
// Counted in distinct ids: once a 513th is remembered, the one first remembered longest ago is
// dropped.
constexpr size_t kFullRecordCacheSize = 512;

// Compares position by position, so the same traces in another order count as different. An entry
// both lists share passes on the pointer test alone, which spares a comparison of the whole
// records. Two nulls match, but a null against a record does not.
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

// Only the count and the last entry take part, so the list must be in its final order and its last
// entry must not be null. An empty list gives 0 and no id.
StoreOperations::Fingerprint fingerprintOfList(const TraceList& traces) {
  return {static_cast<int64_t>(traces.size()), traces.empty() ? std::nullopt : std::optional<UUID>(traces.back()->id)};
}
} // namespace

// The timer is single-shot, and the next tick is scheduled only after the previous one has
// finished its work, so a refresh slower than the period never overlaps the next. `tasks` and
// `proxy` are kept as references and must outlive this object.
TraceLibrary::TraceLibrary(TraceStoreSource stores, StateTasks& tasks, const ProxyController& proxy,
                           std::chrono::milliseconds watcherPeriod, QObject* parent)
    : QObject(parent), stores_(std::move(stores)), tasks_(tasks), proxy_(proxy), watcherPeriod_(watcherPeriod) {
  watcherTimer_ = new QTimer(this);
  watcherTimer_->setSingleShot(true);
  connect(watcherTimer_, &QTimer::timeout, this, [this] { watcherTick(watcherGeneration_); });
}

TraceLibrary::~TraceLibrary() = default;

QString TraceLibrary::databasePath() const { return QString::fromStdString(stores_.databaseURL.string()); }

// The comparison has to run before the move, which replaces the old list. An equal list is still
// stored but sends no signal and leaves the revision alone; byID_ then keeps its earlier records,
// which compare equal to the new ones.
void TraceLibrary::setAllTraces(TraceList traces) {
  const bool same = sameTraces(allTraces_, traces);
  allTraces_ = std::move(traces);
  if (same)
    return;
  // The index and the revision are brought up to date before the first signal, so a slot that
  // calls traceByID or checks revision() already sees the new list. The entries are dereferenced
  // here and must not be null.
  byID_.clear();
  byID_.reserve(withGrowthRoom(allTraces_.size()));
  for (const TracePtr& trace : allTraces_)
    byID_.emplace(trace->id, trace);
  ++revision_;
  emit tracesReplaced();
  emit allTracesChanged();
}

// The caller must have checked that the id is not listed yet. allTracesChanged is left to the
// caller, so a batch of rows sends it once instead of once per row.
void TraceLibrary::insertTrace(TracePtr trace) {
  // Inserting after equal timestamps gives the order of append + stable sort.
  const auto at = TraceQueries::insertionPoint(allTraces_, trace->timestamp);
  // Taken before the insert, which may move the vector's storage and leave `at` invalid.
  const auto index = static_cast<size_t>(at - allTraces_.begin());
  byID_.emplace(trace->id, trace);
  allTraces_.insert(at, std::move(trace));
  ++revision_;
  emit traceInserted(index);
}

void TraceLibrary::setIsLoadingDatabase(bool value) {
  assignNotifying(this, isLoadingDatabase_, value, &TraceLibrary::isLoadingDatabaseChanged);
}
void TraceLibrary::setIsWorking(bool value) {
  assignNotifying(this, isWorking_, value, &TraceLibrary::isWorkingChanged);
}
void TraceLibrary::setLiveCapturedCount(int64_t value) {
  assignNotifying(this, liveCapturedCount_, value, &TraceLibrary::liveCapturedCountChanged);
}

// ---- Loading ------------------------------------------------------------------

void TraceLibrary::bootstrap(bool autoStartWatcher) {
  // The watcher starts only once the first load has finished, whatever its outcome.
  auto connection = std::make_shared<QMetaObject::Connection>();
  // The number that reloadTracesFromDisk will take below: with loadGeneration_ at 0, this waits
  // for load 1. Connecting before the load starts means its end cannot be missed.
  const uint64_t generation = loadGeneration_ + 1;
  *connection =
      connect(this, &TraceLibrary::isLoadingDatabaseChanged, this, [this, connection, generation, autoStartWatcher] {
        // The signal also fires when loading begins, with the flag still true, and that one is
        // passed over. A later load counts as well, because it may have replaced the awaited one.
        if (isLoadingDatabase_ || loadGeneration_ < generation)
          return;
        // One use only, so later reloads do not restart the watcher. The handle sits in a shared
        // pointer because it gets its value only after the lambda has been made.
        disconnect(*connection);
        if (autoStartWatcher)
          startDatabaseWatcher();
      });
  reloadTracesFromDisk();
}

void TraceLibrary::reloadTracesFromDisk() {
  // Outdates any load still running. If load 1 is under way and load 2 starts, the result of 1
  // returns without touching the list or the loading flag, and 2 clears the flag when it ends.
  const uint64_t generation = ++loadGeneration_;
  setIsLoadingDatabase(true);
  // The work captures a copy of the store source and not `this`, so it reads no member from the
  // pool thread.
  tasks_.launch(
      tasks_.workPool(), [stores = stores_] { return StoreOperations::loadAll(stores); },
      [this, generation](background::Outcome<StoreOperations::FullLoad> outcome) {
        // Overlapping loads: only the newest publishes.
        if (generation != loadGeneration_)
          return;
        // The list, the file stamp and hasLoadedOnce_ stay as they were, so a later load that
        // succeeds still announces itself as the first.
        if (!outcome.ok()) {
          emit failed(QStringLiteral("Failed to open trace store: ") + outcome.error);
          setIsLoadingDatabase(false);
          return;
        }
        StoreOperations::FullLoad& load = *outcome.value;
        if (!store_)
          store_ = std::move(load.store);
        lastKnownFileStamp_ = load.fileStamp;
        // Read before the list is moved away on the next line.
        const bool empty = load.traces.empty();
        setAllTraces(std::move(load.traces));
        emit tracesRefreshed();
        if (!hasLoadedOnce_) {
          hasLoadedOnce_ = true;
          emit firstLoadFinished(empty);
        }
        // Cleared last, so whoever reacts to the end of loading, such as the lambda in bootstrap,
        // finds the list and the stamp in place.
        setIsLoadingDatabase(false);
      });
}

// ---- Watcher ------------------------------------------------------------------

std::optional<std::filesystem::file_time_type>
TraceLibrary::latestModificationDate(const std::vector<std::filesystem::path>& files) {
  // Stays empty when none of the files can be read, which watcherTick takes as nothing to compare.
  std::optional<std::filesystem::file_time_type> latest;
  for (const auto& file : files) {
    // With an error code a missing file is skipped; the other overload would throw.
    std::error_code error;
    const auto date = std::filesystem::last_write_time(file, error);
    if (error)
      continue;
    if (!latest || date > *latest)
      latest = date;
  }
  return latest;
}

// Stopping first gives the new run its own generation, so a tick left over from the earlier run
// cannot schedule a second chain. The first check comes one full period after the start.
void TraceLibrary::startDatabaseWatcher() {
  stopDatabaseWatcher();
  watcherRunning_ = true;
  scheduleWatcherTick();
}

// Stopping the timer covers a tick still waiting; the new generation covers one whose work is
// already on the pool and whose result will still come back.
void TraceLibrary::stopDatabaseWatcher() {
  ++watcherGeneration_;
  watcherRunning_ = false;
  if (watcherTimer_)
    watcherTimer_->stop();
}

void TraceLibrary::scheduleWatcherTick() {
  if (!watcherRunning_)
    return;
  watcherTimer_->start(watcherPeriod_);
}

void TraceLibrary::watcherTick(uint64_t generation) {
  if (generation != watcherGeneration_)
    return;
  // Paired with the release in `next`. Every path of the result handler must run `next` exactly
  // once: it balances the hold and is also the only place that schedules the following tick.
  tasks_.hold();
  std::filesystem::path wal = stores_.databaseURL;
  // Appends to the file name without a separator, as in traces.db to traces.db-wal. SQLite gives
  // this suffix to its write-ahead log, where commits can land while the date of the main file
  // stands still.
  wal += "-wal";
  tasks_.launch(
      tasks_.utilityPool(),
      [files = std::vector<std::filesystem::path>{stores_.databaseURL, wal}] { return latestModificationDate(files); },
      [this, generation](background::Outcome<std::optional<std::filesystem::file_time_type>> outcome) {
        const auto next = [this, generation] {
          tasks_.release();
          // The period is the sleep plus the refresh; a restarted watcher owns its own ticks.
          if (generation == watcherGeneration_)
            scheduleWatcherTick();
        };
        if (generation != watcherGeneration_ || !outcome.ok() || !*outcome.value) {
          next();
          return;
        }
        refreshIfDatabaseChanged(**outcome.value, next);
      });
}

void TraceLibrary::refreshIfDatabaseChanged(std::filesystem::file_time_type newMod) {
  refreshIfDatabaseChanged(newMod, {});
}

// `done` runs once on every path: when nothing needs checking, when the refresh fails and after a
// result has been applied.
void TraceLibrary::refreshIfDatabaseChanged(std::filesystem::file_time_type newMod, const std::function<void()>& done) {
  const auto finish = [done] {
    if (done)
      done();
  };
  // A running full load will set its own list and stamp. The dates are tested for equality, not
  // for being newer, so a database replaced by an older file is also noticed.
  if (isLoadingDatabase_ || (lastKnownFileStamp_ && *lastKnownFileStamp_ == newMod)) {
    finish();
    return;
  }
  // The fingerprint of the list as loaded: the store answers it without reading prompts.
  const StoreOperations::Fingerprint known = fingerprintOfList(allTraces_);
  std::optional<Timestamp> knownNewest;
  if (!allTraces_.empty())
    knownNewest = allTraces_.back()->timestamp;
  tasks_.launch(
      tasks_.utilityPool(),
      [stores = stores_, known, knownNewest] { return StoreOperations::refreshIfChanged(stores, known, knownNewest); },
      [this, newMod, finish](background::Outcome<StoreOperations::Refresh> outcome) {
        // A failed refresh is silent and leaves the stamp, so the next tick tries again.
        if (!outcome.ok()) {
          finish();
          return;
        }
        // This date was read before the refresh began, so a write that lands during the refresh
        // can still show as a different date on the next tick.
        lastKnownFileStamp_ = newMod;
        StoreOperations::Refresh& refresh = *outcome.value;
        // Same count and same last id: nothing is published.
        if (!refresh.appended.empty()) {
          // The fetched list is the current one plus these rows; live intake may have brought some already.
          bool changed = false;
          for (const TracePtr& trace : refresh.appended) {
            if (byID_.count(trace->id) > 0)
              continue;
            insertTrace(trace);
            changed = true;
          }
          if (changed) {
            emit allTracesChanged();
            emit tracesRefreshed();
          }
        } else if (refresh.traces) {
          // Compared with the list as it is now, not with `known`, because live intake may have
          // changed it while the work ran.
          if (!(StoreOperations::fingerprintOf(*refresh.traces) == fingerprintOfList(allTraces_))) {
            setAllTraces(std::move(*refresh.traces));
            emit tracesRefreshed();
          }
        }
        finish();
      });
}

// ---- Live intake ----------------------------------------------------------------

void TraceLibrary::handleLiveTrace(const TracePtr& trace) {
  if (!trace)
    return;
  if (byID_.count(trace->id) == 0) {
    // The full record is stored before the light one is listed, so a slot of traceInserted can
    // already find it through cachedFullRecord.
    rememberFullRecord(trace);
    insertTrace(TraceQueries::lightRecord(trace));
    emit allTracesChanged();
    setLiveCapturedCount(liveCapturedCount_ + 1);
  }
  emit liveTraceArrived(trace->id);
}

TracePtr TraceLibrary::traceByID(const UUID& id) const {
  auto it = byID_.find(id);
  return it == byID_.end() ? nullptr : it->second;
}

TracePtr TraceLibrary::cachedFullRecord(const UUID& id) const {
  auto it = fullRecords_.find(id);
  return it == fullRecords_.end() ? nullptr : it->second;
}

// A record without a prompt is not worth holding and is ignored.
void TraceLibrary::rememberFullRecord(TracePtr full) {
  if (!full || !full->canonicalPrompt)
    return;
  // The id joins the order only when it is new. Remembering it again replaces the record but keeps
  // its place, so records leave in order of first arrival and reading one does not prolong its
  // stay.
  if (fullRecords_.insert_or_assign(full->id, full).second)
    fullRecordOrder_.push_back(full->id);
  if (fullRecordOrder_.size() > kFullRecordCacheSize) {
    const size_t drop = fullRecordOrder_.size() - kFullRecordCacheSize;
    for (size_t i = 0; i < drop; ++i)
      fullRecords_.erase(fullRecordOrder_[i]);
    fullRecordOrder_.erase(fullRecordOrder_.begin(), fullRecordOrder_.begin() + static_cast<std::ptrdiff_t>(drop));
  }
}

// Works on its own copy of the vector, so the caller's list keeps its light records. Entries with
// no cached record stay as they are.
TraceList TraceLibrary::withCachedFullRecords(TraceList traces) const {
  if (fullRecords_.empty())
    return traces;
  for (TracePtr& trace : traces) {
    if (TracePtr full = cachedFullRecord(trace->id))
      trace = std::move(full);
  }
  return traces;
}

// ---- Demo and clearing ------------------------------------------------------------

void TraceLibrary::loadDemoDataset() {
  if (isWorking_)
    return;
  setIsWorking(true);
  emit failureCleared();
  const Timestamp baseTime = timestamp::now() - std::chrono::seconds(3600);
  tasks_.launch(
      tasks_.workPool(),
      [stores = stores_, baseTime] { return StoreOperations::replaceDemoSessions(stores, baseTime); },
      [this](background::Outcome<TraceList> outcome) {
        if (!outcome.ok()) {
          emit failed(QStringLiteral("Failed to generate demo dataset: ") + outcome.error);
          setIsWorking(false);
          return;
        }
        // The returned list becomes the whole list before demoLoaded is sent, so its slots can
        // choose from the new traces.
        setAllTraces(std::move(*outcome.value));
        emit demoLoaded();
        setIsWorking(false);
      });
}

void TraceLibrary::clearAllTraces() {
  if (isWorking_)
    return;
  setIsWorking(true);
  // The worker's copy of this pointer keeps the server alive until the work is done, even if the
  // controller lets go of it meanwhile.
  std::shared_ptr<ReverseProxyServer> server = proxy_.server();
  tasks_.launch(
      tasks_.workPool(),
      [stores = stores_, server] {
        // The rows go first: if this throws, the session cache is not reset and still matches a
        // store that was not cleared.
        StoreOperations::deleteAll(stores);
        // The next request of every session is compared with the now empty store.
        if (server)
          server->resetSessionCache();
      },
      [this](background::Outcome<background::Done> outcome) {
        if (!outcome.ok()) {
          emit failed(QStringLiteral("Failed to clear traces: ") + outcome.error);
          setIsWorking(false);
          return;
        }
        // On a list that is already empty this sends nothing, so `cleared` is the signal to rely
        // on after a clear.
        setAllTraces({});
        setLiveCapturedCount(0);
        emit cleared();
        setIsWorking(false);
      });
}

} // namespace quillbrook
