/*
 * Exercises the byte budget that request bodies share: reservations grow against one capacity, are
 * refused what does not fit, and give their bytes back on release or destruction. One test walks a
 * single thread through growing, moving and releasing, another lets eight threads compete for 1000
 * bytes, and the last pins the size and identity of the process-wide instance.
 */
#include "proxy/RequestBodyBudget.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

namespace quillbrook {
namespace {

TEST(RequestBodyBudgetTest, ReservationsGrowWithinTheCapacityAndGiveTheirBytesBack) {
  RequestBodyBudget budget(100);
  {
    RequestBodyBudget::Reservation first(budget);
    EXPECT_TRUE(first.growTo(60));
    EXPECT_TRUE(first.growTo(40)) << "never shrinks";
    EXPECT_EQ(first.bytes(), 60U);
    RequestBodyBudget::Reservation second(budget);
    // 60 + 41 is 101, one byte over the capacity; the 40 asked for next fits exactly.
    EXPECT_FALSE(second.growTo(41));
    EXPECT_EQ(second.bytes(), 0U) << "a refused growth holds nothing more";
    EXPECT_TRUE(second.growTo(40));
    EXPECT_EQ(budget.reservedBytes(), 100U);

    RequestBodyBudget::Reservation moved = std::move(first);
    EXPECT_EQ(moved.bytes(), 60U);
    EXPECT_EQ(budget.reservedBytes(), 100U) << "moving keeps the bytes held once";
    moved.release();
    EXPECT_EQ(budget.reservedBytes(), 40U);
    EXPECT_TRUE(moved.growTo(60)) << "a released reservation can hold again";
  }
  EXPECT_EQ(budget.reservedBytes(), 0U);
  RequestBodyBudget::Reservation unbound;
  EXPECT_FALSE(unbound.growTo(1));
  EXPECT_TRUE(unbound.growTo(0));
}

TEST(RequestBodyBudgetTest, ConcurrentReservationsNeverPassTheCapacity) {
  RequestBodyBudget budget(1000);
  std::vector<std::thread> threads;
  std::vector<RequestBodyBudget::Reservation> held(8);
  for (std::size_t t = 0; t < held.size(); ++t) {
    // The vector has its final size already, so the reference the thread captures stays valid.
    held[t] = RequestBodyBudget::Reservation(budget);
    threads.emplace_back([&reservation = held[t]] {
      for (std::size_t bytes = 1; bytes <= 1000; ++bytes) {
        if (!reservation.growTo(bytes))
          break;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  std::size_t total = 0;
  for (const auto& reservation : held)
    total += reservation.bytes();
  EXPECT_EQ(total, budget.reservedBytes());
  // Threads grow by one byte at a time and give nothing back, so growth ends when no single byte
  // is left.
  EXPECT_EQ(total, 1000U) << "the budget fills up to its capacity and no further";
  held.clear();
  EXPECT_EQ(budget.reservedBytes(), 0U);
}

TEST(RequestBodyBudgetTest, TheProcessWideBudgetIsOneGibibyte) {
  EXPECT_EQ(RequestBodyBudget::processWide().capacity(), std::size_t{1} << 30);
  EXPECT_EQ(&RequestBodyBudget::processWide(), &RequestBodyBudget::processWide());
}

} // namespace
} // namespace quillbrook
