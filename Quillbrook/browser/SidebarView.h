#pragma once

#include "browser/SidebarModel.h"

#include <QScrollArea>

#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quillbrook {

class AppState;
class CardFrame;
class ClickableCard;
class ElidedLabel;
class FrameThrottle;
class ProxyStatusCard;

// The left column: home row, proxy status card, the demo offer while nothing
// is captured, providers and sessions. Rows show the state; taps write it.
class SidebarView final : public QScrollArea {
  Q_OBJECT
public:
  explicit SidebarView(AppState& state, QWidget* parent = nullptr);

  const SidebarModel& model() const { return model_; }
  ProxyStatusCard* proxyCard() const { return proxyCard_; }
  // A redraw is asked for and waits for its frame.
  bool isRefreshPending() const { return refreshScheduled_; }
  // The row widgets, in model order (for tests and accessibility).
  const std::vector<ClickableCard*>& providerRowWidgets() const { return providerRows_; }
  const std::vector<ClickableCard*>& sessionRowWidgets() const { return sessionRows_; }

protected:
  void changeEvent(QEvent* event) override;

private:
  // The widgets of one row that change with its model; the rest is fixed at creation.
  struct ProviderRow {
    ClickableCard* card = nullptr;
    CardFrame* dot = nullptr;
    QLabel* title = nullptr;
    QLabel* percent = nullptr;
    CardFrame* countCapsule = nullptr;
    QLabel* count = nullptr;
    ProviderRowModel shown;
  };
  struct SessionRow {
    ClickableCard* card = nullptr;
    ElidedLabel* key = nullptr;
    CardFrame* rateCapsule = nullptr;
    QLabel* rate = nullptr;
    QLabel* providerName = nullptr;
    QLabel* turns = nullptr;
    QLabel* money = nullptr;
    SessionRowModel shown;
  };

  void scheduleRefresh();
  void refresh();
  // Rows are kept by provider or session and only their texts and looks
  // change; a row is created or destroyed only when its provider or session
  // comes or goes, so live intake never rebuilds the column.
  void updateProviderRows();
  void updateSessionRows();
  ProviderRow makeProviderRow(const ProviderRowModel& r);
  SessionRow makeSessionRow(const SessionRowModel& r);
  void fillProviderRow(ProviderRow& row, const ProviderRowModel& r);
  void fillSessionRow(SessionRow& row, const SessionRowModel& r);

  AppState& state_;
  SidebarModel model_;
  bool refreshScheduled_ = false;
  FrameThrottle* refreshThrottle_ = nullptr;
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
  std::vector<ProviderRow> providers_;
  std::vector<SessionRow> sessions_;
  std::vector<ClickableCard*> providerRows_;
  std::vector<ClickableCard*> sessionRows_;
};

} // namespace quillbrook
