#pragma once

// The completion token of the connection code: expected failures come back
// as values (error_code first), never as exceptions.

#include "proxy/AsioConfig.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace quillbrook {

inline constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);

} // namespace quillbrook
