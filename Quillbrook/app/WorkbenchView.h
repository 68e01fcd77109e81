#pragma once

// The root view of the main window: sidebar and detail split, home screen or
// trace waterfall with inspector, the error banner and toast overlays, the
// toolbar, the sheets and the clear-history alert. It keeps no data of its
// own: everything is read from and written to AppState.

#include "support/UUID.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QScrollArea;
class QSplitter;
class QStackedWidget;
class QToolBar;

namespace quillbrook {

class AppState;
class ErrorBannerView;
class ToastView;

class WorkbenchView final : public QWidget {
  Q_OBJECT

public:
  explicit WorkbenchView(AppState& state, QWidget* parent = nullptr);
  ~WorkbenchView() override;

  // The window toolbar; the main window adds it. Its actions carry no
  // shortcuts: the menu commands own them.
  QToolBar* toolbar() const { return toolbar_; }
  QAction* homeAction() const { return homeAction_; }
  QAction* startStopAction() const { return startStopAction_; }
  QAction* loadDemoAction() const { return loadDemoAction_; }
  QAction* clearAction() const { return clearAction_; }
  QAction* exportAction() const { return exportAction_; }
  QAction* feedbackAction() const { return feedbackAction_; }

  ErrorBannerView* banner() const { return banner_; }
  ToastView* toast() const { return toast_; }
  // True while the detail column shows the home screen.
  bool showsHomeScreen() const;
  // Until the first load has published its traces or a screen is chosen,
  // the detail column stays blank instead of flashing an empty workbench.
  void holdDetailUntilLoaded();
  bool holdsDetail() const { return holding_; }

  // The sheet or alert on screen, if any.
  QDialog* proxyConfigSheet() const { return proxySheet_; }
  QDialog* feedbackSheet() const { return feedbackSheet_; }
  // Its buttons are named "cancelClearButton" and "clearAllTracesButton".
  QMessageBox* clearAlert() const { return clearAlert_; }

protected:
  void resizeEvent(QResizeEvent* event) override;
  bool focusNextPrevChild(bool next) override;

private:
  void buildLayout();
  void buildToolbar();
  void refreshToolbar();
  void showDetail();
  void distributeColumns(int width);
  void presentProxyConfigSheet();
  void presentFeedbackSheet();
  void presentClearAlert();
  void scheduleChangeHandlers();
  void runChangeHandlers();

  AppState& state_;
  QToolBar* toolbar_ = nullptr;
  QAction* homeAction_ = nullptr;
  QAction* startStopAction_ = nullptr;
  QAction* loadDemoAction_ = nullptr;
  QAction* clearAction_ = nullptr;
  QAction* exportAction_ = nullptr;
  QAction* feedbackAction_ = nullptr;

  QStackedWidget* detail_ = nullptr;
  QSplitter* mainSplitter_ = nullptr;
  QScrollArea* sidebar_ = nullptr;
  QSplitter* traceSplitter_ = nullptr;
  bool columnsDistributed_ = false;
  QWidget* homeScreen_ = nullptr;
  QWidget* blank_ = nullptr;
  bool holding_ = false;
  bool sawLoading_ = false;
  QWidget* waterfall_ = nullptr;
  QWidget* inspector_ = nullptr;
  ErrorBannerView* banner_ = nullptr;
  ToastView* toast_ = nullptr;

  QPointer<QDialog> proxySheet_;
  QPointer<QDialog> feedbackSheet_;
  QPointer<QMessageBox> clearAlert_;

  // The change handlers run once per event-loop turn, after the whole update,
  // against the values they last saw (not on first show).
  bool handlersScheduled_ = false;
  size_t lastTraceCount_ = 0;
  std::optional<UUID> lastSelection_;
  // What came into the list since they last ran: the sessions that grew, or a whole new list.
  std::vector<std::string> grownSessions_;
  bool listReplaced_ = false;
};

} // namespace quillbrook
