#pragma once

// Bounds the memory that buffered request bodies take across every
// connection of the process. A connection reserves the bytes of its request
// as they arrive (or as declared, before they arrive); the reservation lives
// as long as the body does, and gives the bytes back when it ends.

#include <atomic>
#include <cstddef>

namespace quillbrook {

class RequestBodyBudget {
public:
  // What every proxy of the process may hold in request bodies at once.
  static constexpr std::size_t kProcessWideBytes = std::size_t{1} << 30;

  explicit RequestBodyBudget(std::size_t capacityBytes) noexcept : capacity_(capacityBytes) {}
  RequestBodyBudget(const RequestBodyBudget&) = delete;
  RequestBodyBudget& operator=(const RequestBodyBudget&) = delete;

  // The budget of kProcessWideBytes that every server shares.
  static RequestBodyBudget& processWide() noexcept;

  // Bytes of one body, held until it is destroyed or released. Move-only.
  class Reservation {
  public:
    Reservation() noexcept = default;
    explicit Reservation(RequestBodyBudget& budget) noexcept : budget_(&budget) {}
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation();

    // Holds at least `bytes` (never shrinks); false, holding what it held,
    // when the budget cannot give the difference.
    [[nodiscard]] bool growTo(std::size_t bytes) noexcept;
    void release() noexcept;
    std::size_t bytes() const noexcept { return bytes_; }

  private:
    RequestBodyBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
  };

  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t reservedBytes() const noexcept { return reserved_.load(std::memory_order_relaxed); }

private:
  bool take(std::size_t bytes) noexcept;
  void give(std::size_t bytes) noexcept { reserved_.fetch_sub(bytes, std::memory_order_relaxed); }

  const std::size_t capacity_;
  std::atomic<std::size_t> reserved_{0};
};

} // namespace quillbrook
