#pragma once

// Reads tests/data/agent-turns: request bodies real clients sent, in order,
// with the usage a provider stand-in reported for each (index.tsv).

#include "analysis/ProviderKind.h"
#include "analysis/TokenUsage.h"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillbrook::testing {

struct AgentTurn {
  std::string file;
  std::string method;
  std::string url; // as the client sent it, without the proxy's route prefix
  std::string model;
  bool stream = false;
  ProviderKind provider = ProviderKind::custom;
  TokenUsage usage;
  std::string body;

  // The provider read part of the prompt from its cache.
  bool readFromCache() const { return usage.cacheReadTokens > 0; }
  std::string routedPath() const { return (provider == ProviderKind::anthropic ? "/anthropic" : "/openai") + url; }
};

inline std::filesystem::path agentTurnsDir() { return std::filesystem::path(QB_TEST_DATA_DIR) / "agent-turns"; }

inline std::string readAgentTurnFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path.string());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// "in=0 create=545 read=0" (Anthropic) or "prompt=544 cached=0" / "input=541 cached=0".
inline TokenUsage parseReportedUsage(ProviderKind provider, std::string_view text) {
  std::map<std::string, int64_t, std::less<>> counts;
  std::istringstream words{std::string(text)};
  for (std::string word; words >> word;) {
    const size_t eq = word.find('=');
    int64_t value = 0;
    std::from_chars(word.data() + eq + 1, word.data() + word.size(), value);
    counts[word.substr(0, eq)] = value;
  }
  if (provider == ProviderKind::anthropic)
    return TokenUsage(provider, counts["in"], counts["create"], counts["read"], 1);
  // OpenAI's input count includes the cached tokens.
  return TokenUsage(provider, counts.contains("prompt") ? counts["prompt"] : counts["input"], 0, counts["cached"], 1);
}

inline std::vector<AgentTurn> loadAgentTurns() {
  std::istringstream index(readAgentTurnFile(agentTurnsDir() / "index.tsv"));
  std::vector<AgentTurn> turns;
  std::string line;
  std::getline(index, line); // column names
  while (std::getline(index, line)) {
    if (line.empty())
      continue;
    std::vector<std::string> columns;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');)
      columns.push_back(field);
    if (columns.size() < 8)
      throw std::runtime_error("short index line: " + line);
    AgentTurn turn;
    turn.file = columns[0];
    turn.method = columns[1];
    turn.url = columns[2];
    turn.model = columns[4];
    turn.stream = columns[6] == "true";
    turn.provider = turn.url.starts_with("/v1/messages") ? ProviderKind::anthropic : ProviderKind::openai;
    turn.usage = parseReportedUsage(turn.provider, columns[7]);
    turn.body = readAgentTurnFile(agentTurnsDir() / turn.file);
    turns.push_back(std::move(turn));
  }
  return turns;
}

} // namespace quillbrook::testing
