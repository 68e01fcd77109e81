#include "settings/SettingsWindow.h"

#include "settings/SettingsView.h"
#include "widgets/FocusRing.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace quillbrook {

SettingsWindow::SettingsWindow(AppState& state, QWidget* parent) : QWidget(parent, Qt::Window), state_(state) {
  setObjectName(QStringLiteral("settingsWindow"));
  setWindowTitle(QStringLiteral("Settings"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  new FocusRing(this);
  // Escape and the platform's close-window keys (Ctrl+W) close it, as any settings window.
  // Some platforms bind only Ctrl+F4 to Close; one shortcut per key, as two would be ambiguous.
  QList<QKeySequence> closers = QKeySequence::keyBindings(QKeySequence::Close);
  closers << QKeySequence(Qt::CTRL | Qt::Key_W) << QKeySequence(Qt::Key_Escape);
  QList<QKeySequence> seen;
  for (const QKeySequence& keys : closers) {
    if (keys.isEmpty() || seen.contains(keys))
      continue;
    seen << keys;
    connect(new QShortcut(keys, this), &QShortcut::activated, this, &QWidget::close);
  }
}

void SettingsWindow::placeOnScreen() {
  QWidget* anchor = QApplication::activeWindow();
  if (anchor == this)
    anchor = nullptr;
  QScreen* screen = anchor ? anchor->screen() : QGuiApplication::primaryScreen();
  if (!screen)
    return;
  const QRect room = screen->availableGeometry();
  const QSize wanted = sizeHint().expandedTo(minimumSizeHint());
  resize(std::min(wanted.width(), room.width()), std::min(wanted.height(), room.height()));
  // Over the window it was opened from, else centred; always whole on the screen.
  QRect box(QPoint(0, 0), size());
  box.moveCenter(anchor ? anchor->frameGeometry().center() : room.center());
  box.moveLeft(std::clamp(box.left(), room.left(), std::max(room.left(), room.right() + 1 - box.width())));
  box.moveTop(std::clamp(box.top(), room.top(), std::max(room.top(), room.bottom() + 1 - box.height())));
  move(box.topLeft());
}

void SettingsWindow::present() {
  if (!isVisible()) {
    delete content_;
    content_ = new SettingsView(state_, this);
    layout()->addWidget(content_);
    placeOnScreen();
  }
  show();
  raise();
  activateWindow();
}

} // namespace quillbrook
