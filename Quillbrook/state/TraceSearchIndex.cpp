#include "state/TraceSearchIndex.h"

#include "state/TraceQueries.h"

#include <algorithm>

namespace quillbrook {

namespace {
constexpr char16_t kSeparator = u'\u0001';

// Between two ASCII characters there is always a cluster boundary, except inside CR LF.
bool asciiBoundary(QStringView text, qsizetype i) {
  if (i <= 0 || i >= text.size())
    return true;
  const char16_t before = text[i - 1].unicode();
  const char16_t after = text[i].unicode();
  return before < 0x80 && after < 0x80 && !(before == u'\r' && after == u'\n');
}
} // namespace

TraceSearchIndex TraceSearchIndex::build(const TraceList& pool) {
  TraceSearchIndex index;
  index.starts_.reserve(pool.size() + 1);
  index.starts_.push_back(0);
  for (const TracePtr& trace : pool) {
    index.text_ += TraceQueries::searchKey(*trace);
    index.text_ += QChar(kSeparator);
    index.starts_.push_back(index.text_.size());
  }
  return index;
}

QStringView TraceSearchIndex::keyAt(size_t index) const {
  const qsizetype start = starts_[index];
  return QStringView(text_).sliced(start, starts_[index + 1] - start - 1);
}

void TraceSearchIndex::insert(size_t index, const TraceRecord& trace) {
  if (starts_.empty())
    starts_.push_back(0);
  const QString key = TraceQueries::searchKey(trace) + QChar(kSeparator);
  const qsizetype at = starts_[index];
  if (index == size())
    text_ += key;
  else
    text_.insert(at, key);
  starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(index), at);
  for (size_t i = index + 1; i < starts_.size(); ++i)
    starts_[i] += key.size();
}

std::vector<size_t> TraceSearchIndex::matching(const QString& query) const {
  std::vector<size_t> found;
  if (query.isEmpty()) {
    found.resize(size());
    for (size_t i = 0; i < found.size(); ++i)
      found[i] = i;
    return found;
  }
  const QStringView text(text_);
  const bool plain = std::all_of(query.begin(), query.end(), [](QChar c) { return c.unicode() < 0x80; });
  qsizetype from = 0;
  while (true) {
    const qsizetype at = text.indexOf(query, from);
    if (at < 0)
      break;
    const auto next = std::upper_bound(starts_.begin(), starts_.end(), at);
    const size_t key = static_cast<size_t>(next - starts_.begin()) - 1;
    // A match that runs over the separator belongs to no key; the key decides its own boundaries.
    if (at + query.size() >= *next) {
      from = at + 1;
      continue;
    }
    // An ASCII query at ASCII boundaries matches as it stands (the separators
    // are such boundaries too); anything else asks the key itself.
    if ((plain && asciiBoundary(text, at) && asciiBoundary(text, at + query.size())) ||
        TraceQueries::containsQuery(keyAt(key), query))
      found.push_back(key);
    from = *next;
  }
  return found;
}

} // namespace quillbrook
