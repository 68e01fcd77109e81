/*
 * Sizes the two pools, and winds them down or waits until pending work has been delivered.
 */
#include "state/StateTasks.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>

namespace quillbrook {

StateTasks::StateTasks()
    : lifeToken_(std::make_shared<int>(0)), workPool_(std::make_unique<QThreadPool>()),
      utilityPool_(std::make_unique<QThreadPool>()) {
  workPool_->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
  utilityPool_->setMaxThreadCount(1);
  utilityPool_->setThreadPriority(QThread::LowPriority);
}

StateTasks::~StateTasks() { shutDown(); }

void StateTasks::shutDown() {
  // Dropped before the waits, so a result that finishes during them finds the token expired.
  lifeToken_.reset();
  // Workers only hold copies; wait so none outlives what they reference.
  workPool_->waitForDone();
  utilityPool_->waitForDone();
}

bool StateTasks::waitForIdle(std::chrono::milliseconds timeout) {
  QDeadlineTimer deadline(timeout.count());
  // The count falls when result callbacks run on the main thread, so sleeping without processing
  // events would only reach the deadline.
  while (pending_ > 0) {
    if (deadline.hasExpired())
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  QCoreApplication::processEvents();
  return true;
}

} // namespace quillbrook
