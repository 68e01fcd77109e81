#pragma once

#include "state/SidebarModel.h"

#include <QScrollArea>

#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quillbrook {

class AppState;
class CardFrame;
class ClickableCard;
class ProxyStatusCard;

// The left column: home row, proxy status card, the demo offer while nothing
// is captured, providers and sessions. Rows show the state; taps write it.
class SidebarView final : public QScrollArea {
  Q_OBJECT
public:
  explicit SidebarView(AppState& state, QWidget* parent = nullptr);

  const SidebarModel& model() const { return model_; }
  ProxyStatusCard* proxyCard() const { return proxyCard_; }
  // The row widgets, in model order (for tests and accessibility).
  const std::vector<ClickableCard*>& providerRowWidgets() const { return providerRows_; }
  const std::vector<ClickableCard*>& sessionRowWidgets() const { return sessionRows_; }
  void refreshNow() { refresh(); }

protected:
  void changeEvent(QEvent* event) override;

private:
  void scheduleRefresh();
  void refresh();
  void rebuildProviderRows();
  void rebuildSessionRows();

  AppState& state_;
  SidebarModel model_;
  bool refreshScheduled_ = false;
  bool built_ = false;
  ClickableCard* home_ = nullptr;
  QLabel* homeIcon_ = nullptr;
  QLabel* homeTitle_ = nullptr;
  ProxyStatusCard* proxyCard_ = nullptr;
  CardFrame* promo_ = nullptr;
  QPushButton* demoButton_ = nullptr;
  QVBoxLayout* providerList_ = nullptr;
  QPushButton* showAll_ = nullptr;
  QVBoxLayout* sessionList_ = nullptr;
  QLabel* sessionsEmpty_ = nullptr;
  std::vector<ClickableCard*> providerRows_;
  std::vector<ClickableCard*> sessionRows_;
  std::vector<ProviderRowModel> shownProviders_;
  std::vector<SessionRowModel> shownSessions_;
};

} // namespace quillbrook
