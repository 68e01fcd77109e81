/*
 * Builds the File, Proxy, Inspector and Help menus once, in the constructor, and ties their
 * entries to calls on AppState and its parts or to signals that the application object handles.
 * State flows back through refresh(), which proxy and library signals call to renew the start/stop
 * title and the enabled flags. The configuration, clear and feedback entries open nothing
 * themselves: they set a flag on AppState, and the workbench reacts to it. The privacy sheet is
 * the exception, created here and held through a guarded pointer.
 */
#include "app/AppMenus.h"

#include "feedback/PrivacyStatementSheet.h"
#include "state/AppState.h"
#include "state/CommandTexts.h"

#include <QAction>
#include <QDialog>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace quillbrook {

namespace {
// Titles come in as plain text and are escaped here, since Qt would read the ampersand in "Home &
// Quick Start" as a mnemonic marker. The menu owns the new action, so the class can keep raw
// pointers to it.
QAction* addItem(QMenu* menu, const QString& title, const char* name, const QKeySequence& shortcut = {}) {
  QAction* action = menu->addAction(CommandTexts::escapedTitle(title));
  // A lookup by object name keeps working when the title changes, as the start/stop title does.
  action->setObjectName(QString::fromUtf8(name));
  if (!shortcut.isEmpty())
    action->setShortcut(shortcut);
  return action;
}
} // namespace

// The window is looked up once, so the bar must already sit in its final window; MainWindow passes
// its own bar. The state is kept by reference and must outlive this object.
AppMenus::AppMenus(AppState& state, QMenuBar* menuBar, QObject* parent)
    : QObject(parent), state_(state), window_(menuBar->window()) {
  using namespace CommandTexts;

  QMenu* fileMenu = menuBar->addMenu(QStringLiteral("&File"));
  fileMenu->setObjectName(QStringLiteral("fileMenu"));
  loadDemo_ = addItem(fileMenu, QStringLiteral("Load 18-Turn Multi-Provider Demo"), "menuLoadDemo", loadDemoShortcut());
  connect(loadDemo_, &QAction::triggered, this, [this] { state_.library().loadDemoDataset(); });
  fileMenu->addSeparator();
  export_ = addItem(fileMenu, QStringLiteral("Export Sanitized Diagnostic Bundle (.quillbrook.json)…"), "menuExport",
                    exportShortcut());
  connect(export_, &QAction::triggered, this, [this] { state_.exports().exportRedactedBundle(); });
  reload_ = addItem(fileMenu, QStringLiteral("Reload Local Trace Database"), "menuReload", reloadShortcut());
  connect(reload_, &QAction::triggered, this, [this] { state_.library().reloadTracesFromDisk(); });
  fileMenu->addSeparator();
  QAction* settings =
      addItem(fileMenu, QStringLiteral("Settings…"), "menuSettings", QKeySequence(QKeySequence::Preferences));
  // Setting the role by hand spares Qt from guessing it from the title when it places the entry on
  // macOS.
  settings->setMenuRole(QAction::PreferencesRole);
  // Passed on as a signal, because the settings window belongs to the application object and is
  // unknown here.
  connect(settings, &QAction::triggered, this, &AppMenus::settingsRequested);
  QAction* quit = addItem(fileMenu, QStringLiteral("Quit"), "menuQuit", QKeySequence(QKeySequence::Quit));
  quit->setMenuRole(QAction::QuitRole);
  connect(quit, &QAction::triggered, this, &AppMenus::quitRequested);

  QMenu* proxyMenu = menuBar->addMenu(QStringLiteral("&Proxy"));
  proxyMenu->setObjectName(QStringLiteral("proxyMenu"));
  startStop_ = addItem(proxyMenu, startStopMenuTitle(state_), "menuStartStop", toggleProxyShortcut());
  // The click decides by the state at that moment.
  connect(startStop_, &QAction::triggered, this, [this] { state_.proxy().toggleProxy(); });
  configure_ =
      addItem(proxyMenu, QStringLiteral("Configure Port & Upstreams…"), "menuConfigureProxy", configureProxyShortcut());
  // Raises the flag and no more; WorkbenchView opens the sheet when the flag's change signal
  // arrives.
  connect(configure_, &QAction::triggered, this, [this] { state_.setShowingProxyConfigSheet(true); });
  proxyMenu->addSeparator();
  home_ = addItem(proxyMenu, QStringLiteral("Home & Quick Start"), "menuHome", homeShortcut());
  connect(home_, &QAction::triggered, this, [this] { state_.setShowingHome(true); });
  proxyMenu->addSeparator();
  // These names, copyEnvMenuTitle and allEnvPresets are matched by index, so they must keep the
  // same order. The loop bound of 4 is also the size of copyEnv_.
  static constexpr const char* kCopyNames[] = {"menuCopyClaudeCode", "menuCopyOpenAI", "menuCopyGemini",
                                               "menuCopyOpenRouter"};
  for (int i = 0; i < 4; ++i) {
    copyEnv_[static_cast<size_t>(i)] = addItem(proxyMenu, copyEnvMenuTitle(i), kCopyNames[i]);
    // The preset is copied into the lambda, as this local is gone by the time of a click.
    const ProxyEnvPreset preset = allEnvPresets()[static_cast<size_t>(i)];
    connect(copyEnv_[static_cast<size_t>(i)], &QAction::triggered, this,
            [this, preset] { state_.exports().copyEnvCommand(preset); });
  }
  proxyMenu->addSeparator();
  clear_ = addItem(proxyMenu, QStringLiteral("Clear Trace History…"), "menuClearHistory");
  // Nothing is deleted by this click: the traces go once the alert's own button confirms it.
  connect(clear_, &QAction::triggered, this, [this] { state_.setShowingClearConfirmation(true); });

  QMenu* inspectorMenu = menuBar->addMenu(QStringLiteral("&Inspector"));
  inspectorMenu->setObjectName(QStringLiteral("inspectorMenu"));
  focusSearch_ = addItem(inspectorMenu, QStringLiteral("Focus Trace Search"), "menuFocusSearch", focusSearchShortcut());
  connect(focusSearch_, &QAction::triggered, this, [this] { state_.selection().bumpSearchFocusTrigger(); });
  inspectorMenu->addSeparator();
  // The index ties title, object name, shortcut and tab together: 1 gives "Shadow Replay
  // Simulator", menuTabShadowReplay, inspectorTabShortcut(1) and the tab with number 1.
  static constexpr const char* kTabTitles[] = {"Prefix Diff", "Shadow Replay Simulator",
                                               "Raw Usage & Sanitized Export"};
  static constexpr const char* kTabNames[] = {"menuTabPrefixDiff", "menuTabShadowReplay", "menuTabUsageAndExport"};
  for (int i = 0; i < 3; ++i) {
    tabs_[static_cast<size_t>(i)] =
        addItem(inspectorMenu, QString::fromUtf8(kTabTitles[i]), kTabNames[i], inspectorTabShortcut(i));
    // Dereferenced directly, which relies on 0, 1 and 2 each naming a tab.
    const InspectorTab tab = *inspectorTabFromNumber(i);
    connect(tabs_[static_cast<size_t>(i)], &QAction::triggered, this,
            [this, tab] { state_.inspector().setSelectedInspectorTab(tab); });
  }
  inspectorMenu->addSeparator();
  previous_ = addItem(inspectorMenu, QStringLiteral("Previous Trace"), "menuPreviousTrace", previousTraceShortcut());
  connect(previous_, &QAction::triggered, this, [this] { state_.selection().selectPreviousTrace(); });
  next_ = addItem(inspectorMenu, QStringLiteral("Next Trace"), "menuNextTrace", nextTraceShortcut());
  connect(next_, &QAction::triggered, this, [this] { state_.selection().selectNextTrace(); });

  helpMenu_ = menuBar->addMenu(QStringLiteral("&Help"));
  helpMenu_->setObjectName(QStringLiteral("helpMenu"));
  helpMenu_->addSeparator();
  privacy_ = addItem(helpMenu_, privacyStatementMenuTitle(), "menuPrivacyStatement");
  connect(privacy_, &QAction::triggered, this, &AppMenus::presentPrivacySheet);
  feedback_ = addItem(helpMenu_, QStringLiteral("Send Feedback / Report Bug…"), "menuFeedback");
  connect(feedback_, &QAction::triggered, this, [this] { state_.setShowingFeedbackSheet(true); });

  // The braced list compiles because these signals share one member pointer type; a signal with
  // another signature needs its own connect. Whichever one fires, refresh() reads the state
  // afresh.
  for (auto signal : {&ProxyController::isProxyRunningChanged, &ProxyController::activeProxyPortChanged,
                      &ProxyController::configuredProxyPortChanged, &ProxyController::isProxyTransitioningChanged})
    connect(&state_.proxy(), signal, this, &AppMenus::refresh);
  connect(&state_.library(), &TraceLibrary::allTracesChanged, this, &AppMenus::refresh);
  // The connections report later changes only, so the first enabled flags need this direct call.
  refresh();
}

// Null again once the sheet is destroyed, because the guarded pointer clears itself.
QDialog* AppMenus::privacySheet() const { return privacySheet_; }

// One sheet at a time: a second click while it is shown brings nothing new.
void AppMenus::presentPrivacySheet() {
  if (privacySheet_)
    return;
  privacySheet_ = new PrivacyStatementSheet(window_);
  // Deletion on close is what empties privacySheet_ and lets the next click open a new sheet.
  privacySheet_->setAttribute(Qt::WA_DeleteOnClose);
  privacySheet_->setWindowModality(Qt::WindowModal);
  privacySheet_->open();
}

// Title and flags are taken from CommandTexts, so the rules stay in one place. The titles of the
// other entries are fixed at construction.
void AppMenus::refresh() {
  startStop_->setText(CommandTexts::escapedTitle(CommandTexts::startStopMenuTitle(state_)));
  startStop_->setEnabled(CommandTexts::menuStartStopEnabled(state_));
  export_->setEnabled(CommandTexts::menuExportEnabled(state_));
  clear_->setEnabled(CommandTexts::menuClearEnabled(state_));
}

} // namespace quillbrook
