#pragma once

#include <QMainWindow>

namespace quillbrook {

class AppMenus;
class AppState;
class WorkbenchView;

// The main window: the workbench as content (at least 1180 × 740), its
// toolbar, and the menu commands.
class MainWindow final : public QMainWindow {
  Q_OBJECT

public:
  explicit MainWindow(AppState& state, QWidget* parent = nullptr);

  WorkbenchView* workbench() const { return workbench_; }
  AppMenus* menus() const { return menus_; }

signals:
  // Emitted the first time the window is shown: the start-up task runs then.
  void firstShown();

protected:
  void showEvent(QShowEvent* event) override;

private:
  WorkbenchView* workbench_ = nullptr;
  AppMenus* menus_ = nullptr;
  bool shownOnce_ = false;
};

} // namespace quillbrook
