#pragma once

// Which requests are turns of a conversation with a model. Token counting,
// model lists, batches and stored-response lookups pass through the proxy too;
// they are traced, but they are not prompts the provider caches and never a
// baseline for the next turn.

#include "analysis/ProviderKind.h"

#include <string_view>

namespace quillbrook {

// `requestPath` may carry a query; only the path before it is read. A
// generation endpoint is always a POST: a GET there lists stored objects.
[[nodiscard]] bool isModelTurn(ProviderKind provider, std::string_view method, std::string_view requestPath) noexcept;

} // namespace quillbrook
