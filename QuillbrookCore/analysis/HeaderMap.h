#pragma once

#include <map>
#include <string>

namespace quillbrook {

// Request headers, name as received to value. Where two names differ only in
// letter case, lookups that ignore case take the later entry in map order.
using HeaderMap = std::map<std::string, std::string>;

} // namespace quillbrook
