/*
 * Turns bursts of requests into single callback runs, using a single-shot timer for the pending
 * run and an elapsed clock for the spacing.
 */
#include "widgets/FrameThrottle.h"

#include <QTimer>

namespace quillbrook {

FrameThrottle::FrameThrottle(std::function<void()> run, QObject* parent)
    : QObject(parent), run_(std::move(run)), timer_(new QTimer(this)) {
  timer_->setSingleShot(true);
  timer_->setTimerType(Qt::PreciseTimer);
  connect(timer_, &QTimer::timeout, this, [this] {
    // Restarted before the callback, so the callback's own running time counts towards the frame.
    lastRun_.start();
    run_();
  });
}

void FrameThrottle::request() {
  if (timer_->isActive())
    return;
  const qint64 since = lastRun_.isValid() ? lastRun_.elapsed() : kFrameMilliseconds;
  // With the last run 5 ms ago the timer waits 11 ms; after 16 ms or more, or before any run, it
  // waits 0.
  timer_->start(since >= kFrameMilliseconds ? 0 : static_cast<int>(kFrameMilliseconds - since));
}

bool FrameThrottle::isPending() const { return timer_->isActive(); }

} // namespace quillbrook
