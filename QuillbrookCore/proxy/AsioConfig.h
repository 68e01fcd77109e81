#pragma once

// Included before any Asio header. Asio 1.22 only recognises clang's
// coroutines through <experimental/coroutine>, which libstdc++ lacks; clang 14
// implements the standard ones, so say so.

#if defined(__clang__) && !defined(ASIO_HAS_CO_AWAIT) && defined(__cpp_impl_coroutine) && __has_include(<coroutine>)
#define ASIO_HAS_CO_AWAIT 1
#endif
