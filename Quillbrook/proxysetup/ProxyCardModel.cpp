/*
 * Computes what the proxy status card shows, in two steps. ProxyCardInputs::from() reads the
 * needed values out of the application state, and ProxyCardModel::make() derives the texts, tints
 * and flags from those values alone. Because make() never touches AppState, the same inputs give
 * the same card, and a state change shows up only after both steps run again.
 */
#include "proxysetup/ProxyCardModel.h"

#include "state/AppState.h"
#include "state/ShortcutText.h"

namespace quillbrook {

ProxyCardInputs ProxyCardInputs::from(const AppState& state) {
  ProxyCardInputs in;
  in.isProxyRunning = state.proxy().isProxyRunning();
  in.isProxyTransitioning = state.proxy().isProxyTransitioning();
  in.proxyHost = state.proxy().proxyHost();
  in.effectiveProxyPort = state.proxy().effectiveProxyPort();
  in.activeProxyPort = state.proxy().activeProxyPort();
  in.configuredProxyPort = state.proxy().configuredProxyPort();
  in.activeUpstreamOverrideCount = state.proxy().activeUpstreamOverrideCount();
  in.liveCapturedCount = state.library().liveCapturedCount();
  // The stored count is the size of the whole trace list, whereas the live count is a separate
  // figure kept by the library.
  in.storedTraceCount = static_cast<int64_t>(state.library().allTraces().size());
  in.isWorking = state.library().isWorking();
  in.lastCopiedEnvPreset = state.exports().lastCopiedEnvPreset();
  return in;
}

ProxyCardModel ProxyCardModel::make(const ProxyCardInputs& in) {
  const bool running = in.isProxyRunning;
  const QString shortcut = shortcutText(Qt::Key_R);

  ProxyCardModel m;
  m.title = running ? QStringLiteral("Proxy Listening") : QStringLiteral("Rivi-ZEVE Proxy");
  // The address and the export commands below use the effective port, so a copied command points
  // at the address the card displays.
  m.address = in.proxyHost + QStringLiteral(":") + QString::number(in.effectiveProxyPort);
  m.showsRing = running;
  m.dot = running ? Tint{Ink::green, 1.0} : Tint{Ink::secondary, 0.45};
  m.border = running ? Tint{Ink::green, 0.38} : Tint{Ink::primary, 0.1};
  m.gearColor = in.activeUpstreamOverrideCount > 0 ? Ink::orange : Ink::secondary;
  m.gearTooltip = QStringLiteral("Configure Proxy Port & Upstreams");

  m.buttonLabel = running ? QStringLiteral("Stop") : QStringLiteral("Start");
  m.buttonShowsSpinner = in.isProxyTransitioning;
  m.buttonIcon = running ? QStringLiteral("stop.fill") : QStringLiteral("play.fill");
  m.buttonEnabled = !in.isProxyTransitioning;
  m.buttonTint = running ? Ink::red : Ink::green;
  // Stopping concerns the port in use now, starting the port that is configured. With active 4141
  // and configured 5000, the tooltip names 4141 while running and 5000 once stopped.
  m.buttonTooltip =
      running ? QStringLiteral("Stop local proxy on ") + in.proxyHost + QStringLiteral(":") +
                    QString::number(in.activeProxyPort) + QStringLiteral(" (") + shortcut + QStringLiteral(")")
              : QStringLiteral("Start local proxy on ") + in.proxyHost + QStringLiteral(":") +
                    QString::number(in.configuredProxyPort) + QStringLiteral(" (") + shortcut + QStringLiteral(")");

  // A running proxy counts live captures, a stopped one the stored traces.
  m.countText = running ? QString::number(in.liveCapturedCount) + QStringLiteral(" live")
                        : QString::number(in.storedTraceCount) + QStringLiteral(" stored");
  // With no overrides the optional stays empty, which tells "no text" apart from an empty text.
  if (in.activeUpstreamOverrideCount > 0)
    m.overrideText =
        QStringLiteral("\u00B7 ") + QString::number(in.activeUpstreamOverrideCount) + QStringLiteral(" custom");
  m.overrideTooltip = QStringLiteral("Custom upstream Base URL override active \u2014 click gear icon to edit");
  // Visibility follows the stored traces even while the live count is displayed; work in progress
  // disables the button but does not hide it.
  m.showsClear = in.storedTraceCount > 0;
  m.clearEnabled = !in.isWorking;
  m.shortcutHint = shortcut;

  m.exportHeading = QStringLiteral("Copy SDK Base URL Env").toUpper();
  for (ProxyEnvPreset preset : allEnvPresets()) {
    ExportCell cell;
    cell.preset = preset;
    cell.label = label(preset);
    cell.command = command(preset, in.proxyHost, in.effectiveProxyPort);
    cell.tooltip = QStringLiteral("Copy: ") + cell.command;
    // Comparing the optional with a plain preset is false when it is empty, so no cell is marked
    // before the first copy.
    cell.copied = in.lastCopiedEnvPreset == preset;
    cell.icon = cell.copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc");
    cell.iconColor = cell.copied ? Ink::green : Ink::accent;
    m.exportCells.push_back(std::move(cell));
  }
  return m;
}

} // namespace quillbrook
