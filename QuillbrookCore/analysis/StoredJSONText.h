#pragma once

// Stored JSON text of the large records, written directly instead of through
// an nlohmann tree. Each function returns exactly
// strictjson::dumpCompact(toJSON(x)) and throws the same errors.

#include "analysis/CanonicalPrompt.h"
#include "analysis/JSONValue.h"

#include <string>

namespace quillbrook {

void appendStoredJSONText(std::string& out, const JSONValue& value);
void appendStoredJSONText(std::string& out, const CanonicalPrompt& prompt);
std::string storedJSONText(const CanonicalPrompt& prompt);

} // namespace quillbrook
