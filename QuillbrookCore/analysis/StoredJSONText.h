#pragma once

// Stored JSON text of the large records, written directly instead of through
// an nlohmann tree. Each function returns exactly
// strictjson::dumpCompact(toJSON(x)) and throws the same errors.

#include "analysis/CanonicalPrompt.h"
#include "analysis/JSONValue.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace quillbrook {

void appendStoredJSONText(std::string& out, const JSONValue& value);
void appendStoredJSONText(std::string& out, const CanonicalPrompt& prompt);
std::string storedJSONText(const CanonicalPrompt& prompt);

// The same text for a prompt too large to hold twice: handed to `write` in
// pieces, in order, each about `pieceBytes` long (a little longer where a
// character or an escape would be cut), none kept after its call. Returns the
// text's length.
inline constexpr size_t kStoredTextPieceBytes = size_t{1} << 20;
size_t writeStoredJSONText(const CanonicalPrompt& prompt, size_t pieceBytes,
                           const std::function<void(std::string_view)>& write);
// The length of that text, measured without keeping it.
size_t storedJSONTextSize(const CanonicalPrompt& prompt);

} // namespace quillbrook
