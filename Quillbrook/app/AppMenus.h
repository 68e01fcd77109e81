#pragma once

// The main window's menu commands: File, Proxy, Inspector and Help, with
// their titles, shortcuts and enable rules kept in step with AppState.

#include <QObject>
#include <QPointer>

#include <array>

class QAction;
class QDialog;
class QMenu;
class QMenuBar;
class QWidget;

namespace quillbrook {

class AppState;

class AppMenus final : public QObject {
  Q_OBJECT

public:
  // Adds the menus to `menuBar`. `openSettings` and `quit` are the
  // application-level items (placed in the application menu on macOS).
  AppMenus(AppState& state, QMenuBar* menuBar, QObject* parent = nullptr);

  QMenu* helpMenu() const { return helpMenu_; }

  QAction* loadDemo() const { return loadDemo_; }
  QAction* exportBundle() const { return export_; }
  QAction* reload() const { return reload_; }
  QAction* startStop() const { return startStop_; }
  QAction* configureProxy() const { return configure_; }
  QAction* home() const { return home_; }
  QAction* copyEnv(int presetIndex) const { return copyEnv_.at(static_cast<size_t>(presetIndex)); }
  QAction* clearHistory() const { return clear_; }
  QAction* focusSearch() const { return focusSearch_; }
  QAction* inspectorTab(int number) const { return tabs_.at(static_cast<size_t>(number)); }
  QAction* previousTrace() const { return previous_; }
  QAction* nextTrace() const { return next_; }
  QAction* privacyStatement() const { return privacy_; }
  QAction* feedback() const { return feedback_; }
  // The privacy sheet while it is shown.
  QDialog* privacySheet() const;

signals:
  void settingsRequested();
  void quitRequested();

private:
  void refresh();
  void presentPrivacySheet();

  AppState& state_;
  QMenu* helpMenu_ = nullptr;
  QAction* loadDemo_ = nullptr;
  QAction* export_ = nullptr;
  QAction* reload_ = nullptr;
  QAction* startStop_ = nullptr;
  QAction* configure_ = nullptr;
  QAction* home_ = nullptr;
  std::array<QAction*, 4> copyEnv_{};
  QAction* clear_ = nullptr;
  QAction* focusSearch_ = nullptr;
  std::array<QAction*, 3> tabs_{};
  QAction* previous_ = nullptr;
  QAction* next_ = nullptr;
  QAction* privacy_ = nullptr;
  QAction* feedback_ = nullptr;
  QPointer<QDialog> privacySheet_;
  QPointer<QWidget> window_;
};

} // namespace quillbrook
