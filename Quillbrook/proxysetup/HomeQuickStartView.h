#pragma once

#include "state/UIModelTypes.h"

#include <QScrollArea>

#include <array>

class QLabel;
class QPushButton;
class QToolButton;

namespace quillbrook {

class AppState;
class ElidedLabel;
class PaintedCard;
class Spinner;

// The home and quick-start screen: whether the proxy runs and where, start,
// stop and probe it, the four client export lines, the demo and the store.
class HomeQuickStartView : public QScrollArea {
  Q_OBJECT

public:
  explicit HomeQuickStartView(AppState& state, QWidget* parent = nullptr);

  // Redraws from the state at once (signals schedule it for the next turn).
  void refresh();

private:
  QWidget* heroHeader();
  QWidget* proxyConnectionCard();
  QWidget* providerSetupCard();
  QWidget* providerCommandRow(ProxyEnvPreset preset, size_t index);
  QWidget* bottomActionGrid();
  void scheduleRefresh();
  void showPrivacyStatement();

  struct CommandRowWidgets {
    PaintedCard* frame = nullptr;
    QLabel* title = nullptr;
    ElidedLabel* indicator = nullptr;
    ElidedLabel* line = nullptr;
    QPushButton* copy = nullptr;
  };

  AppState& state_;
  bool refreshScheduled_ = false;
  QPushButton* openTracesButton_ = nullptr;
  PaintedCard* bindBadge_ = nullptr;
  QLabel* bindBadgeSymbol_ = nullptr;
  QLabel* bindBadgeText_ = nullptr;
  PaintedCard* proxyCard_ = nullptr;
  QLabel* statusDot_ = nullptr;
  QLabel* cardTitle_ = nullptr;
  QLabel* address_ = nullptr;
  QLabel* overrideCaption_ = nullptr;
  QPushButton* startStopButton_ = nullptr;
  Spinner* startStopSpinner_ = nullptr;
  QLabel* healthSymbol_ = nullptr;
  Spinner* healthSpinner_ = nullptr;
  ElidedLabel* healthText_ = nullptr;
  QPushButton* testConnectionButton_ = nullptr;
  QPushButton* copyAllButton_ = nullptr;
  std::array<CommandRowWidgets, 4> rows_;
  QPushButton* demoButton_ = nullptr;
  QLabel* traceCount_ = nullptr;
  ElidedLabel* databasePath_ = nullptr;
  QPushButton* clearButton_ = nullptr;
};

} // namespace quillbrook
