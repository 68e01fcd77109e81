/*
 * Keeps the latest prompt in two maps, one keyed with the model and one without, and picks between
 * them on lookup. After prompts for m1 and then m2 in one session, a lookup for m1 finds its own
 * prompt, while m3 falls back to the one of m2.
 */
#include "analysis/SessionBaselines.h"

#include <utility>

namespace quillbrook {

// Provider anthropic, model "m1" and session "s" give "anthropic|m1|s".
std::string SessionBaselines::exactKey(ProviderKind provider, std::string_view model, std::string_view sessionKey) {
  std::string key(provider.rawValue());
  key += '|';
  key += model;
  key += '|';
  key += sessionKey;
  return key;
}

std::string SessionBaselines::sessionWideKey(ProviderKind provider, std::string_view sessionKey) {
  std::string key(provider.rawValue());
  key += '|';
  key += sessionKey;
  return key;
}

// Returns null when both are null, which find passes on for a session with no prompt yet.
SessionBaselines::PromptPtr SessionBaselines::choose(PromptPtr sameModel, PromptPtr sessionWide) noexcept {
  return sameModel ? std::move(sameModel) : std::move(sessionWide);
}

SessionBaselines::PromptPtr SessionBaselines::find(ProviderKind provider, std::string_view model,
                                                   std::string_view sessionKey) const {
  PromptPtr sameModel;
  if (auto hit = latestByExactKey_.find(exactKey(provider, model, sessionKey)); hit != latestByExactKey_.end())
    sameModel = hit->second;
  PromptPtr sessionWide;
  if (auto hit = latestBySessionKey_.find(sessionWideKey(provider, sessionKey)); hit != latestBySessionKey_.end())
    sessionWide = hit->second;
  return choose(std::move(sameModel), std::move(sessionWide));
}

void SessionBaselines::remember(ProviderKind provider, std::string_view model, std::string_view sessionKey,
                                PromptPtr prompt) {
  // The first store copies the shared pointer and the second moves it; swapped, the session-wide
  // entry would be null.
  latestBySessionKey_[sessionWideKey(provider, sessionKey)] = prompt;
  latestByExactKey_[exactKey(provider, model, sessionKey)] = std::move(prompt);
}

void SessionBaselines::clear() noexcept {
  latestByExactKey_.clear();
  latestBySessionKey_.clear();
}

} // namespace quillbrook
