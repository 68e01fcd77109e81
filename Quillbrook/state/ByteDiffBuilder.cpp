/*
 * Turns a trace and the previous turn into the texts and rows that show where their prompts part.
 * build() takes the stored diff result, previews the shared prefix, compares the segments index by
 * index and then cuts a window around the divergence. With both prompts and a stored offset, and
 * no cache hit, the window comes from the canonical buffers: bounded byte ranges are decoded and
 * then aligned at the nearest run of characters they share. Otherwise the stored snippets are
 * compared from both ends. Offsets count bytes up to the decoding and grapheme clusters after it,
 * so the two must not be mixed.
 */
#include "state/ByteDiffBuilder.h"

#include "support/Text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <memory>
#include <unordered_map>

namespace quillbrook::ByteDiffBuilder {
namespace {

// The limits named Bytes apply to the raw buffers, those named Characters to grapheme clusters of
// decoded text.
constexpr int64_t kContextBytes = 96;
constexpr int64_t kTailBytes = 360;
constexpr size_t kResyncKeyCharacters = 8;
// Both search spans include the key itself, so a run may start at 0 to 240 in the after text and
// at 0 to 220 in the before text.
constexpr size_t kResyncAfterCharacters = 248;
constexpr size_t kResyncBeforeCharacters = 228;
constexpr size_t kSuffixCharacters = 160;
// Well above two edges of 320, so a shortened preview leaves out at least 261 bytes and the notice
// is worth its space.
constexpr int64_t kWholePreviewBytes = 900;
constexpr int64_t kPreviewEdgeBytes = 320;
constexpr int64_t kSegmentPreviewSource = 140;
constexpr size_t kSegmentPreviewCharacters = 110;

constexpr std::string_view kEllipsis = "\u2026";

// UTF-8 continuation bytes have the form 10xxxxxx. In C3 A9, the letter é, A9 is one and C3 is
// not, so a cut may fall before C3 but not before A9.
bool isContinuation(char byte) noexcept { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Such text needs no ICU: each byte is a character of its own and already in normal form.
bool isPlainAscii(std::string_view text) noexcept {
  // CR is excluded: CR LF is a single character.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; });
}

std::string decimal(int64_t value) {
  // An int64_t needs at most 20 characters with its sign, so the conversion cannot run out of
  // room. to_chars writes no terminator, hence the end pointer below.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

icu::BreakIterator* characterBreaks() {
  // Setting a text changes the iterator, so each thread has its own, created on first use and then
  // reused. If creation fails, the null result stays for the life of the thread and
  // splitBoundaries() falls back.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> created(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
      created.reset();
    return created;
  }();
  return iterator.get();
}

// A text split into user-perceived characters (extended grapheme clusters),
// each with a key that is equal for canonically equivalent characters.
class CharacterText {
public:
  // Only a view is kept, so the caller's text must outlive this object. The boundaries come first
  // because size() and slice() depend on them.
  explicit CharacterText(std::string_view text) : text_(text) {
    splitBoundaries();
    keys_.reserve(size());
    for (size_t i = 0; i < size(); ++i)
      keys_.push_back(makeKey(slice(i, i + 1)));
  }
  // Keys are views into the text or into normalized_; a copy's keys would still point into the
  // original's strings.
  CharacterText(const CharacterText&) = delete;
  CharacterText& operator=(const CharacterText&) = delete;

  // bounds_ holds the start of each character plus the end of the text, so an empty text has the
  // single entry 0 and size 0.
  size_t size() const noexcept { return bounds_.size() - 1; }
  std::string_view key(size_t i) const noexcept { return keys_[i]; }

  // Characters [from, to), clamped to the text.
  std::string_view slice(size_t from, size_t to) const noexcept {
    to = std::min(to, size());
    // Clamped after `to`, so a start beyond the end gives an empty view instead of throwing.
    from = std::min(from, to);
    return text_.substr(bounds_[from], bounds_[to] - bounds_[from]);
  }

  // The result counts characters from the two starting points; it is not a position in either
  // text.
  friend size_t commonPrefix(const CharacterText& a, size_t aFrom, const CharacterText& b, size_t bFrom) {
    size_t n = 0;
    while (aFrom + n < a.size() && bFrom + n < b.size() && a.key(aFrom + n) == b.key(bFrom + n))
      ++n;
    return n;
  }

private:
  void splitBoundaries() {
    bounds_.push_back(0);
    if (text_.empty())
      return;
    if (isPlainAscii(text_)) {
      for (size_t i = 1; i <= text_.size(); ++i)
        bounds_.push_back(i);
      return;
    }
    icu::BreakIterator* breaks = characterBreaks();
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, text_.data(), static_cast<int64_t>(text_.size()), &status);
    if (breaks && U_SUCCESS(status))
      breaks->setText(&ut, status);
    // Over a UTF-8 UText the iterator reports byte offsets, which fit text_ directly. next() gives
    // the end of each character; the leading 0 is already stored.
    if (breaks && U_SUCCESS(status)) {
      for (int32_t at = breaks->next(); at != icu::BreakIterator::DONE; at = breaks->next())
        bounds_.push_back(static_cast<size_t>(at));
    }
    utext_close(&ut);
    // Complete bounds end at the text's size. Anything else means that ICU did not get through the
    // text, and partial bounds are thrown away.
    if (bounds_.back() != text_.size()) {
      // ICU unavailable: fall back to one character per lead byte.
      bounds_.assign(1, 0);
      for (size_t i = 1; i < text_.size(); ++i)
        if (!isContinuation(text_[i]))
          bounds_.push_back(i);
      bounds_.push_back(text_.size());
    }
  }

  // The letter é as one code point and as e plus a combining accent both get the key C3 A9 and so
  // compare equal, while slice() still returns each text's own bytes.
  std::string_view makeKey(std::string_view character) {
    if (isPlainAscii(character))
      return character;
    const icu::Normalizer2* nfc = nullptr;
    UErrorCode status = U_ZERO_ERROR;
    nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(character.data(), static_cast<int32_t>(character.size())));
    // Adding to the end of a deque leaves its elements in place. A vector would move them when it
    // grows, and views of short strings stored inside the string object would dangle.
    std::string& key = normalized_.emplace_back();
    if (nfc && U_SUCCESS(status)) {
      icu::UnicodeString composed = nfc->normalize(source, status);
      if (U_SUCCESS(status)) {
        composed.toUTF8String(key);
        return key;
      }
    }
    // Without normalization the character's own spelling is the key, so equivalent spellings then
    // count as different.
    source.toUTF8String(key);
    return key;
  }

  std::string_view text_;
  std::vector<size_t> bounds_;
  std::vector<std::string_view> keys_;
  std::deque<std::string> normalized_; // stable storage behind non-ASCII keys
};

// Strips the common start and the common end; what is left in the middle is the difference. For
// "abcXef" and "abcYYef" the prefix is 3 and the suffix 2 characters, leaving "X" and "YY".
detail::AlignedWindow stringDivergence(const CharacterText& b, const CharacterText& a) {
  detail::AlignedWindow w;
  if (b.size() == 0 && a.size() == 0)
    return w;
  const size_t i = commonPrefix(b, 0, a, 0);
  // Keeps the suffix from overlapping the prefix. For "aa" and "aaa" the prefix takes 2, the limit
  // is 0, and the extra "a" is left as the difference.
  const size_t limit = std::min(b.size(), a.size()) - i;
  size_t s = 0;
  while (s < limit && b.key(b.size() - 1 - s) == a.key(a.size() - 1 - s))
    ++s;
  w.prefixContext = b.slice(0, i);
  w.beforeDiff = b.slice(i, b.size() - s);
  w.afterDiff = a.slice(i, a.size() - s);
  // The suffixes match by key but may differ in bytes, so each side keeps its own text.
  w.beforeSuffix = b.slice(b.size() - s, b.size());
  w.afterSuffix = a.slice(a.size() - s, a.size());
  return w;
}

// Key of the run of kResyncKeyCharacters characters starting at `from`;
// each character key is length-prefixed so that runs cannot alias.
std::string windowKey(const CharacterText& text, size_t from) {
  // The caller must make sure that eight characters exist from `from` on, as key() does not check
  // its index.
  std::string key;
  for (size_t i = from; i < from + kResyncKeyCharacters; ++i) {
    std::string_view character = text.key(i);
    // The length counts bytes: "a" adds "1:a" and the two-byte é adds "2:é".
    key += decimal(static_cast<int64_t>(character.size()));
    key += ':';
    key += character;
  }
  return key;
}

} // namespace

namespace detail {

AlignedWindow computeStringDivergence(std::string_view before, std::string_view after) {
  if (before.empty() && after.empty())
    return {};
  CharacterText b(before);
  CharacterText a(after);
  return stringDivergence(b, a);
}

// Finds where the texts come together again after their common prefix: the shared run of eight
// characters that skips the fewest characters on both sides together. For "abcdefgh12" and
// "XYabcdefgh12" the run "abcdefgh" is found at 0 and 2, so the before side has no difference and
// the after side has "XY".
AlignedWindow resyncAndDiffTails(std::string_view before, std::string_view after) {
  CharacterText b(before);
  CharacterText a(after);
  const size_t p = commonPrefix(b, 0, a, 0);
  const size_t restB = b.size() - p;
  const size_t restA = a.size() - p;
  // Also keeps the unsigned subtractions below from wrapping around.
  if (restB < kResyncKeyCharacters || restA < kResyncKeyCharacters)
    return stringDivergence(b, a);

  std::unordered_map<std::string, size_t> index;
  const size_t lastJ = std::min(restA, kResyncAfterCharacters) - kResyncKeyCharacters;
  index.reserve(lastJ + 1);
  // A run that repeats keeps its smallest position, which gives the smallest sum for any k.
  for (size_t j = 0; j <= lastJ; ++j)
    index.emplace(windowKey(a, p + j), j); // first position wins

  std::optional<std::pair<size_t, size_t>> best;
  const size_t lastK = std::min(restB, kResyncBeforeCharacters) - kResyncKeyCharacters;
  for (size_t k = 0; k <= lastK; ++k) {
    if (best && k >= best->first + best->second)
      break; // no later k can give a smaller sum
    auto hit = index.find(windowKey(b, p + k));
    if (hit == index.end())
      continue;
    // On equal sums the earlier k stays: 1 + 4 is not replaced by 3 + 2.
    if (!best || k + hit->second < best->first + best->second)
      best.emplace(k, hit->second);
  }
  if (!best)
    return stringDivergence(b, a);

  const auto [k, j] = *best;
  AlignedWindow w;
  w.prefixContext = b.slice(0, p);
  w.beforeDiff = b.slice(p, p + k);
  // Only the eight characters at the meeting point are known to match; the rest of the two
  // suffixes is not compared and may differ.
  w.beforeSuffix = b.slice(p + k, p + k + kSuffixCharacters);
  w.afterDiff = a.slice(p, p + j);
  w.afterSuffix = a.slice(p + j, p + j + kSuffixCharacters);
  return w;
}

// Cuts up to 96 bytes before and 360 bytes after the offset, so the cost does not grow with the
// prompts. An offset beyond the shorter buffer is pulled back to its end, a negative one becomes
// 0.
AlignedWindow computeAlignedWindow(std::string_view prevBytes, std::string_view currBytes, int64_t divergentOffset) {
  const int64_t prevLength = static_cast<int64_t>(prevBytes.size());
  const int64_t currLength = static_cast<int64_t>(currBytes.size());
  const int64_t clamped = std::min({divergentOffset, prevLength, currLength});
  const int64_t end = std::max<int64_t>(clamped, 0);

  // An offset of 500 gives a start of 404. If that falls inside a character, the loop moves on to
  // the next one, so the context gets slightly shorter instead of opening with a broken character.
  int64_t start = clamped < kContextBytes ? 0 : end - kContextBytes;
  while (start < end && isContinuation(currBytes[static_cast<size_t>(start)]))
    ++start;

  // Steps back to the start of a character, but never before `end`. A cut at the buffer's length
  // needs no step and must not be read, as it lies one past the last byte.
  auto tailEnd = [end](std::string_view bytes) {
    const int64_t length = static_cast<int64_t>(bytes.size());
    int64_t cut = std::min(end + kTailBytes, length);
    if (cut > end)
      while (cut > end && cut < length && isContinuation(bytes[static_cast<size_t>(cut)]))
        --cut;
    return cut;
  };
  const int64_t prevEnd = tailEnd(prevBytes);
  const int64_t currEnd = tailEnd(currBytes);

  auto bytesBetween = [](std::string_view bytes, int64_t from, int64_t to) {
    return bytes.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
  };
  std::string context = start > 0 ? std::string(kEllipsis) : std::string();
  context += decodeSafe(bytesBetween(currBytes, start, end));
  const std::string prevTail = decodeSafe(bytesBetween(prevBytes, end, prevEnd));
  const std::string currTail = decodeSafe(bytesBetween(currBytes, end, currEnd));

  AlignedWindow w = resyncAndDiffTails(prevTail, currTail);
  // The decoded tails can still begin alike, for instance when the buffers differ only in a
  // carriage return that decodeSafe() removes. That shared start belongs after the context.
  w.prefixContext = context + w.prefixContext;
  // Shows that the buffer goes on beyond the bytes taken for the window.
  if (prevEnd < prevLength)
    w.beforeSuffix += kEllipsis;
  if (currEnd < currLength)
    w.afterSuffix += kEllipsis;
  return w;
}

// A NUL becomes a space and carriage returns vanish, so CR LF and LF line ends look the same in
// the result.
std::string decodeSafe(std::string_view bytes) {
  std::string decoded = text::decodeUTF8Replacing(bytes);
  std::replace(decoded.begin(), decoded.end(), '\0', ' ');
  decoded.erase(std::remove(decoded.begin(), decoded.end(), '\r'), decoded.end());
  return decoded;
}

// A count beyond the buffer is cut to its size, and zero or less gives an empty preview.
std::string formatPrefixPreview(std::string_view bytes, int64_t sharedBytes) {
  const int64_t n = std::min(sharedBytes, static_cast<int64_t>(bytes.size()));
  if (n < 1)
    return {};
  if (n <= kWholePreviewBytes)
    return decodeSafe(bytes.substr(0, static_cast<size_t>(n)));

  // The head end moves back and the tail start moves forward, so a character on either cut falls
  // wholly into the omitted part. With n = 1000 the head ends at 320, the tail starts at 680, and
  // 360 bytes are reported as omitted.
  int64_t head = kPreviewEdgeBytes;
  while (head > 0 && isContinuation(bytes[static_cast<size_t>(head)]))
    --head;
  int64_t tail = std::max(head, n - kPreviewEdgeBytes);
  while (tail < n && isContinuation(bytes[static_cast<size_t>(tail)]))
    ++tail;

  std::string preview = decodeSafe(bytes.substr(0, static_cast<size_t>(head)));
  preview += "\n\n  \u22EF [";
  preview += decimal(std::max<int64_t>(tail - head, 0));
  preview += " identical prefix bytes omitted] \u22EF\n\n";
  preview += decodeSafe(bytes.substr(static_cast<size_t>(tail), static_cast<size_t>(n - tail)));
  return preview;
}

std::string segmentPreview(const JSONValue& value) {
  std::string flat = value.plainTextPreview(kSegmentPreviewSource);
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  std::string preview(text::trimWhitespaceAndNewlines(flat));
  // Views `preview`, so that string must stay unchanged while the characters are in use.
  CharacterText characters(preview);
  if (characters.size() <= kSegmentPreviewCharacters)
    return preview;
  std::string cut(characters.slice(0, kSegmentPreviewCharacters));
  // Comes on top of the 110 characters, so a shortened preview has 111.
  cut += kEllipsis;
  return cut;
}

// Segments are paired by index, not by path. Without a divergent path, A B C followed by A X C D
// gives matched, diverged, matched and added.
std::vector<SegmentComparisonItem> buildSegmentComparisons(const CanonicalPrompt* previous,
                                                           const CanonicalPrompt* current,
                                                           const std::optional<std::string>& divergentPath,
                                                           RootCause rootCause) {
  std::vector<SegmentComparisonItem> rows;
  // Without a current prompt there are no rows at all, not even removed ones.
  if (!current)
    return rows;

  auto makeRow = [](std::string id, const CanonicalSegment& segment, SegmentDiffStatus status) {
    SegmentComparisonItem row;
    row.id = std::move(id);
    row.jsonPath = segment.jsonPath;
    row.role = segment.role;
    row.subRole = segment.subRole;
    row.estimatedTokens = segment.estimatedTokens;
    row.hasCacheControl = segment.hasCacheControl;
    row.cacheTTL = segment.cacheTTL;
    row.status = status;
    row.previewText = segmentPreview(segment.value);
    return row;
  };

  const auto& currentSegments = current->segments;
  const size_t previousCount = previous ? previous->segments.size() : 0;
  rows.reserve(currentSegments.size() +
               (previousCount > currentSegments.size() ? previousCount - currentSegments.size() : 0));

  bool divergenceSeen = false;
  for (size_t i = 0; i < currentSegments.size(); ++i) {
    const CanonicalSegment& segment = currentSegments[i];
    // Stays for segments beyond the previous turn's count and, without a previous prompt, for all
    // but the case below.
    SegmentDiffStatus status = SegmentDiffStatus::added;
    if (!previous) {
      if (segment.role == SegmentRole::system && rootCause == RootCause::missingCacheBreakpoint)
        status = SegmentDiffStatus::diverged;
    } else if (i < previousCount) {
      const CanonicalSegment& earlier = previous->segments[i];
      if (!divergenceSeen) {
        // Up to the first difference a changed role counts as well as a changed value; after it
        // only the value is compared.
        const bool differs = earlier.role != segment.role || !(earlier.value == segment.value);
        status = differs ? SegmentDiffStatus::diverged : SegmentDiffStatus::matched;
        divergenceSeen = differs;
      } else if (divergentPath && std::string_view(*divergentPath).starts_with(segment.jsonPath)) {
        // A segment whose path begins the stored divergent path is marked even if its value is
        // equal.
        status = SegmentDiffStatus::diverged;
      } else {
        status = earlier.value == segment.value ? SegmentDiffStatus::matched : SegmentDiffStatus::diverged;
      }
    }
    // The index keeps ids distinct when two segments share a path, and "removed:" keeps the rows
    // added below apart from these.
    rows.push_back(makeRow(decimal(static_cast<int64_t>(i)) + ":" + segment.jsonPath, segment, status));
  }
  // Only the previous turn's surplus at the end counts as removed; a segment dropped from the
  // middle shows up as differences at the following indexes.
  for (size_t i = currentSegments.size(); i < previousCount; ++i) {
    const CanonicalSegment& segment = previous->segments[i];
    rows.push_back(makeRow("removed:" + decimal(static_cast<int64_t>(i)) + ":" + segment.jsonPath, segment,
                           SegmentDiffStatus::removed));
  }
  return rows;
}

} // namespace detail

namespace {

// Gives a plain pointer into the record, or null for an empty handle; it is valid only as long as
// the record keeps its prompt.
template <class PromptHandle>
const CanonicalPrompt* promptOf(const PromptHandle& handle) {
  return handle ? &*handle : nullptr;
}

} // namespace

ByteDiffPresentation build(const TraceRecord* previous, const TraceRecord& current) {
  const CanonicalPrompt* prevPrompt = previous ? promptOf(previous->canonicalPrompt) : nullptr;
  const CanonicalPrompt* currPrompt = promptOf(current.canonicalPrompt);
  const PrefixDiffResult& d = current.diff;

  ByteDiffPresentation out;
  out.hasPreviousTurn = previous != nullptr;
  if (previous) {
    out.previousTurnTimestamp = previous->timestamp;
    out.previousTurnModel = previous->model;
  }
  out.sharedPrefixBytes = d.sharedPrefixBytes;
  auto bufferLength = [](const CanonicalPrompt* prompt) {
    return prompt ? static_cast<int64_t>(prompt->canonicalBytes.size()) : int64_t{0};
  };
  // A stored count wins if it is positive; otherwise the buffer's size is used, or 0 without a
  // prompt.
  out.previousBytesCount = d.previousBytesCount >= 1 ? d.previousBytesCount : bufferLength(prevPrompt);
  out.currentBytesCount = d.currentBytesCount >= 1 ? d.currentBytesCount : bufferLength(currPrompt);
  out.firstDivergentByteOffset = d.firstDivergentByteOffset;
  out.divergentJsonPath = d.divergentJsonPath;

  // Either buffer can supply the shared prefix, so the previous one is used when the current trace
  // has no prompt.
  if (d.sharedPrefixBytes >= 1) {
    if (currPrompt)
      out.stablePrefixPreview = detail::formatPrefixPreview(currPrompt->canonicalBytes, d.sharedPrefixBytes);
    else if (prevPrompt)
      out.stablePrefixPreview = detail::formatPrefixPreview(prevPrompt->canonicalBytes, d.sharedPrefixBytes);
  }

  out.segmentComparisons = detail::buildSegmentComparisons(prevPrompt, currPrompt, d.divergentJsonPath, d.rootCause);

  detail::AlignedWindow window;
  // The buffers are used only if both exist, an offset was stored and the turn was not a cache
  // hit. In all other cases the stored snippets are compared, with a missing one taken as empty.
  if (prevPrompt && currPrompt && d.firstDivergentByteOffset && d.rootCause != RootCause::cacheHit) {
    window = detail::computeAlignedWindow(prevPrompt->canonicalBytes, currPrompt->canonicalBytes,
                                          *d.firstDivergentByteOffset);
    // Replaces the stored counts, so that the sizes shown are those of the buffers the window was
    // cut from.
    out.previousBytesCount = bufferLength(prevPrompt);
    out.currentBytesCount = bufferLength(currPrompt);
  } else {
    window = detail::computeStringDivergence(d.beforeSnippet.value_or(std::string()),
                                             d.afterSnippet.value_or(std::string()));
  }
  out.contextBeforeDivergence = std::move(window.prefixContext);
  out.previousDivergentToken = std::move(window.beforeDiff);
  out.previousTrailingContext = std::move(window.beforeSuffix);
  out.currentDivergentToken = std::move(window.afterDiff);
  out.currentTrailingContext = std::move(window.afterSuffix);
  return out;
}

} // namespace quillbrook::ByteDiffBuilder
