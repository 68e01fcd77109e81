/*
 * Runs a table of provider, HTTP method and request path through isModelTurn and compares each
 * answer with the expected flag. The rows pair endpoints that generate model output with their
 * near neighbours, such as token counting, batches, model lists and reads of stored responses. The
 * rows share no state, so their order is free and a new endpoint needs only a new row.
 */
#include "analysis/ModelTurn.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

// A path passes with or without a routing prefix such as /anthropic, and a query string changes
// nothing: /v1/messages?beta=true is a turn, /v1/messages/count_tokens?beta=true is not. The
// method counts too, though not its letter case. The provider selects the accepted paths:
// /v1/messages fails for gemini, while custom takes both the messages and the chat completions
// form.
TEST(ModelTurnTest, OnlyGenerationEndpointsAreTurns) {
  const struct {
    ProviderKind provider;
    const char* method;
    const char* path;
    bool turn;
  } cases[] = {
      {ProviderKind::anthropic, "POST", "/anthropic/v1/messages", true},
      {ProviderKind::anthropic, "POST", "/v1/messages?beta=true", true},
      {ProviderKind::anthropic, "post", "/v1/messages", true},
      {ProviderKind::anthropic, "POST", "/v1/messages/count_tokens", false},
      {ProviderKind::anthropic, "POST", "/v1/messages/count_tokens?beta=true", false},
      {ProviderKind::anthropic, "POST", "/v1/messages/batches", false},
      {ProviderKind::anthropic, "GET", "/v1/messages/batches/msgbatch_01/results", false},
      {ProviderKind::anthropic, "GET", "/v1/models", false},
      {ProviderKind::anthropic, "GET", "/v1/messages", false},
      {ProviderKind::openai, "POST", "/openai/v1/chat/completions", true},
      {ProviderKind::openai, "POST", "/v1/completions", true},
      {ProviderKind::openai, "POST", "/v1/responses", true},
      {ProviderKind::openai, "GET", "/v1/responses", false},
      {ProviderKind::openai, "GET", "/v1/responses/resp_123", false},
      {ProviderKind::openai, "POST", "/v1/responses/resp_123/cancel", false},
      {ProviderKind::openai, "POST", "/v1/responses/input_tokens", false},
      {ProviderKind::openai, "GET", "/v1/chat/completions", false},
      {ProviderKind::openai, "GET", "/v1/models", false},
      {ProviderKind::openai, "POST", "/v1/embeddings", false},
      {ProviderKind::openrouter, "POST", "/openrouter/api/v1/chat/completions", true},
      {ProviderKind::openrouter, "GET", "/openrouter/api/v1/models", false},
      {ProviderKind::gemini, "POST", "/v1beta/models/gemini-2.5-pro:generateContent", true},
      {ProviderKind::gemini, "POST", "/gemini/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse", true},
      {ProviderKind::gemini, "POST", "/v1beta/models/gemini-2.5-pro:countTokens", false},
      {ProviderKind::gemini, "GET", "/v1beta/models", false},
      {ProviderKind::gemini, "POST", "/v1/messages", false},
      {ProviderKind::custom, "POST", "/custom/v1/chat/completions", true},
      {ProviderKind::custom, "POST", "/custom/v1/messages", true},
      {ProviderKind::custom, "POST", "/custom/v1/messages/count_tokens", false},
      {ProviderKind::custom, "GET", "/custom/v1/models", false},
  };
  // Rows carry no name, so the failure text prints the three inputs to identify the one that
  // broke.
  for (const auto& c : cases)
    EXPECT_EQ(isModelTurn(c.provider, c.method, c.path), c.turn)
        << c.provider.rawValue() << ' ' << c.method << ' ' << c.path;
}

} // namespace
} // namespace quillbrook
