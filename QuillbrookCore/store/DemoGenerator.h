#pragma once

// The built-in demo dataset: 18 genuinely analysed traces in four scripted
// sessions that together provoke every root cause.

#include "analysis/TraceRecord.h"
#include "support/Timestamp.h"

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

namespace quillbrook::DemoGenerator {

// How the application recognises demo traces.
inline constexpr std::array<std::string_view, 4> kDemoSessionKeys{
    "claude-code-repo-refactor", "openai-research-agent", "anthropic-unoptimized-support-bot", "gemini-code-reviewer"};

// Everything but the random ids is the same on every call with the same base time.
std::vector<TraceRecord> generate18TurnDemoTraces(Timestamp baseTime);

// Opens (or creates) the database, clears it when `reset` is set, stores the
// 18 traces generated for one hour ago in one transaction and returns them as
// generated. Passes on whatever the store throws.
std::vector<TraceRecord> populateDemoDatabase(const std::filesystem::path& url, bool reset);

} // namespace quillbrook::DemoGenerator
