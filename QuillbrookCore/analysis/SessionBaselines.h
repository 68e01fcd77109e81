#pragma once

// The prompt each turn of a session is compared with. A provider keeps one
// prompt cache per model, so a turn's baseline is the latest prompt of its own
// provider, model and session; the session's latest prompt of another model
// stands in only while this model has none there (a model switch). The proxy,
// the trace loader, the shadow replay and the demo all pick baselines here.

#include "analysis/CanonicalPrompt.h"
#include "analysis/ProviderKind.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quillbrook {

class SessionBaselines {
public:
  using PromptPtr = std::shared_ptr<const CanonicalPrompt>;

  static std::string exactKey(ProviderKind provider, std::string_view model, std::string_view sessionKey);
  static std::string sessionWideKey(ProviderKind provider, std::string_view sessionKey);
  // The rule above, given the latest prompt of the model and of the session.
  static PromptPtr choose(PromptPtr sameModel, PromptPtr sessionWide) noexcept;

  [[nodiscard]] PromptPtr find(ProviderKind provider, std::string_view model, std::string_view sessionKey) const;
  void remember(ProviderKind provider, std::string_view model, std::string_view sessionKey, PromptPtr prompt);
  void clear() noexcept;

private:
  std::unordered_map<std::string, PromptPtr> latestByExactKey_;
  std::unordered_map<std::string, PromptPtr> latestBySessionKey_;
};

} // namespace quillbrook
