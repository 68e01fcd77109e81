#pragma once

#include "support/Error.h"

#include <string>

namespace quillbrook {

namespace errors {
inline constexpr ErrorKind nonLoopbackHostNotAllowed{"proxy.nonLoopbackHostNotAllowed",
                                                     "Refusing to bind non-loopback host '"};
} // namespace errors

// Errors the proxy server throws; what() is the description the app shows.
class ReverseProxyError : public Error {
public:
  enum class Case { nonLoopbackHostNotAllowed };

  static ReverseProxyError nonLoopbackHostNotAllowed(std::string host);

  Case kind() const noexcept { return case_; }
  // The refused host text, as configured.
  const std::string& host() const noexcept { return host_; }

  friend bool operator==(const ReverseProxyError& a, const ReverseProxyError& b) noexcept {
    return a.case_ == b.case_ && static_cast<const Error&>(a) == static_cast<const Error&>(b);
  }

private:
  ReverseProxyError(Case c, std::string host, std::string detail);
  Case case_;
  std::string host_;
};

} // namespace quillbrook
