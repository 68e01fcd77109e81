#pragma once

// Background work that comes back to the main thread as a value. The worker
// gets copies only; the result is applied on the main thread if the owner
// still lives (its life token), otherwise it is dropped.

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace quillbrook::background {

template <class T>
struct Outcome {
  std::optional<T> value;
  QString error; // the failure's description when value is absent
  bool ok() const { return value.has_value(); }
};

struct Done {};

// Queues `fn` on the main thread; it runs only while `alive` can be locked.
template <class Fn>
void postToMain(std::weak_ptr<void> alive, Fn fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr)
    return;
  QMetaObject::invokeMethod(
      app,
      [alive = std::move(alive), fn = std::make_shared<Fn>(std::move(fn))]() {
        if (auto keep = alive.lock())
          (*fn)();
      },
      Qt::QueuedConnection);
}

inline QString describe(const std::exception& error) { return QString::fromUtf8(error.what()); }

// Runs `work()` on `pool`; `apply(Outcome<R>)` then runs on the main thread.
// A work that returns void yields Outcome<Done>.
template <class Work, class Apply>
void run(QThreadPool& pool, std::weak_ptr<void> alive, Work work, Apply apply) {
  using Raw = std::invoke_result_t<Work&>;
  using R = std::conditional_t<std::is_void_v<Raw>, Done, Raw>;
  struct Job {
    std::weak_ptr<void> alive;
    Work work;
    Apply apply;
  };
  // QThreadPool copies its callable; the job itself may hold move-only parts.
  auto job = std::make_shared<Job>(Job{std::move(alive), std::move(work), std::move(apply)});
  pool.start([job]() {
    auto outcome = std::make_shared<Outcome<R>>();
    try {
      if constexpr (std::is_void_v<Raw>) {
        job->work();
        outcome->value.emplace();
      } else {
        outcome->value.emplace(job->work());
      }
    } catch (const std::exception& error) {
      outcome->error = describe(error);
    } catch (...) {
      outcome->error = QStringLiteral("Unknown error");
    }
    postToMain(job->alive, [job, outcome]() { job->apply(std::move(*outcome)); });
  });
}

} // namespace quillbrook::background
