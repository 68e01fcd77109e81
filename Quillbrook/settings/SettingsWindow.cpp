#include "settings/SettingsWindow.h"

#include "settings/SettingsView.h"
#include "widgets/FocusRing.h"

#include <QVBoxLayout>

namespace quillbrook {

SettingsWindow::SettingsWindow(AppState& state, QWidget* parent) : QWidget(parent, Qt::Window), state_(state) {
  setObjectName(QStringLiteral("settingsWindow"));
  setWindowTitle(QStringLiteral("Settings"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  new FocusRing(this);
}

void SettingsWindow::present() {
  if (!isVisible()) {
    delete content_;
    content_ = new SettingsView(state_, this);
    layout()->addWidget(content_);
  }
  show();
  raise();
  activateWindow();
}

} // namespace quillbrook
