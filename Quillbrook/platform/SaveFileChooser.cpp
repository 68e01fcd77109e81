/*
 * Runs a modal save dialog set up from the request and returns the chosen path. Cancelling and
 * accepting without a path both give an empty optional.
 */
#include "platform/SaveFileChooser.h"

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QStandardPaths>

namespace quillbrook {

QString DialogSaveFileChooser::startFolder() {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // The documents path may be reported without existing on disk, hence the second test.
  return !documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath();
}

std::optional<QString> DialogSaveFileChooser::chooseSaveLocation(const SaveFileRequest& request) {
  // The non-native dialog is the one that can carry the explanatory message.
  QFileDialog dialog(parent_, request.title);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setNameFilter(request.nameFilter);
  dialog.setDefaultSuffix(request.defaultSuffix);
  dialog.setDirectory(startFolder());
  dialog.selectFile(request.proposedFileName);
  if (!request.message.isEmpty()) {
    // Relies on Qt's own dialog using a grid layout; with another layout the message is left out
    // and the dialog still works.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
      auto* label = new QLabel(request.message, &dialog);
      label->setTextFormat(Qt::PlainText);
      label->setWordWrap(true);
      // Adds a new last row across all columns, below the dialog's own controls.
      grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    }
  }
  if (dialog.exec() != QDialog::Accepted)
    return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty() || files.first().isEmpty())
    return std::nullopt;
  return files.first();
}

} // namespace quillbrook
