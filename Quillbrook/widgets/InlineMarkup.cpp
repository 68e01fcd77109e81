/*
 * Splits the text at back-quotes in one pass, escaping each piece before adding tags, so markup in
 * the input shows as text.
 */
#include "InlineMarkup.h"

namespace quillbrook::InlineMarkup {

QString toRichText(const QString& text) {
  QString out;
  bool inCode = false;
  qsizetype start = 0;
  // The loop goes one step past the end so that the piece after the last back-quote is also
  // written.
  for (qsizetype i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != u'`')
      continue;
    const QString piece = text.mid(start, i - start).toHtmlEscaped();
    if (inCode)
      out += QStringLiteral("<code>") + piece + QStringLiteral("</code>");
    else
      out += piece;
    if (i < text.size()) {
      // An unmatched back-quote stays as text.
      if (!inCode && text.indexOf(u'`', i + 1) < 0) {
        out += u'`';
      } else {
        // An opening quote gets here only if a later one exists, so a code span is always closed.
        inCode = !inCode;
      }
    }
    start = i + 1;
  }
  return out;
}

} // namespace quillbrook::InlineMarkup
