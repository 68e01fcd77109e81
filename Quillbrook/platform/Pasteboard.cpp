/*
 * Replaces the system clipboard's content with plain text, or does nothing when no clipboard
 * object is available.
 */
#include "platform/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace quillbrook {

void SystemPasteboard::setPlainText(const QString& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr)
    return;
  clipboard->clear();
  clipboard->setText(text, QClipboard::Clipboard);
}

} // namespace quillbrook
