#include "FeedbackText.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

namespace quillbrook::FeedbackText {

QString trimmed(const QString& text) {
  // QChar::isSpace is the White_Space property: Zs, Zl, Zp, U+0009-U+000D and U+0085.
  return text.trimmed();
}

qsizetype characterCount(const QString& text) {
  if (text.isEmpty())
    return 0;
  // ICU follows the current extended grapheme cluster rules (ZWJ emoji, flags).
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it)
    return text.size();
  const icu::UnicodeString ustr(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
  it->setText(ustr);
  qsizetype count = 0;
  for (int32_t pos = it->next(); pos != icu::BreakIterator::DONE; pos = it->next())
    ++count;
  return count;
}

} // namespace quillbrook::FeedbackText
