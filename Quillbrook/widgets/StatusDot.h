#pragma once

#include <QWidget>

namespace quillbrook {

// The proxy's status dot with its pulsing ring. The pulse starts when the dot
// is first shown, and only a ring on screen at that moment swings; a ring that
// appears later is drawn at rest in the pulse's outer state.
class StatusDot final : public QWidget {
  Q_OBJECT
public:
  explicit StatusDot(QWidget* parent = nullptr);

  void setRunning(bool running);

protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  bool running_ = false;
  bool pulseActive_ = false;
  qreal phase_ = 1.0; // 0: scale 0.85 / opacity 0.75; 1: scale 1.35 / opacity 0.15
};

} // namespace quillbrook
