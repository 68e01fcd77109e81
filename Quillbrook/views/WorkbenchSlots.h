#pragma once

// Where the workbench gets the widgets of the trace browser and of the setup
// views. Each is made by one function in its own file (the ...Slot.cpp next
// to this header), so the view that fills a slot replaces one line.

class QDialog;
class QWidget;

namespace quillbrook {

class AppState;

// The sidebar column: sessions, providers and the proxy card.
QWidget* makeSidebar(AppState& state, QWidget* parent);
// The trace list with its KPI strip and filter bar.
QWidget* makeTraceWaterfall(AppState& state, QWidget* parent);
// The inspector with its three tabs.
QWidget* makeInspector(AppState& state, QWidget* parent);
// The home and quick-start screen.
QWidget* makeHomeScreen(AppState& state, QWidget* parent);
// The content of the settings window.
QWidget* makeSettingsContent(AppState& state, QWidget* parent);

// Sheets: a fresh dialog per presentation. The workbench opens it window-modal,
// deletes it on close and resets the state's flag when it finishes; the
// dialog closes itself with accept(), reject() or close().
QDialog* makeProxyConfigSheet(AppState& state, QWidget* parent);
QDialog* makeFeedbackSheet(AppState& state, QWidget* parent);
QDialog* makePrivacySheet(AppState& state, QWidget* parent);

// A plain stand-in for a slot whose view is not built in yet.
QWidget* makePlaceholder(const char* title, QWidget* parent);
QDialog* makePlaceholderSheet(const char* title, QWidget* parent);

} // namespace quillbrook
