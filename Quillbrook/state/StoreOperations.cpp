#include "state/StoreOperations.h"

#include "store/DemoGenerator.h"
#include "store/TraceStore.h"

#include <array>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace quillbrook::StoreOperations {

namespace {
using DemoGenerator::kDemoSessionKeys;

TraceList share(std::vector<TraceRecord> records) {
  TraceList list;
  list.reserve(records.size());
  for (TraceRecord& record : records)
    list.push_back(std::make_shared<const TraceRecord>(std::move(record)));
  return list;
}

std::optional<std::filesystem::file_time_type> fileDate(const std::filesystem::path& file) {
  std::error_code error;
  const auto date = std::filesystem::last_write_time(file, error);
  if (error)
    return std::nullopt;
  return date;
}

Fingerprint fromStore(const TraceStoreFingerprint& stored) {
  Fingerprint fingerprint{stored.count, std::nullopt};
  if (stored.newestID)
    fingerprint.newestID = UUID::parse(*stored.newestID);
  return fingerprint;
}

} // namespace

Fingerprint fingerprintOf(const TraceList& ascending) {
  Fingerprint fingerprint{static_cast<int64_t>(ascending.size()), std::nullopt};
  if (!ascending.empty())
    fingerprint.newestID = ascending.back()->id;
  return fingerprint;
}

FullLoad loadAll(const TraceStoreSource& source) {
  FullLoad load;
  load.store = source.openStore();
  load.traces = share(load.store->fetchTracesWithoutPrompts(std::nullopt, true));
  load.fileStamp = fileDate(source.databaseURL);
  return load;
}

Refresh refreshIfChanged(const TraceStoreSource& source, const Fingerprint& known,
                         std::optional<Timestamp> knownNewest) {
  const std::shared_ptr<TraceStore> store = source.openStore();
  // The proxy keeps writing while this reads: a row stored between the two
  // reads below would look like a change other than appends and cost a full
  // reload of every trace, so a read that raced a write is made again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const Fingerprint current = fromStore(store->fingerprint());
    if (current == known)
      return {};
    // Live capture appends: read only the rows after the newest one listed when
    // they account for the whole difference.
    if (!knownNewest || current.count <= known.count)
      break;
    TraceList newer = share(store->fetchTracesNewerThan(*knownNewest, false));
    if (!(fromStore(store->fingerprint()) == current))
      continue;
    if (!newer.empty() && known.count + static_cast<int64_t>(newer.size()) == current.count &&
        newer.back()->id == current.newestID) {
      return {std::nullopt, std::move(newer)};
    }
    break;
  }
  return {share(store->fetchTracesWithoutPrompts(std::nullopt, true)), {}};
}

namespace {
TracePtr completed(const TracePtr& trace, TraceDetail detail) {
  auto full = std::make_shared<TraceRecord>(*trace);
  full->canonicalPrompt = std::move(detail.canonicalPrompt);
  full->sanitizedHeaders = std::move(detail.sanitizedHeaders);
  return full;
}
} // namespace

TracePtr withPrompt(const TraceStoreSource& source, const TracePtr& trace) {
  if (!trace || trace->canonicalPrompt)
    return trace;
  const std::shared_ptr<TraceStore> store = source.openStore();
  std::optional<TraceDetail> detail = store->fetchTraceDetail(trace->id);
  if (!detail)
    return trace; // not stored (the proxy's write failed): the listed record is all there is
  return completed(trace, std::move(*detail));
}

std::vector<TraceRecord> fullRecords(const TraceStoreSource& source, const TraceList& traces) {
  std::vector<TraceRecord> records;
  records.reserve(traces.size());
  bool needsStore = false;
  for (const TracePtr& trace : traces)
    needsStore = needsStore || !trace->canonicalPrompt;
  if (!needsStore) {
    for (const TracePtr& trace : traces)
      records.push_back(*trace);
    return records;
  }
  const std::shared_ptr<TraceStore> store = source.openStore();
  // Many traces: one pass over the table beats a lookup per row.
  constexpr size_t kLookupLimit = 64;
  std::unordered_map<UUID, TraceRecord> stored;
  if (traces.size() > kLookupLimit) {
    for (TraceRecord& record : store->fetchTraces(std::nullopt, true)) {
      const UUID id = record.id;
      stored.insert_or_assign(id, std::move(record));
    }
  }
  for (const TracePtr& trace : traces) {
    if (trace->canonicalPrompt) {
      records.push_back(*trace);
    } else if (traces.size() > kLookupLimit) {
      auto it = stored.find(trace->id);
      records.push_back(it != stored.end() ? it->second : *trace);
    } else if (std::optional<TraceDetail> detail = store->fetchTraceDetail(trace->id)) {
      records.push_back(*completed(trace, std::move(*detail)));
    } else {
      records.push_back(*trace);
    }
  }
  return records;
}

TraceList replaceDemoSessions(const TraceStoreSource& source, Timestamp baseTime) {
  const std::shared_ptr<TraceStore> store = source.openStore(); // runs the schema script, so the table exists
  std::vector<TraceRecord> demo = DemoGenerator::generate18TurnDemoTraces(baseTime);
  // Only the demo sessions' rows go, in the same transaction as the new set:
  // a failure leaves the previous demo and every other trace as they were.
  store->replaceSessions(std::vector<std::string>(kDemoSessionKeys.begin(), kDemoSessionKeys.end()), demo);
  return share(store->fetchTracesWithoutPrompts(std::nullopt, true));
}

void deleteAll(const TraceStoreSource& source) {
  const std::shared_ptr<TraceStore> store = source.openStore();
  store->deleteAll();
}

} // namespace quillbrook::StoreOperations
