#pragma once

// The search keys of every listed trace, folded, in list order, as one
// contiguous text: a query is one scan of that text instead of one lookup and
// one search per trace. Keys are separated by U+0001, a control character that
// is always a cluster boundary and never part of a key.

#include "analysis/TraceRecord.h"

#include <QString>
#include <QStringView>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillbrook {

using TracePtr = std::shared_ptr<const TraceRecord>;
using TraceList = std::vector<TracePtr>;

class TraceSearchIndex {
public:
  static TraceSearchIndex build(const TraceList& pool);

  size_t size() const { return starts_.empty() ? 0 : starts_.size() - 1; }
  QStringView keyAt(size_t index) const;
  // The key of `trace` goes in at `index`, as the trace went into the list.
  void insert(size_t index, const TraceRecord& trace);
  // Indices (ascending) of the traces whose key contains `query` (normalised).
  std::vector<size_t> matching(const QString& query) const;
  // Whether the key at `index` contains `query` (normalised), as containsQuery says.
  bool keyContains(size_t index, const QString& query) const;

private:
  QString text_;
  // The text a byte per UTF-16 unit, every non-ASCII unit one byte that is no
  // ASCII character: an ASCII query is found at the same places, at the speed
  // of a byte search.
  std::string bytes_;
  std::vector<qsizetype> starts_; // start of each key, then the end of the text
};

} // namespace quillbrook
