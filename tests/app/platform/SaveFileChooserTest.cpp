#include "platform/SaveFileChooser.h"

#include "AppTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace quillbrook {
namespace {

// Started from some other folder, the dialog still opens in the documents
// folder, or home where there is none.
TEST(DialogSaveFileChooser, OpensInDocumentsOrHomeNotTheStartFolder) {
  testing::ensureApplication();
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  const QString expected = !documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath();
  EXPECT_EQ(DialogSaveFileChooser::startFolder(), expected);

  QTemporaryDir elsewhere;
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
  QString shownFolder;
  // The dialog runs its own loop: look for it from there, then cancel it.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      shownFolder = dialog->directory().absolutePath();
      dialog->reject();
    }
  });
  poll.start(10);
  DialogSaveFileChooser chooser;
  const auto answer =
      chooser.chooseSaveLocation({QStringLiteral("Export"), QString(), QStringLiteral("bundle.quillbrook.json"),
                                  QStringLiteral("JSON (*.json)"), QStringLiteral("json")});
  poll.stop();
  QDir::setCurrent(before);
  EXPECT_FALSE(answer.has_value());
  EXPECT_EQ(shownFolder, QDir(expected).absolutePath());
  EXPECT_NE(shownFolder, QDir(elsewhere.path()).absolutePath());
}

} // namespace
} // namespace quillbrook
