/*
 * Shows formatted runs as literal text in a box that is as tall as its wrapped content. New runs
 * and each resize both end in fitHeight(), which wraps the document at the viewport width and
 * fixes the widget's height to the result. The size hints read the same document height, so
 * layouts and the fixed height agree on it.
 */
#include "inspector/StyledTextBox.h"

#include "widgets/BrowserStyle.h"

#include <QFontDatabase>
#include <QTextCursor>
#include <QTextDocument>

namespace quillbrook {

StyledTextBox::StyledTextBox(QWidget* parent) : QTextEdit(parent) {
  setReadOnly(true);
  setAcceptRichText(false);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  viewport()->setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
  document()->setDocumentMargin(0);
}

void StyledTextBox::setRuns(const StyledText& runs, qreal pointSize) {
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSizeF(pointSize);
  clear();
  QTextCursor cursor(document());
  for (const StyledRun& run : runs) {
    QTextCharFormat format;
    QFont font = mono;
    font.setBold(run.bold);
    format.setFont(font);
    if (run.background)
      format.setBackground(BrowserStyle::color(*run.background));
    // Set for each run, so text without its own foreground gets the primary ink.
    format.setForeground(run.foreground ? BrowserStyle::color(*run.foreground) : BrowserStyle::color(Ink::primary));
    cursor.insertText(run.text, format); // plain text: nothing in it is markup
  }
  fitHeight();
}

QSize StyledTextBox::sizeHint() const { return {QTextEdit::sizeHint().width(), minimumSizeHint().height()}; }

QSize StyledTextBox::minimumSizeHint() const {
  const int h = static_cast<int>(document()->size().height()) + 2;
  // An empty document still reserves one line of the widget's font.
  return {40, std::max(h, fontMetrics().height())};
}

void StyledTextBox::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  fitHeight();
}

void StyledTextBox::fitHeight() {
  // The wrap width must be set before the height is read; 300 serves while the viewport has no
  // width.
  document()->setTextWidth(viewport()->width() > 0 ? viewport()->width() : 300);
  const int h = static_cast<int>(document()->size().height()) + 2;
  // Changing the height triggers another resizeEvent(), which comes back here; the comparison ends
  // that loop.
  if (height() != h)
    setFixedHeight(h);
}

} // namespace quillbrook
