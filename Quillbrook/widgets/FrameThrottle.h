#pragma once

// Runs a view's refresh at most once per display frame. A request within a
// frame of the last run waits for that frame to end; requests that come while
// one waits join it. The first request after a quiet frame runs at once (in
// the next turn of the event loop), so a single change is never delayed.

#include <QElapsedTimer>
#include <QObject>

#include <functional>

class QTimer;

namespace quillbrook {

class FrameThrottle final : public QObject {
  Q_OBJECT
public:
  static constexpr int kFrameMilliseconds = 16;

  FrameThrottle(std::function<void()> run, QObject* parent);

  void request();
  bool isPending() const;

private:
  std::function<void()> run_;
  QTimer* timer_ = nullptr;
  QElapsedTimer lastRun_;
};

} // namespace quillbrook
