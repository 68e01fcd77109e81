#pragma once

// The background work of the application state: the two thread pools, the
// life token every result checks before it publishes, and the count of tasks
// still pending. The state and each of its parts share one instance.

#include "state/BackgroundWork.h"

#include <QThreadPool>

#include <chrono>
#include <memory>

namespace quillbrook {

class StateTasks {
public:
  StateTasks();
  ~StateTasks();

  StateTasks(const StateTasks&) = delete;
  StateTasks& operator=(const StateTasks&) = delete;

  QThreadPool& workPool() { return *workPool_; }       // user-initiated work
  QThreadPool& utilityPool() { return *utilityPool_; } // the watcher, at low priority
  std::weak_ptr<void> alive() const { return lifeToken_; }

  // Runs `work` on `pool` and `apply(Outcome)` on the main thread while the state lives.
  template <class Work, class Apply>
  void launch(QThreadPool& pool, Work work, Apply apply) {
    ++pending_;
    background::run(pool, lifeToken_, std::move(work), [this, apply = std::move(apply)](auto outcome) mutable {
      --pending_;
      apply(std::move(outcome));
    });
  }

  // Work that is pending without a pool task (a health probe, a watcher tick between its steps).
  void hold() { ++pending_; }
  void release() { --pending_; }
  bool idle() const { return pending_ == 0; }

  // Ends publishing: results still running finish without touching the state.
  void shutDown();
  // Waits (running the event loop) until nothing is pending.
  bool waitForIdle(std::chrono::milliseconds timeout);

private:
  std::shared_ptr<int> lifeToken_;
  std::unique_ptr<QThreadPool> workPool_;
  std::unique_ptr<QThreadPool> utilityPool_;
  int pending_ = 0;
};

} // namespace quillbrook
