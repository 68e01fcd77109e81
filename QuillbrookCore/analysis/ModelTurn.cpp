/*
 * Recognises generation requests by method and path ending. isModelTurn rejects other methods
 * first, cuts off the query or fragment, and then applies the suffix test of the provider's
 * dialect, so any prefix before the endpoint is accepted.
 */
#include "analysis/ModelTurn.h"

namespace quillbrook {
namespace {

bool isAnthropicGeneration(std::string_view path) noexcept { return path.ends_with("/messages"); }

bool isOpenAIGeneration(std::string_view path) noexcept {
  // "/chat/completions" also ends in "/completions"; "/responses/{id}" and
  // "/responses/input_tokens" do not end in "/responses".
  return path.ends_with("/completions") || path.ends_with("/responses");
}

bool isGeminiGeneration(std::string_view path) noexcept {
  return path.ends_with(":generateContent") || path.ends_with(":streamGenerateContent");
}

// Folds ASCII letters by hand, so the locale has no influence: "post" and "Post" both match.
bool isPost(std::string_view method) noexcept {
  if (method.size() != 4)
    return false;
  constexpr std::string_view post = "POST";
  for (size_t i = 0; i < 4; ++i) {
    const char c = method[i];
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (upper != post[i])
      return false;
  }
  return true;
}

} // namespace

bool isModelTurn(ProviderKind provider, std::string_view method, std::string_view requestPath) noexcept {
  if (!isPost(method))
    return false;
  // "/v1/messages?beta=true" becomes "/v1/messages". With neither mark present the search gives
  // npos and substr keeps the whole path.
  const std::string_view path = requestPath.substr(0, requestPath.find_first_of("?#"));
  switch (provider) {
  case ProviderKind::anthropic:
    return isAnthropicGeneration(path);
  case ProviderKind::openai:
  case ProviderKind::openrouter:
    return isOpenAIGeneration(path);
  case ProviderKind::gemini:
    return isGeminiGeneration(path);
  case ProviderKind::custom:
    // A custom upstream speaks any of the three dialects.
    return isAnthropicGeneration(path) || isOpenAIGeneration(path) || isGeminiGeneration(path);
  }
  // Reached only when no case above matches.
  return false;
}

} // namespace quillbrook
