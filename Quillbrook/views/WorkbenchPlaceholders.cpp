#include "views/WorkbenchSlots.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace quillbrook {

QWidget* makePlaceholder(const char* title, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(title), parent);
  // Plain text stops Qt from detecting markup in a title and rendering it as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  label->setObjectName(QStringLiteral("placeholder"));
  return label;
}

QDialog* makePlaceholderSheet(const char* title, QWidget* parent) {
  auto* dialog = new QDialog(parent);
  dialog->setWindowTitle(QString::fromUtf8(title));
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(makePlaceholder(title, dialog));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
  // Close has the reject role in a button box, so a click arrives as rejected, not accepted.
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  layout->addWidget(buttons);
  return dialog;
}

} // namespace quillbrook
