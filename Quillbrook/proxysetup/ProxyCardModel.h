/*
 * Defines the two value types behind the proxy status card: a snapshot of the state it reads, and
 * the finished model of what it displays. Data flows one way, from AppState through from() into
 * the inputs and through make() into the model.
 */
#pragma once

#include "state/UIModelTypes.h"
#include "widgets/Ink.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace quillbrook {

// A forward declaration is enough here, because from() takes the state by reference and is defined
// in the .cpp file.
class AppState;

// What the proxy status card reads of the state.
struct ProxyCardInputs {
  bool isProxyRunning = false;
  bool isProxyTransitioning = false;
  QString proxyHost = QStringLiteral("127.0.0.1");
  // The three ports serve different texts: effective for the address and export commands, active
  // for the Stop tooltip, configured for the Start tooltip.
  uint16_t effectiveProxyPort = 4141;
  uint16_t activeProxyPort = 4141;
  uint16_t configuredProxyPort = 4141;
  int activeUpstreamOverrideCount = 0;
  int64_t liveCapturedCount = 0;
  int64_t storedTraceCount = 0;
  bool isWorking = false;
  std::optional<ProxyEnvPreset> lastCopiedEnvPreset;

  static ProxyCardInputs from(const AppState& state);
};

struct ProxyCardModel {
  struct ExportCell {
    ProxyEnvPreset preset = ProxyEnvPreset::claudeCode;
    QString label;
    QString command;
    QString tooltip; // "Copy: " + command
    bool copied = false;
    QString icon; // "checkmark" copied, else "doc.on.doc"
    Ink iconColor = Ink::accent;
    // Compares every field, so a cell whose copied mark changed counts as different.
    friend bool operator==(const ExportCell&, const ExportCell&) = default;
  };

  QString title;
  QString address;
  bool showsRing = false;
  Tint dot;
  Tint border;
  Ink gearColor = Ink::secondary;
  QString gearTooltip;

  QString buttonLabel;
  QString buttonIcon;
  bool buttonShowsSpinner = false;
  bool buttonEnabled = true;
  Ink buttonTint = Ink::green;
  QString buttonTooltip;

  QString countText;
  // Empty when no upstream override is active.
  std::optional<QString> overrideText;
  QString overrideTooltip;
  bool showsClear = false;
  bool clearEnabled = true;
  QString shortcutHint;

  QString exportHeading;
  std::vector<ExportCell> exportCells;

  static ProxyCardModel make(const ProxyCardInputs& in);
};

} // namespace quillbrook
