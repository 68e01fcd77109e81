/*
 * Times made with at() go into makeRecord or anthropicPrompt, and the results are given to the
 * store, the loader or the replay. The functions are inline, so several test files can include
 * them without clashing at link time.
 */
#pragma once

// Small builders shared by the store tests: a temporary folder that removes
// itself, a prompt extracted from a real request body, and a plain record.

#include "analysis/CanonicalPromptExtractor.h"
#include "analysis/CostCalculator.h"
#include "analysis/PrefixDiffEngine.h"
#include "analysis/TraceRecord.h"
#include "support/Timestamp.h"
#include "support/UUID.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace quillbrook::testing {

class TempDir {
public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string; the path is
    // kept once that has succeeded.
    std::string pattern = (std::filesystem::temp_directory_path() / "qb-store-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // The overload with an error code does not throw on a failed removal, which matters in a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // One object owns the folder. A copy would delete it while the other still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
  std::filesystem::path path_;
};

// Fractions of a second are accepted. The value must be one that fromUnixSeconds can represent.
inline Timestamp at(double unixSeconds) { return *timestamp::fromUnixSeconds(unixSeconds); }

// An Anthropic prompt with one system block and the given user message.
inline std::shared_ptr<const CanonicalPrompt> anthropicPrompt(const std::string& model, const std::string& session,
                                                              const std::string& userText, Timestamp when,
                                                              const std::string& systemText = "You are terse.") {
  nlohmann::json body = {
      {"model", model},
      {"system", {{{"type", "text"}, {"text", systemText}, {"cache_control", {{"type", "ephemeral"}}}}}},
      {"messages", {{{"role", "user"}, {"content", userText}}}},
  };
  auto prompt = CanonicalPromptExtractor::extract(ProviderKind::anthropic, "/anthropic/v1/messages", body.dump(),
                                                  {{"x-quillbrook-session", session}}, when);
  if (!prompt)
    throw std::runtime_error("test body gave no prompt");
  return std::make_shared<const CanonicalPrompt>(std::move(*prompt));
}

// Prompt text of at least `bytes`: characters of every UTF-8 width, quotes,
// backslashes and line breaks, so its stored text needs escapes throughout.
inline std::string longPromptText(size_t bytes) {
  std::string text;
  // The loop stops after the line that reaches `bytes`, so the text may run over by part of a
  // line; the 64 spare bytes cover that.
  text.reserve(bytes + 64);
  for (size_t i = 0; text.size() < bytes; ++i)
    text += "line " + std::to_string(i) + ": caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \"quoted\" path\\to\n";
  return text;
}

inline TraceRecord makeRecord(Timestamp when, std::string session = "s1", std::string model = "claude-sonnet-4",
                              ProviderKind provider = ProviderKind::anthropic) {
  TraceRecord r;
  r.id = UUID::random();
  r.timestamp = when;
  r.provider = provider;
  r.model = std::move(model);
  r.sessionKey = std::move(session);
  r.httpMethod = "POST";
  r.requestPath = "/anthropic/v1/messages";
  r.statusCode = 200;
  r.isStreaming = true;
  r.ttftMs = 120.5;
  r.latencyMs = 640.25;
  // The order is raw input, cache creation, cache read, output. The cost is worked out from these
  // figures, so a test that replaces the usage later keeps the old cost unless it sets that too.
  r.usage = TokenUsage(provider, 100, 20, 300, 50);
  r.cost = CostCalculator::calculate(r.usage, r.model, RootCause::cacheHit, 0, false);
  r.diff.rootCause = RootCause::cacheHit;
  // The shape of a hit: all 10 earlier bytes are shared and the current prompt adds 2. No
  // canonical prompt is attached.
  r.diff.sharedPrefixBytes = 10;
  r.diff.previousBytesCount = 10;
  r.diff.currentBytesCount = 12;
  r.diff.expectedCacheableTokens = 3;
  r.diff.fixSuggestion = std::string(RootCause(RootCause::cacheHit).remediationSuggestion(provider, std::nullopt));
  r.sanitizedHeaders = {{"content-type", "application/json"}};
  return r;
}

} // namespace quillbrook::testing
