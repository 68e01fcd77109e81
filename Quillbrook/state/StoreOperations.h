#pragma once

// Every trace store operation the application runs, as blocking functions for
// a worker thread. Each opens its own connection through the source.

#include "state/TraceQueries.h"
#include "state/TraceStoreSource.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace quillbrook {

class TraceStore;

namespace StoreOperations {

// What decides whether a reload publishes: the number of traces and the id of the newest.
struct Fingerprint {
  int64_t count = 0;
  std::optional<UUID> newestID;
  friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};
Fingerprint fingerprintOf(const TraceList& ascending);

struct FullLoad {
  std::shared_ptr<TraceStore> store;
  TraceList traces;                                         // ascending by timestamp
  std::optional<std::filesystem::file_time_type> fileStamp; // the database file's own date
};
// Throws the store's error when the database cannot be opened or read.
FullLoad loadAll(const TraceStoreSource& source);

struct Refresh {
  std::optional<TraceList> traces; // every trace, when the store changed otherwise than by appending
  TraceList appended;              // the store is the known list plus these newer rows, ascending
};
// Nothing when the store still has the `known` fingerprint; only the newer rows
// when rows were just appended after `knownNewest`; else every trace.
Refresh refreshIfChanged(const TraceStoreSource& source, const Fingerprint& known,
                         std::optional<Timestamp> knownNewest);

// The trace with its canonical prompt and headers, loaded by id when the listed record lacks them.
TracePtr withPrompt(const TraceStoreSource& source, const TracePtr& trace);
// Full records of `traces`, in their order (the replay and the export need prompts).
std::vector<TraceRecord> fullRecords(const TraceStoreSource& source, const TraceList& traces);

// Replaces the four demo sessions by a fresh demo set dated from `baseTime`; other traces stay.
// Gives every trace afterwards, ascending.
TraceList replaceDemoSessions(const TraceStoreSource& source, Timestamp baseTime);

// Deletes every stored trace.
void deleteAll(const TraceStoreSource& source);

} // namespace StoreOperations
} // namespace quillbrook
