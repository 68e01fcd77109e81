/*
 * Counts reserved body bytes in one atomic that connections on different loop threads change
 * without a lock. A reservation takes only the difference when it grows and gives its whole amount
 * back on release, on destruction or when another is moved into it.
 */
#include "proxy/RequestBodyBudget.h"

#include <utility>

namespace quillbrook {

RequestBodyBudget& RequestBodyBudget::processWide() noexcept {
  static RequestBodyBudget budget(kProcessWideBytes);
  return budget;
}

bool RequestBodyBudget::take(std::size_t bytes) noexcept {
  std::size_t current = reserved_.load(std::memory_order_relaxed);
  do {
    // Subtracting keeps the sum from overflowing: with capacity 100 and 70 reserved, a request for
    // 40 fails because 40 > 30. A failed exchange reloads `current`, so the check runs again.
    if (bytes > capacity_ - current)
      return false;
  } while (!reserved_.compare_exchange_weak(current, current + bytes, std::memory_order_relaxed));
  return true;
}

RequestBodyBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

RequestBodyBudget::Reservation::~Reservation() { release(); }

RequestBodyBudget::Reservation& RequestBodyBudget::Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

bool RequestBodyBudget::Reservation::growTo(std::size_t bytes) noexcept {
  if (bytes <= bytes_)
    return true;
  if (!budget_ || !budget_->take(bytes - bytes_))
    return false;
  bytes_ = bytes;
  return true;
}

void RequestBodyBudget::Reservation::release() noexcept {
  // The budget pointer stays set, so a released reservation can grow again.
  if (budget_ && bytes_ > 0)
    budget_->give(bytes_);
  bytes_ = 0;
}

} // namespace quillbrook
