/*
 * Keeps the traces' search keys in one text, each followed by a separator, and finds a query in it
 * with a single scan. bytes_ mirrors text_ position by position, so a hit in the byte search is
 * also a place in the text, and starts_ maps that place back to a trace. ASCII queries take the
 * byte search; others search the text itself, and containsQuery() decides where the quick boundary
 * test does not. build() and insert() must keep all three members in step.
 */
#include "state/TraceSearchIndex.h"

#include "state/GrowthRoom.h"
#include "state/TraceQueries.h"

#include <algorithm>

namespace quillbrook {

namespace {
constexpr char16_t kSeparator = u'\u0001';

// Between two ASCII characters there is always a cluster boundary, except inside CR LF.
bool asciiBoundary(QStringView text, qsizetype i) {
  // Either end of the text counts as a boundary, which also spares the reads below from going out
  // of range.
  if (i <= 0 || i >= text.size())
    return true;
  const char16_t before = text[i - 1].unicode();
  const char16_t after = text[i].unicode();
  return before < 0x80 && after < 0x80 && !(before == u'\r' && after == u'\n');
}
std::string asBytes(QStringView text) {
  // One byte per UTF-16 unit, preset to a non-ASCII value: "é" as one unit becomes one such byte
  // and a surrogate pair two, so offsets stay equal to those in the text.
  std::string bytes(static_cast<size_t>(text.size()), '\x80');
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i].unicode();
    if (unit < 0x80)
      bytes[static_cast<size_t>(i)] = static_cast<char>(unit);
  }
  return bytes;
}

bool isPlain(const QString& query) {
  return std::all_of(query.begin(), query.end(), [](QChar c) { return c.unicode() < 0x80; });
}
} // namespace

TraceSearchIndex TraceSearchIndex::build(const TraceList& pool) {
  TraceSearchIndex index;
  // One entry more than there are keys: "ab" and "c" give the starts 0, 3, 5, the last being the
  // end of the text.
  index.starts_.reserve(withGrowthRoom(pool.size() + 1));
  index.starts_.push_back(0);
  for (const TracePtr& trace : pool) {
    index.text_ += TraceQueries::searchKey(*trace);
    index.text_ += QChar(kSeparator);
    index.starts_.push_back(index.text_.size());
  }
  index.bytes_ = asBytes(index.text_);
  const auto room = static_cast<qsizetype>(withGrowthRoom(static_cast<size_t>(index.text_.size())));
  index.text_.reserve(room);
  index.bytes_.reserve(static_cast<size_t>(room));
  return index;
}

// Needs index < size(). The 1 taken off is the separator: with starts 0 and 3 the key has 2 units.
QStringView TraceSearchIndex::keyAt(size_t index) const {
  const qsizetype start = starts_[index];
  return QStringView(text_).sliced(start, starts_[index + 1] - start - 1);
}

void TraceSearchIndex::insert(size_t index, const TraceRecord& trace) {
  // A default-constructed index has no entries yet, and starts_[index] needs the closing one.
  if (starts_.empty())
    starts_.push_back(0);
  const QString key = TraceQueries::searchKey(trace) + QChar(kSeparator);
  const qsizetype at = starts_[index];
  if (index == size()) {
    text_ += key;
    bytes_ += asBytes(key);
  } else {
    text_.insert(at, key);
    bytes_.insert(static_cast<size_t>(at), asBytes(key));
  }
  // The new key takes over the old start, and all later ones shift by its length with separator.
  // Adding "xyz" at 1 to 0, 3, 5 gives 0, 3, 3, 5 and then 0, 3, 7, 9.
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
  const bool plain = isPlain(query);
  const std::string needle = plain ? query.toStdString() : std::string();
  const std::string_view bytes(bytes_);
  qsizetype from = 0;
  while (true) {
    qsizetype at = -1;
    if (plain) {
      const size_t hit = bytes.find(needle, static_cast<size_t>(from));
      at = hit == std::string_view::npos ? -1 : static_cast<qsizetype>(hit);
    } else {
      at = text.indexOf(query, from);
    }
    if (at < 0)
      break;
    // The key is the one before the first start beyond the hit: with 0, 3, 5 a hit at 3 finds 5
    // and so key 1. The closing entry lies beyond any hit, so next can be dereferenced.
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
    // Going on at the next key lists a trace once at most and keeps the result ascending.
    from = *next;
  }
  return found;
}

bool TraceSearchIndex::keyContains(size_t index, const QString& query) const {
  if (query.isEmpty() || !isPlain(query))
    return TraceQueries::containsQuery(keyAt(index), query);
  const qsizetype start = starts_[index];
  const qsizetype end = starts_[index + 1] - 1;
  const std::string needle = query.toStdString();
  const std::string_view key =
      std::string_view(bytes_).substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
  const size_t found = key.find(needle);
  if (found == std::string_view::npos)
    return false;
  const QStringView text(text_);
  // Turned back into a place in the whole text, where the separators around the key serve as ASCII
  // neighbours.
  const qsizetype at = start + static_cast<qsizetype>(found);
  // The first match at ASCII boundaries answers; anything else asks the key itself.
  if (asciiBoundary(text, at) && asciiBoundary(text, at + query.size()))
    return true;
  return TraceQueries::containsQuery(keyAt(index), query);
}

} // namespace quillbrook
