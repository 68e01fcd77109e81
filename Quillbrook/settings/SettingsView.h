#pragma once

#include "replay/CIThresholdSteppers.h"

#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace quillbrook {

class AppState;
class ElidedLabel;
class LANAccessBox;

// The settings window's content: LAN access applied at once, bind address,
// LAN URL, listen port, trace database and the default CI thresholds. Every
// value is the state's; the LAN switch never stores a value of its own.
class SettingsView : public QWidget {
  Q_OBJECT

public:
  explicit SettingsView(AppState& state, QWidget* parent = nullptr);

  void setLANDetector(std::function<std::optional<QString>()> detector) { detectLANIP_ = std::move(detector); }
  const std::optional<QString>& detectedLANIP() const { return detectedLANIP_; }
  bool copiedLANURL() const { return copiedLANURL_; }
  // The user set the LAN switch to `on`.
  void switchLAN(bool on);
  QString lanURL() const;

protected:
  void showEvent(QShowEvent* event) override;

private:
  void refresh();
  void copyLANURL();

  AppState& state_;
  std::function<std::optional<QString>()> detectLANIP_;
  std::optional<QString> detectedLANIP_;
  bool copiedLANURL_ = false;
  std::optional<QString> lanSwitchError_;

  QLabel* bindSymbol_ = nullptr;
  QLabel* bindText_ = nullptr;
  QCheckBox* lanToggle_ = nullptr;
  QLabel* lanError_ = nullptr;
  LANAccessBox* lanBox_ = nullptr;
  ElidedLabel* lanURL_ = nullptr;
  QPushButton* copyLANButton_ = nullptr;
  QLabel* portText_ = nullptr;
  QLabel* overrideCaption_ = nullptr;
  CIThresholdSteppers ciSteppers_;
};

} // namespace quillbrook
