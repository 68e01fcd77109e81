#pragma once

#include <QWidget>

namespace quillbrook {

class AppState;

// The application's settings window: one instance, its content a SettingsView
// sharing the one AppState.
class SettingsWindow final : public QWidget {
  Q_OBJECT

public:
  explicit SettingsWindow(AppState& state, QWidget* parent = nullptr);
  // Builds fresh content each time it is opened, so its view state starts anew.
  void present();

private:
  void placeOnScreen();

  AppState& state_;
  QWidget* content_ = nullptr;
};

} // namespace quillbrook
