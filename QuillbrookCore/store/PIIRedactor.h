#pragma once

// Takes secrets (API keys, bearer tokens, signed web tokens, key-bearing query
// parameters, AWS, GitHub and Slack credentials, private key blocks) and
// personal data (e-mail addresses, telephone numbers, payment card numbers)
// out of what the system records and exports. Two strengths: secrets only (what the
// trace database keeps) and secrets plus personal data (what a bundle holds).
// Request paths and headers are always treated at full strength.
//
// Every function is pure and thread-safe; the rule tables are built once.

#include "analysis/CanonicalPrompt.h"
#include "analysis/JSONValue.h"
#include "analysis/TraceRecord.h"
#include "store/DiagnosticBundle.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillbrook {

namespace PIIRedactor {

using HeaderMap = std::map<std::string, std::string>;

// Header and JSON key names (lower case) whose value is a credential.
const std::set<std::string, std::less<>>& secretHeaderNames();
// The only request headers (lower case) a trace may keep.
const std::set<std::string, std::less<>>& safeDiagnosticHeaderAllowlist();

std::string redactSecretsOnly(std::string_view text);
// Secret rules, then the personal-data rules.
std::string redact(std::string_view text);

// Pairs keep their order and keys; a pair whose lower-cased key is a secret
// header name gets the string "[REDACTED_SECRET]" whatever its value.
JSONValue redactSecretsInJSON(const JSONValue& value);
JSONValue redactJSON(const JSONValue& value);

// The same prompt when nothing changed; otherwise rebuilt (bytes, spans and
// estimate written again from the redacted segments).
CanonicalPrompt redactSecretsInPrompt(const CanonicalPrompt& prompt);
std::shared_ptr<const CanonicalPrompt> redactSecretsInPrompt(const std::shared_ptr<const CanonicalPrompt>& prompt);
// Always rebuilt.
CanonicalPrompt redactPrompt(const CanonicalPrompt& prompt);

// Session key, snippets, fix text and prompt redacted at the given strength;
// request path and headers at full strength in both.
TraceRecord redactSecretsInTrace(const TraceRecord& trace);
TraceRecord redactTrace(const TraceRecord& trace);

// Every trace through redactTrace, their summary, schema version 1, exported now.
DiagnosticBundle exportBundle(const std::vector<TraceRecord>& traces);

// The query of a request path redacted; the part before the first "?" is kept.
std::string sanitizeRequestPath(std::string_view path);

// The allowed headers, names lower-cased, values redacted at full strength.
HeaderMap sanitizeHeaders(const HeaderMap& headers);

// The diff snippet of `source` around byte offset `around` with `radius`, in the
// same form as PrefixDiffEngine::extractUTF8Snippet (lossy UTF-8, line feeds as
// "\n", carriage returns dropped, "..." where the window was cut), with every
// secret that touches the window replaced. Secrets are looked for in the text
// around the window, so one that the window's edge cuts in half is hidden too.
std::string redactSecretsInSnippet(std::string_view source, int64_t around, int64_t radius);

namespace detail {
// The rules run over the whole text, without the shortcuts that skip a rule
// or restrict it to the neighbourhood of its hint (for tests that compare both).
std::string redactByFullScan(std::string_view text, bool personalData);
} // namespace detail

} // namespace PIIRedactor
} // namespace quillbrook
