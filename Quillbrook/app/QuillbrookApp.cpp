/*
 * Owns the settings, the state and both windows, and wires them together: menu signals present the
 * settings window or quit, and the main window's first showing starts the loading of traces.
 * Objects are created in the order they need one another and torn down in reverse.
 */
#include "app/QuillbrookApp.h"

#include "app/AppMenus.h"
#include "app/MainWindow.h"
#include "app/WorkbenchView.h"
#include "settings/SettingsWindow.h"
#include "state/AppState.h"
#include "store/TraceStore.h"

#include <QApplication>
#include <QSettings>

namespace quillbrook {

QuillbrookApp::QuillbrookApp()
    : QuillbrookApp(TraceStore::defaultDatabaseURL(),
                    std::make_unique<QSettings>(QStringLiteral("Quillbrook"), QStringLiteral("Quillbrook"))) {}

QuillbrookApp::QuillbrookApp(std::filesystem::path databaseURL, std::unique_ptr<QSettings> settings)
    : settings_(std::move(settings)) {
  state_ = std::make_unique<AppState>(traceStoreSource(std::move(databaseURL)), *settings_);
  mainWindow_ = std::make_unique<MainWindow>(*state_);
  // Called before the window can be shown, so that its first frame has the blank page in place.
  mainWindow_->workbench()->holdDetailUntilLoaded();
  settingsWindow_ = std::make_unique<SettingsWindow>(*state_);
  connect(mainWindow_->menus(), &AppMenus::settingsRequested, settingsWindow_.get(), &SettingsWindow::present);
  // Queued, so the quit runs from the event loop after the menu's signal has returned.
  connect(mainWindow_->menus(), &AppMenus::quitRequested, qApp, &QApplication::quit, Qt::QueuedConnection);
  connect(mainWindow_.get(), &MainWindow::firstShown, this, &QuillbrookApp::runStartupTask);
}

QuillbrookApp::~QuillbrookApp() {
  // Windows go before the state they show.
  settingsWindow_.reset();
  mainWindow_.reset();
  // The settings go later, as a member, since the state was built on a reference to them.
  state_.reset();
}

TraceStoreSource QuillbrookApp::traceStoreSource(std::filesystem::path databaseURL) {
  return {std::move(databaseURL), [](const std::filesystem::path& url) { return std::make_shared<TraceStore>(url); }};
}

void QuillbrookApp::show() { mainWindow_->show(); }

void QuillbrookApp::runStartupTask() { state_->library().bootstrap(true); }

} // namespace quillbrook
