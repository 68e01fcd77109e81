#pragma once

// File descriptors are what a busy proxy runs out of first: each client
// connection holds one, each upstream connection another.

#include "proxy/AsioConfig.h"

#include <cstdint>
#include <system_error>

namespace quillbrook::DescriptorLimit {

// An accept() that failed because the process or the system has no
// descriptor (or socket memory) left; retrying at once only spins.
bool isDescriptorShortage(const std::error_code& ec) noexcept;

// Raises the soft RLIMIT_NOFILE to the hard limit (desktops start processes
// at 1024, below the connection cap). Gives the soft limit in force afterwards.
uint64_t raiseToHardLimit() noexcept;

} // namespace quillbrook::DescriptorLimit
