#pragma once

// Turns a provider request body (Anthropic messages, OpenAI chat, OpenAI
// responses, Gemini) into its canonical prompt. Pure functions, no state.

#include "analysis/CacheBreakpoint.h"
#include "analysis/CanonicalPrompt.h"
#include "analysis/CanonicalSegment.h"
#include "analysis/HeaderMap.h"
#include "analysis/JSONValue.h"
#include "analysis/ProviderKind.h"
#include "support/Timestamp.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbrook::CanonicalPromptExtractor {

// Absent when the body is empty or not JSON.
std::optional<CanonicalPrompt> extract(ProviderKind provider, std::string_view requestPath, std::string_view body,
                                       const HeaderMap& headers, Timestamp timestamp);
// The same from an already parsed body.
CanonicalPrompt extract(ProviderKind provider, std::string_view requestPath, const JSONValue& root,
                        const HeaderMap& headers, Timestamp timestamp);

// Same provider, model, session key and timestamp; bytes and spans written
// from `segments`; estimatedTokens is the sum of the segments' estimates as given.
CanonicalPrompt rebuildPrompt(const CanonicalPrompt& from, std::vector<CanonicalSegment> segments,
                              std::vector<CacheBreakpoint> breakpoints);

// ceil(estimatedUTF8ByteCount / 4); 0 for an empty value.
int64_t estimateTokens(const JSONValue& value);
std::string resolveModel(ProviderKind provider, std::string_view requestPath, const JSONValue& root);
std::string resolveSessionKey(const HeaderMap& headers, const JSONValue& root);

namespace detail {
std::optional<CacheBreakpoint> parseCacheControl(const JSONValue& value, std::string_view path);
std::optional<CacheBreakpoint> findMessageCacheBreakpoint(const JSONValue& message, std::string_view basePath);
void extractAnthropic(const JSONValue& root, std::vector<CanonicalSegment>& segments,
                      std::vector<CacheBreakpoint>& breakpoints);
void extractOpenAIChat(const JSONValue& root, std::vector<CanonicalSegment>& segments,
                       std::vector<CacheBreakpoint>& breakpoints);
void extractOpenAIResponses(const JSONValue& root, std::vector<CanonicalSegment>& segments,
                            std::vector<CacheBreakpoint>& breakpoints);
void extractGemini(const JSONValue& root, std::vector<CanonicalSegment>& segments,
                   std::vector<CacheBreakpoint>& breakpoints);
} // namespace detail

} // namespace quillbrook::CanonicalPromptExtractor
