// Loading the trace database, watching it for writes, the selection rule and
// the byte diff of the selected trace.

#include "state/AppState.h"
#include "state/AppStateInternal.h"
#include "state/ByteDiffBuilder.h"
#include "state/StoreOperations.h"

#include <QTimer>

#include <system_error>

namespace quillbrook {

void AppState::bootstrap(bool autoStartWatcher) {
  // The watcher starts only once the first load has finished, whatever its outcome.
  auto connection = std::make_shared<QMetaObject::Connection>();
  // This is the number reloadTracesFromDisk will take with its ++loadGeneration_: from 0 it
  // expects 1.
  const uint64_t generation = loadGeneration_ + 1;
  *connection =
      connect(this, &AppState::isLoadingDatabaseChanged, this, [this, connection, generation, autoStartWatcher] {
        // The signal also fires when loading starts; the flag is then true and the slot waits for
        // the change back to false.
        if (isLoadingDatabase_ || loadGeneration_ < generation)
          return;
        disconnect(*connection);
        if (autoStartWatcher)
          startDatabaseWatcher();
      });
  reloadTracesFromDisk();
}

// Each call takes a new number, so with loads 1 and 2 running, load 1 returns without touching the
// list, the banner or the flag, and load 2 alone ends the loading state.
void AppState::reloadTracesFromDisk() {
  const uint64_t generation = ++loadGeneration_;
  setIsLoadingDatabase(true);
  launch(
      *workPool_, [stores = stores_] { return StoreOperations::loadAll(stores); },
      [this, generation](background::Outcome<StoreOperations::FullLoad> outcome) {
        // Overlapping loads: only the newest publishes.
        if (generation != loadGeneration_)
          return;
        if (!outcome.ok()) {
          setBannerError(QStringLiteral("Failed to open trace store: ") + outcome.error);
          setIsLoadingDatabase(false);
          return;
        }
        StoreOperations::FullLoad& load = *outcome.value;
        if (!store_)
          store_ = std::move(load.store);
        lastKnownFileStamp_ = load.fileStamp;
        const bool empty = load.traces.empty();
        setAllTraces(std::move(load.traces));
        ensureValidSelection();
        // Only the first successful load chooses between home screen and workbench; a later reload
        // leaves the user where they are, and a failed load leaves the choice open.
        if (!hasInitializedLandingMode_) {
          hasInitializedLandingMode_ = true;
          setShowingHome(empty);
        }
        // Cleared last, since this signal lets bootstrap start the watcher, which needs the list
        // and stamp in place.
        setIsLoadingDatabase(false);
      });
}

// A file that cannot be read is skipped, so a missing -wal file leaves the database's own time.
// The result is empty only if no file gave a time.
std::optional<std::filesystem::file_time_type>
AppState::latestModificationDate(const std::vector<std::filesystem::path>& files) {
  std::optional<std::filesystem::file_time_type> latest;
  for (const auto& file : files) {
    std::error_code error;
    const auto date = std::filesystem::last_write_time(file, error);
    if (error)
      continue;
    if (!latest || date > *latest)
      latest = date;
  }
  return latest;
}

void AppState::startDatabaseWatcher() {
  stopDatabaseWatcher();
  watcherRunning_ = true;
  scheduleWatcherTick();
}

void AppState::stopDatabaseWatcher() {
  // Stopping the timer cannot recall a tick whose file check is already on a worker; the raised
  // number makes that tick end without refreshing or scheduling.
  ++watcherGeneration_;
  watcherRunning_ = false;
  if (watcherTimer_)
    watcherTimer_->stop();
}

void AppState::scheduleWatcherTick() {
  if (!watcherRunning_)
    return;
  watcherTimer_->start(timings_.watcherPeriod);
}

void AppState::watcherTick(uint64_t generation) {
  if (generation != watcherGeneration_)
    return;
  watcherTickInFlight_ = true;
  // In SQLite's write-ahead mode new rows go to the -wal file first, so the database file alone
  // can keep its old time after a write.
  std::filesystem::path wal = stores_.databaseURL;
  wal += "-wal";
  launch(
      *utilityPool_,
      [files = std::vector<std::filesystem::path>{stores_.databaseURL, wal}] { return latestModificationDate(files); },
      [this, generation](background::Outcome<std::optional<std::filesystem::file_time_type>> outcome) {
        // Each path of the tick has to end in this call; without it the flag stays set and no
        // further tick is scheduled.
        const auto next = [this, generation] {
          watcherTickInFlight_ = false;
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

void AppState::refreshIfDatabaseChanged(std::filesystem::file_time_type newMod) {
  refreshIfDatabaseChanged(newMod, {});
}

void AppState::refreshIfDatabaseChanged(std::filesystem::file_time_type newMod, std::function<void()> done) {
  const auto finish = [done] {
    if (done)
      done();
  };
  // The stamps are tested for equality, not order, so a file replaced by an older one also counts
  // as changed. A running load brings its own list and stamp, so nothing is fetched beside it.
  if (isLoadingDatabase_ || (lastKnownFileStamp_ && *lastKnownFileStamp_ == newMod)) {
    finish();
    return;
  }
  // The fingerprint of the list as loaded: the store answers it without reading prompts.
  StoreOperations::Fingerprint known{static_cast<int64_t>(allTraces_.size()),
                                     allTraces_.empty() ? std::nullopt : std::optional<UUID>(allTraces_.back()->id)};
  std::optional<Timestamp> knownNewest;
  if (!allTraces_.empty())
    knownNewest = allTraces_.back()->timestamp;
  launch(
      *utilityPool_,
      [stores = stores_, known, knownNewest] { return StoreOperations::refreshIfChanged(stores, known, knownNewest); },
      [this, newMod, finish](background::Outcome<StoreOperations::Refresh> outcome) {
        // A failed refresh is silent and leaves the stamp, so the next tick tries again.
        if (!outcome.ok()) {
          finish();
          return;
        }
        // Set even when no row is new, so that the next tick seeing the same time stops before
        // asking the store.
        lastKnownFileStamp_ = newMod;
        StoreOperations::Refresh& refresh = *outcome.value;
        // Same count and same last id: nothing is published.
        if (!refresh.appended.empty()) {
          // The fetched list is the current one plus these rows; live intake may have brought some already.
          bool changed = false;
          for (const TracePtr& trace : refresh.appended) {
            // insert reports false for a known id, so with rows A and B fetched and A already
            // taken in live, only B is added.
            if (!traceIDs_.insert(trace->id).second)
              continue;
            // Placed by timestamp, not at the end, because live intake may have listed newer
            // traces meanwhile; the fingerprint takes the last element as the newest.
            allTraces_.insert(TraceQueries::insertionPoint(allTraces_, trace->timestamp), trace);
            changed = true;
          }
          if (changed) {
            // The list was edited in place, so the cached queries have to be dropped here, before
            // listeners of the signal read them.
            invalidateQueries();
            emit allTracesChanged();
            ensureValidSelection();
          }
        } else if (refresh.traces) {
          // Compared with the list of now, not with known, which was taken before the worker ran
          // and may be outdated by live intake.
          const StoreOperations::Fingerprint fetched = StoreOperations::fingerprintOf(*refresh.traces);
          const StoreOperations::Fingerprint current{static_cast<int64_t>(allTraces_.size()),
                                                     allTraces_.empty() ? std::nullopt
                                                                        : std::optional<UUID>(allTraces_.back()->id)};
          if (!(fetched == current)) {
            setAllTraces(std::move(*refresh.traces));
            ensureValidSelection();
          }
        }
        finish();
      });
}

void AppState::ensureValidSelection() {
  setSelectedTraceID(TraceQueries::validSelection(allTraces_, selectedTraceID_));
}

void AppState::openTraces() {
  setShowingHome(false);
  ensureValidSelection();
  computeByteDiffForSelection();
}

TracePtr AppState::selectedTrace() const {
  if (!selectedTraceID_)
    return nullptr;
  return TraceQueries::findByID(allTraces_, *selectedTraceID_);
}

TracePtr AppState::previousTraceInSession(const TraceRecord& trace) const {
  return TraceQueries::previousInSession(allTraces_, trace);
}

namespace {
constexpr size_t kFullRecordCacheSize = 512;

struct DiffResult {
  TracePtr detail;
  std::shared_ptr<const ByteDiffPresentation> presentation;
};
} // namespace

TracePtr AppState::cachedFullRecord(const UUID& id) const {
  auto it = fullRecords_.find(id);
  return it == fullRecords_.end() ? nullptr : it->second;
}

// A record without a prompt is refused, since callers take a cached record as a complete one.
void AppState::rememberFullRecord(TracePtr full) {
  if (!full || !full->canonicalPrompt)
    return;
  // Only a new id joins the order list, so each id stands there once; a replaced record keeps its
  // old place, and eviction goes by first arrival, not by last use.
  if (fullRecords_.insert_or_assign(full->id, full).second)
    fullRecordOrder_.push_back(full->id);
  // With 513 ids, drop is 1 and the earliest leaves both the map and the order list, which have to
  // stay in step.
  if (fullRecordOrder_.size() > kFullRecordCacheSize) {
    const size_t drop = fullRecordOrder_.size() - kFullRecordCacheSize;
    for (size_t i = 0; i < drop; ++i)
      fullRecords_.erase(fullRecordOrder_[i]);
    fullRecordOrder_.erase(fullRecordOrder_.begin(), fullRecordOrder_.begin() + static_cast<std::ptrdiff_t>(drop));
  }
}

TraceList AppState::withCachedFullRecords(TraceList traces) const {
  if (fullRecords_.empty())
    return traces;
  for (TracePtr& trace : traces) {
    if (TracePtr full = cachedFullRecord(trace->id))
      trace = std::move(full);
  }
  return traces;
}

void AppState::setSelectedTraceDetail(TracePtr value) {
  const bool same = value == selectedTraceDetail_ || (value && selectedTraceDetail_ && *value == *selectedTraceDetail_);
  selectedTraceDetail_ = std::move(value);
  if (!same)
    emit selectedTraceDetailChanged();
}

void AppState::computeByteDiffForSelection() {
  // Raised even when nothing is selected, so a diff still running for the former selection cannot
  // publish over the cleared state.
  const uint64_t generation = ++diffGeneration_;
  TracePtr current = selectedTrace();
  if (!current) {
    setCurrentByteDiff(nullptr, std::nullopt);
    setSelectedTraceDetail(nullptr);
    setIsComputingDiff(false);
    return;
  }
  TracePtr previous = previousTraceInSession(*current);
  if (TracePtr full = cachedFullRecord(current->id))
    current = full;
  if (previous) {
    if (TracePtr full = cachedFullRecord(previous->id))
      previous = full;
  }
  // Details of another trace are cleared at once; those of the same trace stay until the new
  // result arrives.
  if (selectedTraceDetail_ && selectedTraceDetail_->id != current->id)
    setSelectedTraceDetail(nullptr);
  setIsComputingDiff(true);
  launch(
      *workPool_,
      [stores = stores_, current, previous] {
        // Listed records come without prompts; the diff needs both.
        DiffResult result;
        result.detail = StoreOperations::withPrompt(stores, current);
        TracePtr fullPrevious = previous ? StoreOperations::withPrompt(stores, previous) : nullptr;
        result.presentation =
            std::make_shared<const ByteDiffPresentation>(ByteDiffBuilder::build(fullPrevious.get(), *result.detail));
        return result;
      },
      [this, generation, id = current->id](background::Outcome<DiffResult> outcome) {
        // A newer selection owns the progress flag from now on.
        if (generation != diffGeneration_)
          return;
        if (outcome.ok()) {
          setSelectedTraceDetail(outcome.value->detail);
          setCurrentByteDiff(outcome.value->presentation, id);
        } else {
          // A failure clears the diff but still records the id; the detail set earlier is left
          // alone.
          setCurrentByteDiff(nullptr, id);
        }
        setIsComputingDiff(false);
      });
}

} // namespace quillbrook
