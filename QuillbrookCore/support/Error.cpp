/*
 * Builds an error from its parts and joins prefix and detail once, at construction, so that what()
 * can return a pointer without allocating.
 */
#include "support/Error.h"

#include <utility>

namespace quillbrook {

Error::Error(ErrorKind kind, std::string detail)
    : Error(std::string(kind.code), std::string(kind.prefix), std::move(detail)) {}

Error::Error(std::string code, std::string prefix, std::string detail)
    : code_(std::move(code)), prefix_(std::move(prefix)), detail_(std::move(detail)) {
  description_.reserve(prefix_.size() + detail_.size());
  description_ += prefix_;
  description_ += detail_;
}

} // namespace quillbrook
