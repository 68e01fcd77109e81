#pragma once

// The application: the one AppState of the process, the main window with its
// menu commands and the settings window. Creating it opens nothing; showing
// the main window runs the start-up task (load the traces, then watch the
// database). The proxy never starts by itself.

#include "state/TraceStoreSource.h"

#include <QObject>

#include <filesystem>
#include <memory>

class QSettings;

namespace quillbrook {

class AppState;
class MainWindow;
class SettingsWindow;

class QuillbrookApp final : public QObject {
  Q_OBJECT

public:
  // The default database location and the standard settings domain.
  QuillbrookApp();
  // For tests: another database file and settings store.
  QuillbrookApp(std::filesystem::path databaseURL, std::unique_ptr<QSettings> settings);
  ~QuillbrookApp() override;

  // The one place that makes trace stores: a fresh connection on `databaseURL` per call.
  static TraceStoreSource traceStoreSource(std::filesystem::path databaseURL);

  AppState& state() const { return *state_; }
  MainWindow& mainWindow() const { return *mainWindow_; }

  // Shows the main window; its first showing starts the start-up task.
  void show();

private:
  void runStartupTask();

  std::unique_ptr<QSettings> settings_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<MainWindow> mainWindow_;
  std::unique_ptr<SettingsWindow> settingsWindow_;
};

} // namespace quillbrook
