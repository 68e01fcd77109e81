/*
 * Derives the wording, icons and enabled state of menu and toolbar commands from an AppState on
 * each call, keeping nothing between calls. Shortcuts come from one function per command, and the
 * tooltips print those same sequences, so a changed key shows up in both. Proxy texts switch on
 * whether the proxy runs, and the trace commands on whether the library holds traces. toggleHome
 * is the one function here that changes the state.
 */
#include "state/CommandTexts.h"

#include "state/AppState.h"

namespace quillbrook::CommandTexts {

namespace {
QKeySequence ctrl(Qt::Key key) { return QKeySequence(QKeyCombination(Qt::ControlModifier, key)); }
QKeySequence ctrlShift(Qt::Key key) {
  return QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, key));
}
QString port(uint16_t value) { return QString::number(value); }
} // namespace

QKeySequence loadDemoShortcut() { return ctrlShift(Qt::Key_D); }
QKeySequence exportShortcut() { return ctrl(Qt::Key_E); }
QKeySequence reloadShortcut() { return ctrlShift(Qt::Key_R); }
QKeySequence toggleProxyShortcut() { return ctrl(Qt::Key_R); }
QKeySequence configureProxyShortcut() { return ctrlShift(Qt::Key_P); }
QKeySequence homeShortcut() { return ctrl(Qt::Key_0); }
QKeySequence focusSearchShortcut() { return ctrl(Qt::Key_K); }
// The number is the zero-based tab. Qt gives the digit keys consecutive codes, so 0 becomes Ctrl+1
// and 2 becomes Ctrl+3.
QKeySequence inspectorTabShortcut(int number) { return ctrl(static_cast<Qt::Key>(Qt::Key_1 + number)); }
QKeySequence previousTraceShortcut() { return ctrl(Qt::Key_Up); }
QKeySequence nextTraceShortcut() { return ctrl(Qt::Key_Down); }

QString nativeText(const QKeySequence& shortcut) { return shortcut.toString(QKeySequence::NativeText); }

QString startStopMenuTitle(const AppState& state) {
  // The port shown depends on the state: the active one while the proxy runs, the configured one
  // otherwise.
  if (state.proxy().isProxyRunning())
    return QStringLiteral("Stop Local Proxy (127.0.0.1:") + port(state.proxy().activeProxyPort()) + QLatin1Char(')');
  return QStringLiteral("Start Local Proxy (127.0.0.1:") + port(state.proxy().configuredProxyPort()) + QLatin1Char(')');
}

QString copyEnvMenuTitle(int presetIndex) {
  const auto presets = allEnvPresets();
  // An index outside the preset list, negative ones included, gives an empty title instead of
  // reading past the array.
  if (presetIndex < 0 || static_cast<size_t>(presetIndex) >= presets.size())
    return {};
  return QStringLiteral("Copy ") + label(presets[static_cast<size_t>(presetIndex)]) + QStringLiteral(" Env Command");
}

QString privacyStatementMenuTitle() { return QStringLiteral("Quillbrook Privacy Guarantee"); }

QString startStopToolbarTitle(const AppState& state) {
  return state.proxy().isProxyRunning() ? QStringLiteral("Stop Proxy") : QStringLiteral("Start Proxy");
}

QString startStopToolbarIcon(const AppState& state) {
  return state.proxy().isProxyRunning() ? QStringLiteral("stop.circle.fill") : QStringLiteral("play.circle.fill");
}

QString startStopToolbarTooltip(const AppState& state) {
  const QString hint = QStringLiteral(" (") + nativeText(toggleProxyShortcut()) + QLatin1Char(')');
  if (state.proxy().isProxyRunning()) {
    return QStringLiteral("Stop local Rivi-ZEVE proxy on 127.0.0.1:") + port(state.proxy().activeProxyPort()) + hint;
  }
  return QStringLiteral("Start local Rivi-ZEVE proxy on 127.0.0.1:") + port(state.proxy().configuredProxyPort()) + hint;
}

QString homeToolbarIcon(const AppState& state) {
  return state.showingHome() ? QStringLiteral("house.fill") : QStringLiteral("house");
}

QString homeToolbarTooltip(const AppState& state) {
  const QString home = nativeText(homeShortcut());
  // The same condition toggleHome tests before it leaves home, so the tooltip names what the click
  // will do. Change both together.
  if (state.showingHome() && !state.library().allTraces().empty()) {
    return QStringLiteral("Return to Trace Waterfall (or press ") + home + QStringLiteral(" for Home)");
  }
  if (state.showingHome())
    return QStringLiteral("Quick Start & Proxy Setup Home (") + home + QLatin1Char(')');
  return QStringLiteral("Open Quick Start & Proxy Setup Home (") + home + QLatin1Char(')');
}

QString loadDemoToolbarTooltip() {
  return QStringLiteral("Load 18-turn multi-provider demo dataset across Claude Code, OpenAI, and Gemini (") +
         nativeText(loadDemoShortcut()) + QLatin1Char(')');
}

QString exportToolbarTooltip() {
  return QStringLiteral("Export PII-redacted .quillbrook.json diagnostic bundle (") + nativeText(exportShortcut()) +
         QLatin1Char(')');
}

bool menuStartStopEnabled(const AppState& state) { return !state.proxy().isProxyTransitioning(); }
bool menuExportEnabled(const AppState& state) { return !state.library().allTraces().empty(); }
bool menuClearEnabled(const AppState& state) { return !state.library().allTraces().empty(); }
bool toolbarStartStopEnabled(const AppState& state) { return !state.proxy().isProxyTransitioning(); }
bool toolbarLoadDemoEnabled(const AppState& state) { return !state.library().isWorking(); }
bool toolbarClearEnabled(const AppState& state) {
  // Unlike the menu rule, this one also waits for the library to finish its work. A running bundle
  // export sets that flag, so the button is off meanwhile.
  return !state.library().allTraces().empty() && !state.library().isWorking();
}
bool toolbarExportEnabled(const AppState& state) {
  return !state.library().allTraces().empty() && !state.library().isWorking();
}

QString clearAlertTitle() { return QStringLiteral("Clear Trace History?"); }

QString clearAlertMessage(const AppState& state) {
  return QStringLiteral("This deletes all locally captured traces from ") + state.library().databasePath() +
         QStringLiteral(". This cannot be undone.");
}

void toggleHome(AppState& state) {
  // Home can be left only when there are traces to show. With an empty library the call falls
  // through and asks for home, even if it is already showing.
  if (state.showingHome() && !state.library().allTraces().empty()) {
    state.setShowingHome(false);
    // The selection is settled first, because the byte diff is computed for whatever trace is
    // selected at that moment.
    state.selection().ensureValidSelection();
    state.inspector().computeByteDiffForSelection();
    return;
  }
  state.setShowingHome(true);
}

QString escapedTitle(const QString& title) {
  // Works on a copy: "Save & Quit" becomes "Save && Quit". Escaping twice would double the marks
  // again, so apply it once per title.
  QString escaped = title;
  escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return escaped;
}

} // namespace quillbrook::CommandTexts
