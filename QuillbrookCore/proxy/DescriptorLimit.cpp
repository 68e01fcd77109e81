#include "proxy/DescriptorLimit.h"

#include <asio/error.hpp>

#include <cerrno>
#include <sys/resource.h>

namespace quillbrook::DescriptorLimit {

bool isDescriptorShortage(const std::error_code& ec) noexcept {
  // Asio reports accept() failures in a system category of its own, which
  // compares equal to no std::errc: look at the errno value itself.
  if (ec.category() != asio::error::get_system_category() && ec.category() != std::system_category() &&
      ec.category() != std::generic_category()) {
    return false;
  }
  switch (ec.value()) {
  case EMFILE:
  case ENFILE:
  case ENOBUFS:
  case ENOMEM:
    return true;
  default:
    return false;
  }
}

uint64_t raiseToHardLimit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
      limit = raised;
  }
  return static_cast<uint64_t>(limit.rlim_cur);
}

} // namespace quillbrook::DescriptorLimit
