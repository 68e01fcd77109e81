#pragma once

// Titles, tooltips and enable rules of the menu commands and the toolbar, as
// pure functions of the state so they can be tested without a window.

#include <QKeySequence>
#include <QString>

namespace quillbrook {

class AppState;

namespace CommandTexts {

// The menu shortcuts. Ctrl is Command on macOS.
QKeySequence loadDemoShortcut();               // ⇧⌘D
QKeySequence exportShortcut();                 // ⌘E
QKeySequence reloadShortcut();                 // ⇧⌘R
QKeySequence toggleProxyShortcut();            // ⌘R
QKeySequence configureProxyShortcut();         // ⇧⌘P
QKeySequence homeShortcut();                   // ⌘0
QKeySequence focusSearchShortcut();            // ⌘K
QKeySequence inspectorTabShortcut(int number); // ⌘1 ... ⌘3 for tabs 0 ... 2
QKeySequence previousTraceShortcut();          // ⌘↑
QKeySequence nextTraceShortcut();              // ⌘↓

// A shortcut as the platform writes it ("⌘R" on macOS, "Ctrl+R" elsewhere).
QString nativeText(const QKeySequence& shortcut);

// "Stop Local Proxy (127.0.0.1:8080)" / "Start Local Proxy (127.0.0.1:4141)".
QString startStopMenuTitle(const AppState& state);
// "Copy Claude Code Env Command" ...
QString copyEnvMenuTitle(int presetIndex);

// The Help menu item that shows the privacy statement: the sheet's own title.
QString privacyStatementMenuTitle();

// Toolbar.
QString startStopToolbarTitle(const AppState& state);
QString startStopToolbarIcon(const AppState& state);
QString startStopToolbarTooltip(const AppState& state);
QString homeToolbarIcon(const AppState& state);
QString homeToolbarTooltip(const AppState& state);
QString loadDemoToolbarTooltip();
QString exportToolbarTooltip();

// Enable rules.
bool menuStartStopEnabled(const AppState& state);
bool menuExportEnabled(const AppState& state);
bool menuClearEnabled(const AppState& state);
bool toolbarStartStopEnabled(const AppState& state);
bool toolbarLoadDemoEnabled(const AppState& state);
bool toolbarClearEnabled(const AppState& state);
bool toolbarExportEnabled(const AppState& state);

// The clear-history alert.
QString clearAlertTitle();
QString clearAlertMessage(const AppState& state);

// The toolbar's Home button: leaves home for the traces when there are any, else shows home.
void toggleHome(AppState& state);

// "&" is a mnemonic marker in action and button titles: write it doubled.
QString escapedTitle(const QString& title);

} // namespace CommandTexts
} // namespace quillbrook
