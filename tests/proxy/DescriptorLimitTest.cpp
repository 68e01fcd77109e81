#include "proxy/DescriptorLimit.h"

#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace quillbrook {
namespace {

TEST(DescriptorLimitTest, RecognisesTheShortagesAsAsioReportsThem) {
  const struct {
    const char* name;
    std::error_code code;
    bool shortage;
  } cases[] = {
      {"asio: no descriptors", asio::error::no_descriptors, true},
      {"asio: no buffer space", asio::error::no_buffer_space, true},
      {"asio: no memory", asio::error::no_memory, true},
      {"asio: system-wide table full", std::error_code(ENFILE, asio::error::get_system_category()), true},
      {"std: no descriptors", std::make_error_code(std::errc::too_many_files_open), true},
      {"asio: aborted connection", asio::error::connection_aborted, false},
      {"asio: operation aborted", asio::error::operation_aborted, false},
      {"asio: would block", asio::error::would_block, false},
      {"another category with the same number", std::error_code(EMFILE, asio::error::get_misc_category()), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DescriptorLimit::isDescriptorShortage(c.code), c.shortage) << c.name;
}

// In a child process: the limits change for the whole process.
TEST(DescriptorLimitTest, AFailedAcceptWithoutDescriptorsIsAShortage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [] {
    rlimit limit{64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
      std::_Exit(2);
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    // UBSan checks an object's dynamic type once, through a pipe: let it see
    // the error category while a descriptor is still free.
    if (std::error_code(asio::error::would_block) == asio::error::connection_aborted)
      std::_Exit(3);
    std::vector<int> filler;
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0))
      filler.push_back(fd);
    asio::ip::tcp::socket accepted(io);
    std::error_code ec;
    acceptor.accept(accepted, ec);
    for (int fd : filler)
      ::close(fd); // the sanitizers' own checks need a descriptor or two
    std::_Exit(DescriptorLimit::isDescriptorShortage(ec) ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST(DescriptorLimitTest, RaisesTheSoftLimitToTheHardLimit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [] {
    rlimit limit{256, 512};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
      std::_Exit(2);
    if (DescriptorLimit::raiseToHardLimit() != 512)
      std::_Exit(1);
    rlimit raised{};
    ::getrlimit(RLIMIT_NOFILE, &raised);
    std::_Exit(raised.rlim_cur == 512 && raised.rlim_max == 512 ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace quillbrook
