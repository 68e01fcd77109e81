// Freezes the canonical byte form, a stored format: each body in
// tests/data/canonical must keep producing exactly the bytes, spans, segments
// and breakpoints recorded next to it. A failure here means stored baselines
// would no longer match new prompts.

#include "analysis/CanonicalPromptExtractor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quillbrook {
namespace {

const std::filesystem::path kDir = std::filesystem::path(QB_TEST_DATA_DIR) / "canonical";

// Opens in binary mode so no platform translates line ends in a body whose exact bytes matter. A
// file that can't be opened reads as an empty string, which then fails in the JSON parse or leaves
// extract() without a prompt.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A case exists when its .expected.json file does: "chat.expected.json" has 18 characters, the
// suffix 14, so the name is "chat". Sorting gives a stable order, since directory iteration
// promises none.
std::vector<std::string> caseNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(kDir)) {
    const std::string file = entry.path().filename().string();
    const std::string suffix = ".expected.json";
    if (file.size() > suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
      names.push_back(file.substr(0, file.size() - suffix.size()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Without this floor, an empty data directory would let the loop in the next test run zero times
// and pass.
TEST(CanonicalGoldenTest, FixturesArePresent) { EXPECT_GE(caseNames().size(), 5u); }

TEST(CanonicalGoldenTest, BodiesKeepTheirCanonicalForm) {
  for (const std::string& name : caseNames()) {
    SCOPED_TRACE(name);
    const nlohmann::json golden = nlohmann::json::parse(readFile(kDir / (name + ".expected.json")));
    // Reading a const json with [] adds no missing key, so each key read this way has to be in the
    // fixture; optional ones are tested with contains() first.
    const nlohmann::json& request = golden["request"];
    const nlohmann::json& expected = golden["expected"];
    const auto provider = ProviderKind::fromRawValue(request["provider"].get<std::string>());
    ASSERT_TRUE(provider.has_value());
    const HeaderMap headers = request["headers"].get<HeaderMap>();
    const auto prompt = CanonicalPromptExtractor::extract(*provider, request["requestPath"].get<std::string>(),
                                                          readFile(kDir / (name + ".body.json")), headers, Timestamp{});
    ASSERT_TRUE(prompt.has_value());

    EXPECT_EQ(prompt->model, expected["model"].get<std::string>());
    EXPECT_EQ(prompt->sessionKey, expected["sessionKey"].get<std::string>());
    EXPECT_EQ(prompt->estimatedTokens, expected["estimatedTokens"].get<int64_t>());
    EXPECT_EQ(prompt->canonicalBytes, expected["canonicalBytes"].get<std::string>());

    const nlohmann::json& spans = expected["spans"];
    // The sizes are asserted before indexing, so the loop can't run past the shorter list. A
    // failed ASSERT ends the whole test, leaving later cases unchecked.
    ASSERT_EQ(prompt->spans.size(), spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
      // A span is recorded as a four-element array: start offset, end offset, JSON path and raw
      // role name.
      const BytePathSpan want{spans[i][0].get<int64_t>(), spans[i][1].get<int64_t>(), spans[i][2].get<std::string>(),
                              *SegmentRole::fromRawValue(spans[i][3].get<std::string>())};
      EXPECT_EQ(prompt->spans[i], want) << "span " << i;
    }

    const nlohmann::json& breakpoints = expected["cacheBreakpoints"];
    ASSERT_EQ(prompt->cacheBreakpoints.size(), breakpoints.size());
    for (size_t i = 0; i < breakpoints.size(); ++i)
      EXPECT_EQ(prompt->cacheBreakpoints[i], cacheBreakpointFromJSON(breakpoints[i]));

    const nlohmann::json& segments = expected["segments"];
    ASSERT_EQ(prompt->segments.size(), segments.size());
    for (size_t i = 0; i < segments.size(); ++i) {
      const CanonicalSegment& s = prompt->segments[i];
      const nlohmann::json& w = segments[i];
      EXPECT_EQ(s.role.rawValue(), w["role"].get<std::string>());
      EXPECT_EQ(s.jsonPath, w["jsonPath"].get<std::string>());
      // An absent key stands for nullopt, so a fixture can tell a segment without a sub-role from
      // one whose sub-role is an empty string.
      EXPECT_EQ(s.subRole, w.contains("subRole") ? std::optional(w["subRole"].get<std::string>()) : std::nullopt);
      EXPECT_EQ(s.hasCacheControl, w["hasCacheControl"].get<bool>());
      EXPECT_EQ(s.cacheTTL, w.contains("cacheTTL") ? std::optional(w["cacheTTL"].get<std::string>()) : std::nullopt);
      EXPECT_EQ(s.estimatedTokens, w["estimatedTokens"].get<int64_t>());
    }

    // The stored JSON form carries the same bytes and spans back.
    const CanonicalPrompt stored = canonicalPromptFromJSON(nlohmann::json::parse(toJSON(*prompt).dump()));
    EXPECT_EQ(stored, *prompt);
  }
}

} // namespace
} // namespace quillbrook
