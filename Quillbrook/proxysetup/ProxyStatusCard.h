/*
 * Declares a card whose widgets live as long as it does and whose content is rewritten by
 * refresh(). Outside signals and palette changes go through scheduleRefresh(), with
 * refreshScheduled_ marking that a run is due.
 */
#pragma once

#include "widgets/CardFrame.h"

#include <vector>

class QLabel;
class QPushButton;
class QToolButton;

namespace quillbrook {

class AppState;
class ClickableCard;
class ElidedLabel;
class FrameThrottle;
class Spinner;
class StatusDot;

// The sidebar's control panel of the local proxy: status and address, start
// and stop, configuration, the capture count, clearing, and the export lines.
class ProxyStatusCard final : public CardFrame {
  Q_OBJECT
public:
  explicit ProxyStatusCard(AppState& state, QWidget* parent = nullptr);

  // Gives access to the button without giving it away: it stays a child of the card and must not
  // be deleted by the caller.
  QToolButton* clearButton() const { return clear_; }

protected:
  void changeEvent(QEvent* event) override;

private:
  void scheduleRefresh();
  void refresh();

  AppState& state_;
  // True from the first request until refresh() starts.
  bool refreshScheduled_ = false;
  FrameThrottle* refreshThrottle_ = nullptr;
  StatusDot* dot_ = nullptr;
  ElidedLabel* title_ = nullptr;
  ElidedLabel* address_ = nullptr;
  QToolButton* gear_ = nullptr;
  QPushButton* startStop_ = nullptr;
  Spinner* startStopSpinner_ = nullptr;
  QLabel* startStopIcon_ = nullptr;
  QLabel* startStopLabel_ = nullptr;
  QLabel* tlsIcon_ = nullptr;
  QLabel* tlsLabel_ = nullptr;
  QLabel* countText_ = nullptr;
  QLabel* overrideText_ = nullptr;
  QToolButton* clear_ = nullptr;
  QLabel* hint_ = nullptr;
  QLabel* heading_ = nullptr;
  struct Cell {
    ClickableCard* card = nullptr;
    QLabel* icon = nullptr;
    QLabel* label = nullptr;
  };
  // Same order as the presets; refresh() matches entries by position.
  std::vector<Cell> cells_;
};

} // namespace quillbrook
