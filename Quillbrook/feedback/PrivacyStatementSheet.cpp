/*
 * Builds the whole dialog in the constructor: a heading with a symbol, a dividing line, two
 * paragraphs and a button, stacked in one column. The wording comes from static functions, so it
 * can be read without creating a dialog, and one title serves both the window and the heading.
 */
#include "PrivacyStatementSheet.h"

#include "widgets/ViewPalette.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillbrook {

using namespace ViewPalette;

QString PrivacyStatementSheet::title() { return QStringLiteral("Quillbrook Privacy Guarantee"); }

QString PrivacyStatementSheet::firstStatement() {
  return QStringLiteral("Quillbrook runs a rivi-ZEVE localhost HTTP proxy (`127.0.0.1`) that forwards API calls "
                        "straight to your chosen LLM provider without installing root certificates or storing "
                        "`Authorization` / `x-api-key` headers.");
}

QString PrivacyStatementSheet::secondStatement() {
  return QStringLiteral("All SQLite WAL trace storage (`~/.quillbrook/traces.sqlite`), byte-level prefix diffing, "
                        "Shadow Replay simulation, and PII redaction run 100% locally on your Mac.");
}

PrivacyStatementSheet::PrivacyStatementSheet(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("PrivacyStatementSheet"));
  setWindowTitle(title());
  // The margins leave 412 × 252 for everything (460 and 300, less 24 on either side). The window
  // cannot grow, so longer wording has to fit in that space.
  setFixedSize(460, 300);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(14);

  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  titleRow->addWidget(symbol(QStringLiteral("lock.shield.fill"), accent(), 22));
  titleRow->addWidget(label(title(), TextStyle::title3, primary(), QFont::Bold));
  titleRow->addStretch(1);
  column->addLayout(titleRow);

  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  column->addWidget(divider);

  QLabel* first = markupLabel(firstStatement(), TextStyle::body, primary());
  first->setObjectName(QStringLiteral("firstStatement"));
  column->addWidget(first);
  QLabel* second = markupLabel(secondStatement(), TextStyle::body, secondary());
  second->setObjectName(QStringLiteral("secondStatement"));
  column->addWidget(second);
  // Takes up the spare height, which keeps the paragraphs at the top and the button at the bottom.
  column->addStretch(1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* close = new QPushButton(QStringLiteral("Close"));
  close->setObjectName(QStringLiteral("closeButton"));
  // Return presses the default button. Its click goes to reject, the same slot Escape uses, so
  // both ways of closing give the presenter the same result.
  close->setDefault(true);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(close);
  column->addLayout(buttons);
}

} // namespace quillbrook
