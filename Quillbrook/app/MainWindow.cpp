/*
 * Puts the workbench, its toolbar and the menus into one window, and announces its first showing
 * exactly once.
 */
#include "app/MainWindow.h"

#include "app/AppMenus.h"
#include "app/WorkbenchView.h"
#include "widgets/FocusRing.h"

#include <QMenuBar>
#include <QShowEvent>
#include <QToolBar>

namespace quillbrook {

MainWindow::MainWindow(AppState& state, QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("mainWindow"));
  setUnifiedTitleAndToolBarOnMac(true);
  workbench_ = new WorkbenchView(state, this);
  workbench_->setMinimumSize(1180, 740);
  setCentralWidget(workbench_);
  // The workbench builds this toolbar, so it has to exist first.
  addToolBar(Qt::TopToolBarArea, workbench_->toolbar());
  menus_ = new AppMenus(state, menuBar(), this);
  new FocusRing(this);
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Spontaneous events come from the window system, for instance on a restore, and do not count.
  if (shownOnce_ || event->spontaneous())
    return;
  shownOnce_ = true;
  emit firstShown();
}

} // namespace quillbrook
