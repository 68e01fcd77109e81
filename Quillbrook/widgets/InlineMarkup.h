#pragma once

#include <QString>

namespace quillbrook::InlineMarkup {

// A fixed text with `code` spans as rich text: everything HTML-escaped, each
// span between back-quotes in a monospaced face without the back-quotes.
QString toRichText(const QString& text);

} // namespace quillbrook::InlineMarkup
