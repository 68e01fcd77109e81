#include "store/PIIRedactor.h"

#include "analysis/CanonicalPromptExtractor.h"
#include "support/Text.h"
#include "support/Timestamp.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace quillbrook::PIIRedactor {
namespace {

struct RedactionRule {
  std::optional<std::string> literalHint;
  bool caseInsensitiveHint = false;
  std::unique_ptr<icu::RegexPattern> regex;
  icu::UnicodeString replacement;
  // The replacement without a leading "$1": what stands in for the secret part
  // of a match (the first capture group, when the template keeps it, is not secret).
  std::string secretReplacement;
  bool keepsFirstGroup = false;
  size_t index = 0;
  // A cheaper test that every match of the pattern implies (never false when
  // the pattern would match); absent when the hint is all there is.
  bool (*mayMatch)(std::string_view text, bool ascii) = nullptr;
  int maxLead = -1;
  // A test on each match (its UTF-8 bytes) that the pattern cannot express; a
  // match it refuses stays as it is.
  bool (*accept)(std::string_view match) = nullptr;
};

struct RuleSource {
  const char* hint;
  bool caseInsensitiveHint;
  const char* pattern;
  const char* replacement;
  bool (*mayMatch)(std::string_view text, bool ascii) = nullptr;
  // How far before its hint a match can start; -1 when unbounded.
  int maxLead = -1;
  bool (*accept)(std::string_view match) = nullptr;
};

bool isASCIIAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The key rules match only where their prefix is not preceded by a letter or
// digit ("ask-" in ordinary text holds "sk-" but cannot match).
template <const char* Prefix>
bool prefixAtBoundary(std::string_view text, bool) {
  const std::string_view prefix = Prefix;
  for (size_t pos = text.find(prefix); pos != std::string_view::npos; pos = text.find(prefix, pos + 1))
    if (pos == 0 || !isASCIIAlnum(text[pos - 1]))
      return true;
  return false;
}

bool endsWithIgnoringASCIICase(std::string_view text, std::string_view lowerSuffix) {
  if (text.size() < lowerSuffix.size())
    return false;
  std::string_view tail = text.substr(text.size() - lowerSuffix.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lowerSuffix[i])
      return false;
  }
  return true;
}

bool isASCIISpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A key-bearing query parameter: "?" or "&", a key name, "=", a value. Only
// decided for ASCII text; elsewhere case folding could make other letters match.
bool mayHoldKeyParameter(std::string_view text, bool ascii) {
  if (!ascii)
    return true;
  for (size_t pos = text.find('='); pos != std::string_view::npos; pos = text.find('=', pos + 1)) {
    if (pos + 1 >= text.size() || text[pos + 1] == '&' || isASCIISpace(text[pos + 1]))
      continue;
    std::string_view before = text.substr(0, pos);
    for (auto [name, qualifier] : {std::pair<std::string_view, std::string_view>{"key", "api_"},
                                   std::pair<std::string_view, std::string_view>{"token", "access_"}}) {
      if (!endsWithIgnoringASCIICase(before, name))
        continue;
      std::string_view rest = before.substr(0, before.size() - name.size());
      if (!rest.empty() && (rest.back() == '?' || rest.back() == '&'))
        return true;
      if (endsWithIgnoringASCIICase(rest, qualifier)) {
        rest.remove_suffix(qualifier.size());
        if (!rest.empty() && (rest.back() == '?' || rest.back() == '&'))
          return true;
      }
    }
  }
  return false;
}

// An AWS access key id: "AKIA" or "ASIA" not preceded by a letter or digit.
bool mayHoldAWSKeyID(std::string_view text, bool) {
  for (std::string_view prefix : {std::string_view("AKIA"), std::string_view("ASIA")})
    for (size_t pos = text.find(prefix); pos != std::string_view::npos; pos = text.find(prefix, pos + 1))
      if (pos == 0 || !isASCIIAlnum(text[pos - 1]))
        return true;
  return false;
}

// A GitHub token: "gh" and one of "pousr" before the hint's "_", or "github_pat_".
bool mayHoldGitHubToken(std::string_view text, bool) {
  for (size_t pos = text.find("gh"); pos != std::string_view::npos; pos = text.find("gh", pos + 1)) {
    if (pos > 0 && isASCIIAlnum(text[pos - 1]))
      continue;
    std::string_view rest = text.substr(pos + 2);
    if (rest.size() >= 2 && rest[1] == '_' && std::string_view("pousr").find(rest[0]) != std::string_view::npos)
      return true;
  }
  for (size_t pos = text.find("github_pat_"); pos != std::string_view::npos; pos = text.find("github_pat_", pos + 1))
    if (pos == 0 || !isASCIIAlnum(text[pos - 1]))
      return true;
  return false;
}

// A card number needs at least 13 digits somewhere in the text.
bool mayHoldCardNumber(std::string_view text, bool) {
  size_t digits = 0;
  for (char c : text)
    if (c >= '0' && c <= '9' && ++digits >= 13)
      return true;
  return false;
}

// The Luhn check over the digits of a match (its blanks and dashes skipped).
bool passesLuhn(std::string_view match) {
  int sum = 0;
  bool doubled = false;
  for (auto it = match.rbegin(); it != match.rend(); ++it) {
    if (*it < '0' || *it > '9')
      continue;
    int digit = *it - '0';
    if (doubled && (digit *= 2) > 9)
      digit -= 9;
    sum += digit;
    doubled = !doubled;
  }
  return sum % 10 == 0;
}

constexpr char kAnthropicPrefix[] = "sk-ant-";
constexpr char kOpenRouterPrefix[] = "sk-or-v1-";
constexpr char kSecretKeyPrefix[] = "sk-";
constexpr char kGooglePrefix[] = "AIza";
constexpr char kSlackPrefix[] = "xox";

// The key rules carry a left boundary so that words such as
// "ecs-task-execution-role" or "disk-encryption-set" are not taken for keys.
constexpr std::array<RuleSource, 13> kSecretRuleSources{{
    {"sk-ant-", false, R"((?<![A-Za-z0-9])sk-ant-[A-Za-z0-9_-]{8,})", "[REDACTED_ANTHROPIC_KEY]",
     &prefixAtBoundary<kAnthropicPrefix>, 0},
    {"sk-or-v1-", false, R"((?<![A-Za-z0-9])sk-or-v1-[A-Za-z0-9_-]{8,})", "[REDACTED_OPENROUTER_KEY]",
     &prefixAtBoundary<kOpenRouterPrefix>, 0},
    {"sk-", false, R"((?<![A-Za-z0-9])sk-(?:proj-|svcacct-|admin-)?[A-Za-z0-9_-]{12,})", "[REDACTED_API_KEY]",
     &prefixAtBoundary<kSecretKeyPrefix>, 0},
    {"AIza", false, R"((?<![A-Za-z0-9])AIza[0-9A-Za-z_-]{20,})", "[REDACTED_GOOGLE_KEY]",
     &prefixAtBoundary<kGooglePrefix>, 0},
    {"eyJ", false, R"(\beyJ[A-Za-z0-9_-]{6,}\.eyJ[A-Za-z0-9_-]{6,}\.[A-Za-z0-9_-]{6,}\b)", "[REDACTED_JWT]", nullptr,
     0},
    {"bearer", true, R"((?i)\b(Bearer\s+)[A-Za-z0-9._~+/=-]{8,})", "$1[REDACTED_TOKEN]", nullptr, 0},
    {"api-key", true,
     R"((?i)\b((?:x-api-key|x-goog-api-key|x-openrouter-api-key|api-key)\s*[:=]\s*)[A-Za-z0-9._~+/=-]{6,})",
     "$1[REDACTED_API_KEY]", nullptr, 13},
    {"=", false, R"((?i)([?&](?:key|api_key|token|access_token)=)[^&\s]+)", "$1[REDACTED]", &mayHoldKeyParameter, 13},
    // Exactly 20 characters: a longer capitalised word is prose.
    {"IA", false, R"((?<![A-Za-z0-9])(?:AKIA|ASIA)[A-Z0-9]{16}(?![A-Za-z0-9]))", "[REDACTED_AWS_KEY]", &mayHoldAWSKeyID,
     2},
    // The name may stand in quotes, as in a JSON or YAML text.
    {"aws_secret_access_key", true,
     R"((?i)(aws_secret_access_key["']?\s*[:=]\s*["']?)[A-Za-z0-9/+=]{40}(?![A-Za-z0-9/+=]))",
     "$1[REDACTED_AWS_SECRET]", nullptr, 0},
    {"_", false, R"((?<![A-Za-z0-9])(?:gh[pousr]_[A-Za-z0-9]{36,}|github_pat_[A-Za-z0-9_]{22,}))",
     "[REDACTED_GITHUB_TOKEN]", &mayHoldGitHubToken, 6},
    {"xox", false, R"((?<![A-Za-z0-9])xox[abprs]-[A-Za-z0-9-]+)", "[REDACTED_SLACK_TOKEN]",
     &prefixAtBoundary<kSlackPrefix>, 0},
    // Spans lines, so it runs over the whole text; the END line must name the BEGIN line's key type.
    {"PRIVATE KEY-----", false, R"(-----BEGIN ((?:[A-Z0-9]+ )*)PRIVATE KEY-----[\s\S]*?-----END \1PRIVATE KEY-----)",
     "[REDACTED_PRIVATE_KEY]"},
}};

constexpr std::array<RuleSource, 3> kPIIRuleSources{{
    {"@", false, R"(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b)", "[REDACTED_EMAIL]"},
    {nullptr, false,
     R"((?<![0-9A-Fa-f-])(?:\+\d{1,3}[\s.-]?\(?\d{2,4}\)?[\s.-]?\d{3,4}[\s.-]?\d{4}|\(\d{3}\)\s?\d{3}[-.\s]?\d{4}|\b1[3-9]\d{9}\b|\b\d{3}[-.\s]\d{3}[-.\s]\d{4}\b)(?![0-9A-Fa-f-]))",
     "[REDACTED_PHONE]"},
    // 4-4-4-4 and 4-6-5 are how cards print; one separator throughout.
    {nullptr, false,
     R"(\b(?:[0-9]{13,19}|[0-9]{4}([ -])[0-9]{4}\1[0-9]{4}\1[0-9]{4}|[0-9]{4}([ -])[0-9]{6}\2[0-9]{5})\b)",
     "[REDACTED_CARD]", &mayHoldCardNumber, -1, &passesLuhn},
}};

template <size_t N>
std::vector<RedactionRule> buildRules(const std::array<RuleSource, N>& sources, size_t firstIndex) {
  std::vector<RedactionRule> rules;
  for (const RuleSource& source : sources) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> regex(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source.pattern), 0, parseError, status));
    if (U_FAILURE(status) || !regex)
      continue; // a rule that does not compile is left out; the others still apply
    RedactionRule rule;
    if (source.hint)
      rule.literalHint = source.hint;
    rule.caseInsensitiveHint = source.caseInsensitiveHint;
    rule.regex = std::move(regex);
    rule.replacement = icu::UnicodeString::fromUTF8(source.replacement);
    std::string_view replacement = source.replacement;
    rule.keepsFirstGroup = replacement.starts_with("$1");
    rule.secretReplacement = std::string(rule.keepsFirstGroup ? replacement.substr(2) : replacement);
    rule.index = firstIndex + rules.size();
    rule.mayMatch = source.mayMatch;
    rule.maxLead = source.maxLead;
    rule.accept = source.accept;
    rules.push_back(std::move(rule));
  }
  return rules;
}

const std::vector<RedactionRule>& secretRules() {
  static const std::vector<RedactionRule> rules = buildRules(kSecretRuleSources, 0);
  return rules;
}

const std::vector<RedactionRule>& piiRules() {
  static const std::vector<RedactionRule> rules = buildRules(kPIIRuleSources, kSecretRuleSources.size());
  return rules;
}

// Matchers are not thread-safe; patterns are. One matcher per rule and thread.
icu::RegexMatcher* matcherFor(const RedactionRule& rule) {
  thread_local std::vector<std::unique_ptr<icu::RegexMatcher>> matchers(kSecretRuleSources.size() +
                                                                        kPIIRuleSources.size());
  auto& slot = matchers[rule.index];
  if (!slot) {
    UErrorCode status = U_ZERO_ERROR;
    slot.reset(rule.regex->matcher(status));
    if (U_FAILURE(status))
      slot.reset();
  }
  return slot.get();
}

// Points a matcher away from a text that is about to go out of scope.
void releaseInput(icu::RegexMatcher& matcher) {
  static const icu::UnicodeString kEmpty;
  matcher.reset(kEmpty);
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

size_t findASCIIIgnoringCase(std::string_view text, std::string_view lowerHint, size_t from) {
  if (from > text.size())
    return std::string_view::npos;
  auto hit = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), lowerHint.begin(),
                         lowerHint.end(), [](char a, char b) { return asciiLower(a) == b; });
  return hit == text.end() ? std::string_view::npos : static_cast<size_t>(hit - text.begin());
}

bool containsASCIIIgnoringCase(std::string_view text, std::string_view lowerHint) {
  return findASCIIIgnoringCase(text, lowerHint, 0) != std::string_view::npos;
}

// True when the rule's hint allows the rule to run on `text`. Every hint is a
// literal part of every match of its pattern, so a text without it cannot match.
bool hintAllows(const RedactionRule& rule, std::string_view text, bool ascii) {
  if (!rule.literalHint)
    return !rule.mayMatch || rule.mayMatch(text, ascii);
  const std::string& hint = *rule.literalHint;
  bool present = false;
  if (!rule.caseInsensitiveHint)
    present = text.find(hint) != std::string_view::npos;
  else if (containsASCIIIgnoringCase(text, hint))
    present = true;
  else if (!ascii) {
    // Non-ASCII letters can fold onto ASCII ones (the Kelvin sign onto "k", "ß"
    // onto "ss"), and the case-insensitive pattern matches them; so must the hint.
    icu::UnicodeString folded = icu::UnicodeString::fromUTF8(text);
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    icu::UnicodeString foldedHint = icu::UnicodeString::fromUTF8(hint);
    foldedHint.foldCase(U_FOLD_CASE_DEFAULT);
    present = folded.indexOf(foldedHint) >= 0;
  }
  return present && (!rule.mayMatch || rule.mayMatch(text, ascii));
}

// Runs `rule` over the given regions of ASCII `text` (byte offsets) and
// assembles the replaced text; false when nothing matched. Bounds are
// transparent, so look-behind and word boundaries see the whole text.
bool replaceInRegions(const RedactionRule& rule, std::string& text,
                      const std::vector<std::pair<size_t, size_t>>& regions) {
  icu::RegexMatcher* matcher = matcherFor(rule);
  if (!matcher)
    return false;
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status))
    return false;
  matcher->reset(ut);
  std::string out;
  size_t copied = 0;
  size_t lastEnd = 0;
  bool any = false;
  for (auto [regionStart, regionEnd] : regions) {
    size_t from = std::max(regionStart, lastEnd);
    if (from >= regionEnd)
      continue;
    status = U_ZERO_ERROR;
    matcher->region(static_cast<int64_t>(from), static_cast<int64_t>(regionEnd), status);
    matcher->useTransparentBounds(true);
    while (U_SUCCESS(status) && matcher->find(status)) {
      auto begin = static_cast<size_t>(matcher->start64(status));
      auto end = static_cast<size_t>(matcher->end64(status));
      size_t keptEnd = rule.keepsFirstGroup ? static_cast<size_t>(matcher->end64(1, status)) : begin;
      if (U_FAILURE(status) || end <= begin)
        break;
      lastEnd = end;
      if (rule.accept && !rule.accept(std::string_view(text).substr(begin, end - begin)))
        continue;
      out.append(text, copied, begin - copied);
      out.append(text, begin, keptEnd - begin);
      out += rule.secretReplacement;
      copied = end;
      any = true;
    }
  }
  releaseInput(*matcher);
  utext_close(ut);
  if (!any)
    return false;
  out.append(text, copied, std::string::npos);
  text = std::move(out);
  return true;
}

// ASCII text: every secret rule's match starts at most maxLead bytes before
// an occurrence of its hint and ends within the third run of non-blank
// characters from there (a label, its separator, the value; none of the
// values may hold a blank). So the expression only runs near its hints.
bool applyRuleASCII(const RedactionRule& rule, std::string& text) {
  if (rule.maxLead < 0 || !rule.literalHint)
    return replaceInRegions(rule, text, {{0, text.size()}});
  const std::string& hint = *rule.literalHint;
  const size_t lead = static_cast<size_t>(rule.maxLead);
  std::vector<std::pair<size_t, size_t>> regions;
  size_t coveredRunEnd = 0; // end of the non-blank run holding the last measured hint
  auto next = [&](size_t from) {
    return rule.caseInsensitiveHint ? findASCIIIgnoringCase(text, hint, from) : text.find(hint, from);
  };
  for (size_t p = next(0); p != std::string::npos; p = next(p + 1)) {
    size_t regionStart = p > lead ? p - lead : 0;
    if (!regions.empty() && p < coveredRunEnd) {
      // Same run as the last hint: the same runs follow, so the region already reaches far enough.
      regions.back().first = std::min(regions.back().first, regionStart);
      continue;
    }
    size_t i = p;
    for (int run = 0; run < 3; ++run) {
      while (i < text.size() && !isASCIISpace(text[i]))
        ++i;
      if (run == 0)
        coveredRunEnd = i;
      if (run < 2)
        while (i < text.size() && isASCIISpace(text[i]))
          ++i;
    }
    if (!regions.empty() && regionStart <= regions.back().second)
      regions.back().second = std::max(regions.back().second, i);
    else
      regions.emplace_back(regionStart, i);
  }
  if (regions.empty())
    return false;
  return replaceInRegions(rule, text, regions);
}

// The general form: UTF-16, every rule over the whole current text.
std::string applyRulesFullScan(std::string_view text, std::initializer_list<const std::vector<RedactionRule>*> lists) {
  if (text.empty())
    return {};
  const bool ascii = text::isASCII(text);
  std::optional<icu::UnicodeString> current;
  bool replaced = false;
  for (const std::vector<RedactionRule>* list : lists) {
    for (const RedactionRule& rule : *list) {
      // Hints are tested on the given text: no replacement text holds a hint,
      // and a hint that an earlier replacement removed leaves nothing to match.
      if (!hintAllows(rule, text, ascii))
        continue;
      icu::RegexMatcher* matcher = matcherFor(rule);
      if (!matcher)
        continue;
      if (!current)
        current = icu::UnicodeString::fromUTF8(text);
      matcher->reset(*current);
      UErrorCode status = U_ZERO_ERROR;
      icu::UnicodeString result;
      bool any = false;
      std::string match;
      while (matcher->find(status) && U_SUCCESS(status)) {
        if (rule.accept) {
          match.clear();
          matcher->group(status).toUTF8String(match);
          if (!rule.accept(match))
            continue;
        }
        matcher->appendReplacement(result, rule.replacement, status);
        any = true;
      }
      if (any)
        matcher->appendTail(result);
      releaseInput(*matcher);
      if (!any || U_FAILURE(status))
        continue;
      current = std::move(result);
      replaced = true;
    }
  }
  if (!replaced)
    return std::string(text);
  std::string out;
  current->toUTF8String(out);
  return out;
}

constexpr size_t kRuleCount = kSecretRuleSources.size() + kPIIRuleSources.size();
static_assert(kRuleCount <= 32);

// The rules whose literal hint can begin at a byte, a case-insensitive hint
// under both cases of its first letter.
const std::array<std::vector<const RedactionRule*>, 256>& rulesByFirstHintByte() {
  static const auto table = [] {
    std::array<std::vector<const RedactionRule*>, 256> out;
    for (const std::vector<RedactionRule>* list : {&secretRules(), &piiRules()})
      for (const RedactionRule& rule : *list) {
        if (!rule.literalHint || rule.literalHint->empty())
          continue;
        const auto first = static_cast<unsigned char>((*rule.literalHint)[0]);
        out[first].push_back(&rule);
        if (rule.caseInsensitiveHint && first >= 'a' && first <= 'z')
          out[static_cast<unsigned char>(first - 'a' + 'A')].push_back(&rule);
      }
    return out;
  }();
  return table;
}

// One pass over the text: the bit of each rule whose hint it holds, or
// nothing when a byte is not ASCII (that text takes the general form).
std::optional<uint32_t> hintsInASCII(std::string_view text) {
  const auto& table = rulesByFirstHintByte();
  uint32_t found = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80)
      return std::nullopt;
    for (const RedactionRule* rule : table[c]) {
      const uint32_t bit = uint32_t{1} << rule->index;
      if (found & bit)
        continue;
      const std::string& hint = *rule->literalHint;
      if (text.size() - i < hint.size())
        continue;
      bool same = true;
      for (size_t k = 1; k < hint.size() && same; ++k)
        same = rule->caseInsensitiveHint ? asciiLower(text[i + k]) == hint[k] : text[i + k] == hint[k];
      if (same)
        found |= bit;
    }
  }
  return found;
}

// Applies the rule lists in order; each rule works on the previous rule's
// result. Nothing when no rule changed the text, so that no copy is made.
std::optional<std::string> applyRulesIfChanged(std::string_view text,
                                               std::initializer_list<const std::vector<RedactionRule>*> lists) {
  if (text.empty())
    return std::nullopt;
  const std::optional<uint32_t> hints = hintsInASCII(text);
  if (!hints) {
    std::string out = applyRulesFullScan(text, lists);
    if (out == text)
      return std::nullopt;
    return out;
  }
  std::optional<std::string> current;
  for (const std::vector<RedactionRule>* list : lists)
    for (const RedactionRule& rule : *list) {
      // As hintAllows decides for ASCII text, with the hints found above.
      if (rule.literalHint && !(*hints & (uint32_t{1} << rule.index)))
        continue;
      if (rule.mayMatch && !rule.mayMatch(text, true))
        continue;
      if (!current)
        current.emplace(text);
      applyRuleASCII(rule, *current); // replacements stay ASCII
    }
  if (current && *current == text)
    return std::nullopt;
  return current;
}

std::string applyRules(std::string_view text, std::initializer_list<const std::vector<RedactionRule>*> lists) {
  auto changed = applyRulesIfChanged(text, lists);
  return changed ? std::move(*changed) : std::string(text);
}

} // namespace

const std::set<std::string, std::less<>>& secretHeaderNames() {
  static const std::set<std::string, std::less<>> names{
      "authorization", "proxy-authorization", "x-api-key",    "x-goog-api-key", "api-key", "x-openrouter-api-key",
      "cookie",        "set-cookie",          "x-auth-token", "x-access-token"};
  return names;
}

const std::set<std::string, std::less<>>& safeDiagnosticHeaderAllowlist() {
  static const std::set<std::string, std::less<>> names{"anthropic-version",    "anthropic-beta", "content-type",
                                                        "user-agent",           "openai-beta",    "openai-organization",
                                                        "x-quillbrook-session", "x-session-id",   "x-conversation-id"};
  return names;
}

std::string redactSecretsOnly(std::string_view text) { return applyRules(text, {&secretRules()}); }

std::string redact(std::string_view text) { return applyRules(text, {&secretRules(), &piiRules()}); }

namespace detail {
std::optional<std::string> redactSecretsOnlyIfChanged(std::string_view text) {
  return applyRulesIfChanged(text, {&secretRules()});
}
std::optional<std::string> redactIfChanged(std::string_view text) {
  return applyRulesIfChanged(text, {&secretRules(), &piiRules()});
}
} // namespace detail

namespace detail {
std::string redactByFullScan(std::string_view text, bool personalData) {
  return personalData ? applyRulesFullScan(text, {&secretRules(), &piiRules()})
                      : applyRulesFullScan(text, {&secretRules()});
}
} // namespace detail

std::string sanitizeRequestPath(std::string_view path) {
  size_t question = path.find('?');
  if (question == std::string_view::npos)
    return std::string(path);
  std::string out(path.substr(0, question + 1));
  std::string_view query = path.substr(question + 1);
  static constexpr std::array<std::string_view, 5> kKeyNames{"key", "api_key", "token", "access_token", "auth"};
  bool first = true;
  size_t pos = 0;
  while (true) {
    size_t amp = query.find('&', pos);
    std::string_view part = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    if (!first)
      out += '&';
    first = false;
    size_t eq = part.find('=');
    if (eq != std::string_view::npos) {
      std::string_view name = part.substr(0, eq);
      std::string lower = text::lowercased(name);
      if (std::find(kKeyNames.begin(), kKeyNames.end(), lower) != kKeyNames.end()) {
        out.append(name);
        out += "=[REDACTED]";
      } else {
        out += redact(part);
      }
    } else {
      out += redact(part);
    }
    if (amp == std::string_view::npos)
      break;
    pos = amp + 1;
  }
  return out;
}

HeaderMap sanitizeHeaders(const HeaderMap& headers) {
  HeaderMap out;
  const auto& secret = secretHeaderNames();
  const auto& allowed = safeDiagnosticHeaderAllowlist();
  for (const auto& [name, value] : headers) {
    std::string lower = text::lowercased(name);
    if (secret.contains(lower) || !allowed.contains(lower))
      continue;
    out[std::move(lower)] = redact(value);
  }
  return out;
}

namespace {

struct SecretSpan {
  size_t begin;
  size_t end;
  const std::string* replacement;
};

bool isTokenByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == '~' || c == '+' || c == '/' || c == '=';
}

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Secret matches inside source[from, to), in source byte offsets, later rules
// giving way to earlier ones exactly where the text replacement would.
std::vector<SecretSpan> findSecretSpans(std::string_view source, size_t from, size_t to) {
  std::vector<SecretSpan> spans;
  std::string_view context = source.substr(from, to - from);
  if (context.empty())
    return spans;
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, context.data(), static_cast<int64_t>(context.size()), &status);
  if (U_FAILURE(status))
    return spans;
  for (const RedactionRule& rule : secretRules()) {
    if (!hintAllows(rule, context, text::isASCII(context)))
      continue;
    icu::RegexMatcher* matcher = matcherFor(rule);
    if (!matcher)
      continue;
    status = U_ZERO_ERROR;
    matcher->reset(ut);
    while (matcher->find(status) && U_SUCCESS(status)) {
      int64_t begin = rule.keepsFirstGroup ? matcher->end64(1, status) : matcher->start64(status);
      int64_t end = matcher->end64(status);
      if (U_FAILURE(status) || begin < 0 || end <= begin)
        continue;
      if (rule.accept) {
        auto matchStart = static_cast<size_t>(matcher->start64(status));
        if (!rule.accept(context.substr(matchStart, static_cast<size_t>(end) - matchStart)))
          continue;
      }
      SecretSpan span{from + static_cast<size_t>(begin), from + static_cast<size_t>(end), &rule.secretReplacement};
      bool overlaps = std::any_of(spans.begin(), spans.end(),
                                  [&](const SecretSpan& s) { return span.begin < s.end && s.begin < span.end; });
      if (!overlaps)
        spans.push_back(span);
    }
    releaseInput(*matcher);
  }
  utext_close(ut);
  std::sort(spans.begin(), spans.end(), [](const SecretSpan& a, const SecretSpan& b) { return a.begin < b.begin; });
  return spans;
}

} // namespace

std::string redactSecretsInSnippet(std::string_view source, int64_t around, int64_t radius) {
  const int64_t count = static_cast<int64_t>(source.size());
  const int64_t center = std::clamp<int64_t>(around, 0, count);
  const int64_t r = std::clamp<int64_t>(radius, 0, count);
  size_t start = static_cast<size_t>(std::max<int64_t>(0, center - r));
  size_t end = static_cast<size_t>(std::min<int64_t>(center + r, count));
  while (start < end && isContinuation(static_cast<unsigned char>(source[start])))
    ++start;
  while (end > start && end < source.size() && isContinuation(static_cast<unsigned char>(source[end])))
    --end;

  // The context must hold every secret that touches the window, whole: walk
  // left over the value (a token, or a query value up to "&" or white space)
  // and its separator, over the white space before it, over the label before
  // that ("Bearer", "x-api-key:"), then a little more, and never start or end
  // inside a word, where "\b" and the key rules' left boundary would see an
  // edge the whole text does not have.
  constexpr size_t kReach = size_t{64} * 1024;
  auto walkLeft = [&](size_t from, auto&& keep) {
    size_t limit = from > kReach ? from - kReach : 0;
    while (from > limit && keep(static_cast<unsigned char>(source[from - 1])))
      --from;
    return from;
  };
  auto isSpace = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  auto isWordByte = [](unsigned char c) { return c >= 0x80 || c == '_' || isASCIIAlnum(static_cast<char>(c)); };
  size_t from = walkLeft(start, [&](unsigned char c) { return !isSpace(c) && c != '&'; });
  if (from > 0)
    --from; // the "&" or white space that ended the walk
  from = walkLeft(from, isSpace);
  from = walkLeft(from, [&](unsigned char c) { return !isSpace(c); });
  from = from > 64 ? from - 64 : 0;
  from = walkLeft(from, isWordByte);

  size_t to = end;
  while (to < source.size() && to - end < kReach && isTokenByte(static_cast<unsigned char>(source[to])))
    ++to;
  to = std::min(source.size(), to + 16);
  while (to < source.size() && to - end < 2 * kReach && isWordByte(static_cast<unsigned char>(source[to])))
    ++to;

  // A private key block spans lines and blanks: a window inside one must see
  // the block's BEGIN and END lines, however far from the window they are.
  if (size_t begin = source.rfind("-----BEGIN ", end); begin != std::string_view::npos && end - begin <= kReach) {
    size_t endLine = source.find("-----END ", begin);
    size_t close = endLine == std::string_view::npos ? endLine : source.find("PRIVATE KEY-----", endLine);
    if (close != std::string_view::npos && close + 16 > start && close - begin <= kReach) {
      from = std::min(from, begin);
      to = std::max(to, close + 16);
    }
  }

  std::string window;
  window.reserve(end - start + 32);
  size_t pos = start;
  for (const SecretSpan& span : findSecretSpans(source, from, to)) {
    if (span.end <= start || span.begin >= end)
      continue;
    size_t cut = std::max(span.begin, start);
    window.append(source.substr(pos, cut - pos));
    window += *span.replacement;
    pos = std::min(span.end, end);
  }
  window.append(source.substr(pos, end - pos));

  std::string decoded = text::decodeUTF8Replacing(window);
  std::string out;
  out.reserve(decoded.size() + 8);
  if (start > 0)
    out += "...";
  for (char c : decoded) {
    if (c == '\n')
      out += "\\n";
    else if (c != '\r')
      out += c;
  }
  if (end < source.size())
    out += "...";
  return out;
}

} // namespace quillbrook::PIIRedactor

// ---- JSON values, prompts, traces ----

namespace quillbrook::PIIRedactor {
namespace {

// The redacted text, or nothing when the text is unchanged.
using TextOperation = std::optional<std::string> (*)(std::string_view);

std::string applied(TextOperation op, std::string_view text) {
  auto changed = op(text);
  return changed ? std::move(*changed) : std::string(text);
}

constexpr TextOperation kSecretsOnly = &detail::redactSecretsOnlyIfChanged;
constexpr TextOperation kAll = &detail::redactIfChanged;

// Returns the given value (sharing its nodes) when nothing in it changed.
JSONValue redactValue(const JSONValue& value, TextOperation op, bool& changed) {
  switch (value.kind()) {
  case JSONValue::Kind::string: {
    const std::string_view text = *value.stringValue();
    std::optional<std::string> redacted = op(text);
    if (!redacted)
      return value;
    changed = true;
    return JSONValue::string(std::move(*redacted));
  }
  case JSONValue::Kind::array: {
    const JSONValue::Array& elements = *value.arrayValue();
    bool any = false;
    JSONValue::Array out;
    out.reserve(elements.size());
    for (const JSONValue& element : elements)
      out.push_back(redactValue(element, op, any));
    if (!any)
      return value;
    changed = true;
    return JSONValue::array(std::move(out));
  }
  case JSONValue::Kind::object: {
    const JSONValue::Object& pairs = *value.objectPairs();
    const auto& secret = secretHeaderNames();
    bool any = false;
    JSONValue::Object out;
    out.reserve(pairs.size());
    for (const JSONValue::Member& pair : pairs) {
      if (secret.contains(text::lowercased(pair.key))) {
        const std::string_view* already = pair.value.stringValue();
        if (!already || *already != "[REDACTED_SECRET]")
          any = true;
        out.push_back({pair.key, JSONValue::string("[REDACTED_SECRET]")});
      } else {
        out.push_back({pair.key, redactValue(pair.value, op, any)});
      }
    }
    if (!any)
      return value;
    changed = true;
    return JSONValue::object(std::move(out));
  }
  default:
    return value;
  }
}

// The redacted prompt, or null when nothing changed and `alwaysRebuild` is off.
std::optional<CanonicalPrompt> redactPromptWith(const CanonicalPrompt& prompt, TextOperation op, bool alwaysRebuild) {
  bool changed = false;
  std::string sessionKey = applied(op, prompt.sessionKey);
  if (sessionKey != prompt.sessionKey)
    changed = true;
  std::vector<CanonicalSegment> segments;
  segments.reserve(prompt.segments.size());
  for (const CanonicalSegment& segment : prompt.segments) {
    CanonicalSegment redacted = segment;
    redacted.value = redactValue(segment.value, op, changed);
    segments.push_back(std::move(redacted));
  }
  if (!changed && !alwaysRebuild)
    return std::nullopt;
  CanonicalPrompt rebuilt =
      CanonicalPromptExtractor::rebuildPrompt(prompt, std::move(segments), prompt.cacheBreakpoints);
  rebuilt.sessionKey = std::move(sessionKey);
  return rebuilt;
}

std::optional<std::string> redactOptional(const std::optional<std::string>& text, TextOperation op) {
  if (!text)
    return std::nullopt;
  return applied(op, *text);
}

TraceRecord redactTraceWith(const TraceRecord& trace, TextOperation op, bool alwaysRebuildPrompt) {
  TraceRecord out = trace;
  out.sessionKey = applied(op, trace.sessionKey);
  out.requestPath = sanitizeRequestPath(trace.requestPath);
  out.diff.beforeSnippet = redactOptional(trace.diff.beforeSnippet, op);
  out.diff.afterSnippet = redactOptional(trace.diff.afterSnippet, op);
  out.diff.fixSuggestion = applied(op, trace.diff.fixSuggestion);
  if (trace.canonicalPrompt) {
    if (auto redacted = redactPromptWith(*trace.canonicalPrompt, op, alwaysRebuildPrompt))
      out.canonicalPrompt = std::make_shared<const CanonicalPrompt>(std::move(*redacted));
  }
  out.sanitizedHeaders = sanitizeHeaders(trace.sanitizedHeaders);
  return out;
}

} // namespace

JSONValue redactSecretsInJSON(const JSONValue& value) {
  bool changed = false;
  return redactValue(value, kSecretsOnly, changed);
}

JSONValue redactJSON(const JSONValue& value) {
  bool changed = false;
  return redactValue(value, kAll, changed);
}

CanonicalPrompt redactSecretsInPrompt(const CanonicalPrompt& prompt) {
  // Not ?:, whose const operand makes clang copy the redacted prompt instead of moving it.
  if (auto redacted = redactPromptWith(prompt, kSecretsOnly, false))
    return std::move(*redacted);
  return prompt;
}

std::shared_ptr<const CanonicalPrompt> redactSecretsInPrompt(const std::shared_ptr<const CanonicalPrompt>& prompt) {
  if (!prompt)
    return prompt;
  auto redacted = redactPromptWith(*prompt, kSecretsOnly, false);
  return redacted ? std::make_shared<const CanonicalPrompt>(std::move(*redacted)) : prompt;
}

CanonicalPrompt redactPrompt(const CanonicalPrompt& prompt) { return *redactPromptWith(prompt, kAll, true); }

TraceRecord redactSecretsInTrace(const TraceRecord& trace) { return redactTraceWith(trace, kSecretsOnly, false); }

TraceRecord redactTrace(const TraceRecord& trace) { return redactTraceWith(trace, kAll, true); }

DiagnosticBundle exportBundle(const std::vector<TraceRecord>& traces) {
  DiagnosticBundle bundle;
  bundle.traces.reserve(traces.size());
  for (const TraceRecord& trace : traces)
    bundle.traces.push_back(redactTrace(trace));
  bundle.summary = TraceSummary(bundle.traces);
  bundle.schemaVersion = 1;
  bundle.exportedAt = timestamp::now();
  return bundle;
}

} // namespace quillbrook::PIIRedactor
