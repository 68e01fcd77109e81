/*
 * Builds the error for a refused bind host. The detail begins with the host and a closing quote
 * because the kind's text ends with the opening one, and it is assembled before `host` is moved
 * away.
 */
#include "proxy/ReverseProxyError.h"

namespace quillbrook {

ReverseProxyError::ReverseProxyError(Case c, std::string host, std::string detail)
    : Error(errors::nonLoopbackHostNotAllowed, std::move(detail)), case_(c), host_(std::move(host)) {}

ReverseProxyError ReverseProxyError::nonLoopbackHostNotAllowed(std::string host) {
  std::string detail = host + "'. Quillbrook only binds to loopback (127.0.0.1, localhost, ::1) unless Allow LAN / "
                              "Docker (0.0.0.0) is explicitly enabled.";
  return ReverseProxyError(Case::nonLoopbackHostNotAllowed, std::move(host), std::move(detail));
}

} // namespace quillbrook
