#include "store/PIIRedactor.h"

#include "StoreTestSupport.h"
#include "analysis/PrefixDiffEngine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <iterator>
#include <ostream>
#include <random>

namespace quillbrook {
namespace {

using testing::anthropicPrompt;
using testing::at;

struct TextCase {
  const char* name;
  const char* input;
  const char* secretsOnly;
  const char* full;
};

// Test names and failure messages show the case by its name.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class RedactTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(RedactTextTest, AppliesRulesInOrder) {
  const TextCase& c = GetParam();
  EXPECT_EQ(PIIRedactor::redactSecretsOnly(c.input), c.secretsOnly);
  EXPECT_EQ(PIIRedactor::redact(c.input), c.full);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RedactTextTest,
    ::testing::Values(
        TextCase{"emptyText", "", "", ""},
        TextCase{"plainWords", "plain words only", "plain words only", "plain words only"},
        // The Anthropic rule runs before the generic key rule.
        TextCase{"anthropicKeyBeforeGenericKey", "key sk-ant-api03-abcdEFGH_1234 end",
                 "key [REDACTED_ANTHROPIC_KEY] end", "key [REDACTED_ANTHROPIC_KEY] end"},
        TextCase{"openRouterKey", "sk-or-v1-0123456789abcdef", "[REDACTED_OPENROUTER_KEY]",
                 "[REDACTED_OPENROUTER_KEY]"},
        TextCase{"projectKey", "sk-proj-abcdefghijkl1234", "[REDACTED_API_KEY]", "[REDACTED_API_KEY]"},
        TextCase{"genericKeyAtMinimumLength", "sk-abcdefghijkl", "[REDACTED_API_KEY]", "[REDACTED_API_KEY]"},
        TextCase{"genericKeyTooShort", "sk-abcdefghijk", "sk-abcdefghijk", "sk-abcdefghijk"},
        TextCase{"googleKey", "AIzaSyA1234567890abcdefghij", "[REDACTED_GOOGLE_KEY]", "[REDACTED_GOOGLE_KEY]"},
        TextCase{"jwt", "t=eyJhbGciOi.eyJzdWIiOi.SflKxwRJSM", "t=[REDACTED_JWT]", "t=[REDACTED_JWT]"},
        TextCase{"bearerTokenAfterAuthorization", "Authorization: Bearer abcdefgh",
                 "Authorization: Bearer [REDACTED_TOKEN]", "Authorization: Bearer [REDACTED_TOKEN]"},
        TextCase{"bearerTokenTooShort", "Bearer abcdefg", "Bearer abcdefg", "Bearer abcdefg"},
        TextCase{"lowerCaseBearerAcrossBlanks", "bearer \t ABCDEFGHIJ", "bearer \t [REDACTED_TOKEN]",
                 "bearer \t [REDACTED_TOKEN]"},
        TextCase{"apiKeyHeader", "x-api-key: abcdef", "x-api-key: [REDACTED_API_KEY]", "x-api-key: [REDACTED_API_KEY]"},
        TextCase{"apiKeyAssignment", "API-KEY=secret12", "API-KEY=[REDACTED_API_KEY]", "API-KEY=[REDACTED_API_KEY]"},
        TextCase{"keyQueryParameter", "https://h/p?key=abc&x=1", "https://h/p?key=[REDACTED]&x=1",
                 "https://h/p?key=[REDACTED]&x=1"},
        TextCase{"accessTokenParameterInText", "a&ACCESS_TOKEN=zz b", "a&ACCESS_TOKEN=[REDACTED] b",
                 "a&ACCESS_TOKEN=[REDACTED] b"},
        // Ordinary hyphenated words that contain a key prefix are not keys.
        TextCase{"hyphenatedWordsAreNotKeys", "role ecs-task-execution-role and disk-encryption-set",
                 "role ecs-task-execution-role and disk-encryption-set",
                 "role ecs-task-execution-role and disk-encryption-set"},
        TextCase{"emailOnlyInFullRedaction", "mail dev@example.com", "mail dev@example.com", "mail [REDACTED_EMAIL]"},
        TextCase{"phoneWithSpaces", "call 415 555 0123 now", "call 415 555 0123 now", "call [REDACTED_PHONE] now"},
        TextCase{"phoneWithCountryCode", "+1 (415) 555-0123", "+1 (415) 555-0123", "[REDACTED_PHONE]"},
        TextCase{"phoneWithAreaCodeInParentheses", "(415) 555-0123", "(415) 555-0123", "[REDACTED_PHONE]"},
        TextCase{"elevenDigitMobileNumber", "cn 13912345678", "cn 13912345678", "cn [REDACTED_PHONE]"},
        TextCase{"digitsInsideAnIdentifierAreNoPhone", "id deadbeef-415-555-0123-cafe", "id deadbeef-415-555-0123-cafe",
                 "id deadbeef-415-555-0123-cafe"},
        TextCase{"digitsAfterALetterAreNoPhone", "id a415 555 0123", "id a415 555 0123", "id a415 555 0123"},
        // Where the quick tests that skip a rule's expression must still let it run.
        TextCase{"mixedCaseKeyParameter", "q?Api_Key=abc", "q?Api_Key=[REDACTED]", "q?Api_Key=[REDACTED]"},
        TextCase{"keyParameterAfterNonASCIIText", "ü&KEY=v1", "ü&KEY=[REDACTED]", "ü&KEY=[REDACTED]"},
        TextCase{"emptyParameterValuesStay", "a = 1; b=?token=&x; c?key= v", "a = 1; b=?token=&x; c?key= v",
                 "a = 1; b=?token=&x; c?key= v"},
        TextCase{"keyPrefixInsideAWord", "ask-abcdefghijklmnop", "ask-abcdefghijklmnop", "ask-abcdefghijklmnop"},
        TextCase{"keyAfterAHyphenFollowsAnEarlierNonKey", "ask-abcdefghijklmnop then -sk-abcdefghijklmn",
                 "ask-abcdefghijklmnop then -[REDACTED_API_KEY]", "ask-abcdefghijklmnop then -[REDACTED_API_KEY]"},
        TextCase{"anthropicKeyAfterAnUnderscore", "_sk-ant-abcdefgh", "_[REDACTED_ANTHROPIC_KEY]",
                 "_[REDACTED_ANTHROPIC_KEY]"}),
    [](const auto& instance) { return std::string(instance.param.name); });

const std::string kAWSSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
const std::string kRSABlock = "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA0Z3VS5JJcds3xfn/ygWyF8\n"
                              "uP4s+Qe1hZ/ZnJd3==\n-----END RSA PRIVATE KEY-----";
const std::string kRSAText = "key:\n" + kRSABlock + "\nnext line";

// Credentials that prompts carry in pasted files, logs and tool output, and
// look-alikes that must stay: prose, numbers that fail the card check, public keys.
INSTANTIATE_TEST_SUITE_P(
    Credentials, RedactTextTest,
    ::testing::Values(
        TextCase{"awsAccessKeyID", "id AKIAIOSFODNN7EXAMPLE end", "id [REDACTED_AWS_KEY] end",
                 "id [REDACTED_AWS_KEY] end"},
        TextCase{"awsTemporaryKeyID", "\"ASIAY34FZKBOKMUTVV7A\"", "\"[REDACTED_AWS_KEY]\"", "\"[REDACTED_AWS_KEY]\""},
        TextCase{"awsLookingWordsInProse",
                 "ASIAN markets, AKIAPOLICYDOCUMENTSFORALL, ASIAPACIFIC, akiaiosfodnn7example",
                 "ASIAN markets, AKIAPOLICYDOCUMENTSFORALL, ASIAPACIFIC, akiaiosfodnn7example",
                 "ASIAN markets, AKIAPOLICYDOCUMENTSFORALL, ASIAPACIFIC, akiaiosfodnn7example"},
        TextCase{"awsKeyIDInsideAWord", "XAKIAIOSFODNN7EXAMPLE", "XAKIAIOSFODNN7EXAMPLE", "XAKIAIOSFODNN7EXAMPLE"},
        TextCase{"awsSecretAssignment", "aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\nnext",
                 "aws_secret_access_key = [REDACTED_AWS_SECRET]\nnext",
                 "aws_secret_access_key = [REDACTED_AWS_SECRET]\nnext"},
        TextCase{"awsSecretEnvironmentQuoted",
                 "export AWS_SECRET_ACCESS_KEY:'wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY'",
                 "export AWS_SECRET_ACCESS_KEY:'[REDACTED_AWS_SECRET]'",
                 "export AWS_SECRET_ACCESS_KEY:'[REDACTED_AWS_SECRET]'"},
        TextCase{"awsSecretInJSONText", R"({"aws_secret_access_key": "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"})",
                 R"({"aws_secret_access_key": "[REDACTED_AWS_SECRET]"})",
                 R"({"aws_secret_access_key": "[REDACTED_AWS_SECRET]"})"},
        TextCase{"base64WithoutTheNameStays", "blob wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                 "blob wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "blob wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"},
        TextCase{"githubClassicToken", "GH_TOKEN=ghp_aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789 ok",
                 "GH_TOKEN=[REDACTED_GITHUB_TOKEN] ok", "GH_TOKEN=[REDACTED_GITHUB_TOKEN] ok"},
        TextCase{
            "githubAppTokens", "ghs_aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789, gho_aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789",
            "[REDACTED_GITHUB_TOKEN], [REDACTED_GITHUB_TOKEN]", "[REDACTED_GITHUB_TOKEN], [REDACTED_GITHUB_TOKEN]"},
        TextCase{"githubFineGrainedToken", "github_pat_11ABCDEFG0123456789_abcdefghijKLMNOP", "[REDACTED_GITHUB_TOKEN]",
                 "[REDACTED_GITHUB_TOKEN]"},
        TextCase{"githubLookingIdentifiers", "ghp_short high_pressure ghx_aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789",
                 "ghp_short high_pressure ghx_aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789",
                 "ghp_short high_pressure ghx_aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789"},
        TextCase{"slackBotToken", "token: xoxb-123456789012-1234567890123-AbCdEfGhIjKlMnOpQrStUvWx.",
                 "token: [REDACTED_SLACK_TOKEN].", "token: [REDACTED_SLACK_TOKEN]."},
        TextCase{"slackLookingWords", "xoxo hugs, xoxz-123, maxoxb-123", "xoxo hugs, xoxz-123, maxoxb-123",
                 "xoxo hugs, xoxz-123, maxoxb-123"},
        TextCase{"rsaPrivateKeyBlockKeepsWhatFollows", kRSAText.c_str(), "key:\n[REDACTED_PRIVATE_KEY]\nnext line",
                 "key:\n[REDACTED_PRIVATE_KEY]\nnext line"},
        TextCase{"opensshAndPlainPrivateKeys",
                 "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY----- "
                 "and -----BEGIN PRIVATE KEY-----\r\nMIIEvQIBADANBg\r\n-----END PRIVATE KEY-----",
                 "[REDACTED_PRIVATE_KEY] and [REDACTED_PRIVATE_KEY]",
                 "[REDACTED_PRIVATE_KEY] and [REDACTED_PRIVATE_KEY]"},
        TextCase{"publicKeyBlockStays", "-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYI\n-----END PUBLIC KEY-----",
                 "-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYI\n-----END PUBLIC KEY-----",
                 "-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYI\n-----END PUBLIC KEY-----"},
        TextCase{"cardNumberGroupedBySpaces", "card 4111 1111 1111 1111 exp", "card 4111 1111 1111 1111 exp",
                 "card [REDACTED_CARD] exp"},
        TextCase{"cardNumberPlainAndDashed", "4111111111111111 or 5500-0000-0000-0004",
                 "4111111111111111 or 5500-0000-0000-0004", "[REDACTED_CARD] or [REDACTED_CARD]"},
        TextCase{"amexGroupedFourSixFive", "amex 3782 822463 10005.", "amex 3782 822463 10005.",
                 "amex [REDACTED_CARD]."},
        TextCase{"thirteenDigitCard", "visa 4222222222222", "visa 4222222222222", "visa [REDACTED_CARD]"},
        TextCase{"numberFailingLuhnStays", "order 4111111111111112 and 4111 1111 1111 1112",
                 "order 4111111111111112 and 4111 1111 1111 1112", "order 4111111111111112 and 4111 1111 1111 1112"},
        TextCase{"cardDigitsInsideAWordStay", "id4111111111111111 4111111111111111x 4111 1111-1111 1111",
                 "id4111111111111111 4111111111111111x 4111 1111-1111 1111",
                 "id4111111111111111 4111111111111111x 4111 1111-1111 1111"}),
    [](const auto& instance) { return std::string(instance.param.name); });

TEST(PIIRedactorTest, CredentialShortcutsAgreeWithTheFullScan) {
  static const char* kPieces[] = {"AKIA",
                                  "ASIA",
                                  "IOSFODNN7EXAMPLE",
                                  "aws_secret_access_key",
                                  "AWS_SECRET_ACCESS_KEY",
                                  "\"",
                                  "'",
                                  "=",
                                  ":",
                                  " ",
                                  "\n",
                                  kAWSSecret.c_str(),
                                  "ghp_",
                                  "gho_",
                                  "github_pat_",
                                  "_",
                                  "aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789",
                                  "xoxb-",
                                  "xoxp-",
                                  "123-abc",
                                  "x",
                                  "-----BEGIN ",
                                  "RSA ",
                                  "PRIVATE KEY-----",
                                  "-----END ",
                                  "PUBLIC KEY-----",
                                  "4111",
                                  "1111",
                                  "-",
                                  "0004",
                                  "ü",
                                  "9"};
  std::mt19937 random(20260301);
  std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> length(1, 40);
  int redacted = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string text;
    for (int n = length(random); n > 0; --n)
      text += kPieces[piece(random)];
    std::string full = PIIRedactor::redact(text);
    ASSERT_EQ(PIIRedactor::redactSecretsOnly(text), PIIRedactor::detail::redactByFullScan(text, false)) << text;
    ASSERT_EQ(full, PIIRedactor::detail::redactByFullScan(text, true)) << text;
    redacted += full != text;
  }
  EXPECT_GT(redacted, 400);
}

TEST(PIIRedactorTest, SnippetInsideAPrivateKeyBlockShowsNoKeyMaterial) {
  const std::string body(2000, 'Q');
  const std::string source = "cfg: -----BEGIN EC PRIVATE KEY-----\n" + body + "\n-----END EC PRIVATE KEY-----\nrest";
  const std::string snippet = PIIRedactor::redactSecretsInSnippet(source, 1000, 16);
  EXPECT_EQ(snippet.find("QQQ"), std::string::npos) << snippet;
  EXPECT_NE(snippet.find("[REDACTED_PRIVATE_KEY]"), std::string::npos) << snippet;
}

// The shortcuts (prefix and parameter tests, running a rule only near its
// hint) must give exactly what the rules give over the whole text.
TEST(PIIRedactorTest, ShortcutsAgreeWithTheFullScan) {
  static const char* kPieces[] = {"sk-ant-",     "sk-",         "sk-or-v1-", "sk-proj-",
                                  "AIza",        "eyJ",         "abcdefgh",  "ABCDEFGHIJKL0123",
                                  "-",           "_",           ".",         " ",
                                  "  ",          "\t",          "\n",        "Bearer",
                                  "bearer ",     "BEARER\t",    "x-api-key", "X-Goog-Api-Key",
                                  "api-key",     ":",           "=",         "?",
                                  "&",           "key",         "KEY",       "token",
                                  "access_",     "api_",        "@",         "dev",
                                  "example.com", "415",         "555",       "0123",
                                  "(",           ")",           "+1",        "x",
                                  "ask",         "eyJhbGciOi.", "/",         "~",
                                  "9",           "1391234567"};
  std::mt19937 random(20261219);
  std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> length(1, 40);
  int redacted = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string text;
    for (int n = length(random); n > 0; --n)
      text += kPieces[piece(random)];
    std::string secrets = PIIRedactor::redactSecretsOnly(text);
    ASSERT_EQ(secrets, PIIRedactor::detail::redactByFullScan(text, false)) << text;
    ASSERT_EQ(PIIRedactor::redact(text), PIIRedactor::detail::redactByFullScan(text, true)) << text;
    redacted += secrets != text;
  }
  EXPECT_GT(redacted, 400); // the texts do hold secrets
}

TEST(PIIRedactorTest, CaseInsensitiveHintFoldsNonASCIILetters) {
  // U+212A KELVIN SIGN folds to "k": the pattern matches it, so the hint must not skip the rule.
  const std::string kelvin = "\xE2\x84\xAA";
  EXPECT_EQ(PIIRedactor::redactSecretsOnly("x-api-" + kelvin + "ey: abcdef12 ü"),
            "x-api-" + kelvin + "ey: [REDACTED_API_KEY] ü");
}

TEST(PIIRedactorTest, JSONKeysNamingCredentialsLoseTheirValueWhateverItsKind) {
  JSONValue value = JSONValue::object({
      {"Authorization", JSONValue::integer(5)},
      {"nested", JSONValue::object({{"X-Api-Key", JSONValue::object({{"a", JSONValue::integer(1)}})}})},
      {"text", JSONValue::string("Bearer abcdefghij")},
      {"mail", JSONValue::string("a@example.org")},
      {"n", JSONValue::number(2.5)},
  });
  JSONValue secrets = PIIRedactor::redactSecretsInJSON(value);
  const JSONValue::Object& pairs = *secrets.objectPairs();
  ASSERT_EQ(pairs.size(), 5u);
  EXPECT_EQ(pairs[0].key, "Authorization");
  EXPECT_EQ(pairs[0].value, JSONValue::string("[REDACTED_SECRET]"));
  EXPECT_EQ(*(*pairs[1].value.objectPairs())[0].value.stringValue(), "[REDACTED_SECRET]");
  EXPECT_EQ(pairs[2].value, JSONValue::string("Bearer [REDACTED_TOKEN]"));
  EXPECT_EQ(pairs[3].value, JSONValue::string("a@example.org"));
  EXPECT_EQ(pairs[4].value, JSONValue::number(2.5));
  EXPECT_EQ(PIIRedactor::redactJSON(value)["mail"]->stringValue()
                ? *PIIRedactor::redactJSON(value)["mail"]->stringValue()
                : "",
            "[REDACTED_EMAIL]");
}

TEST(PIIRedactorTest, PromptWithoutSecretsIsReturnedUnchanged) {
  auto prompt = anthropicPrompt("claude-sonnet-4", "s", "hello there", at(1700000000));
  auto same = PIIRedactor::redactSecretsInPrompt(prompt);
  EXPECT_EQ(same.get(), prompt.get());
  EXPECT_EQ(PIIRedactor::redactSecretsInPrompt(*prompt).canonicalBytes, prompt->canonicalBytes);
}

TEST(PIIRedactorTest, PromptWithAKeyIsRebuilt) {
  auto prompt = anthropicPrompt("claude-sonnet-4", "s", "use sk-ant-abcdefgh12345678 please", at(1700000000));
  CanonicalPrompt redacted = PIIRedactor::redactSecretsInPrompt(*prompt);
  EXPECT_EQ(redacted.canonicalBytes.find("sk-ant-"), std::string::npos);
  EXPECT_NE(redacted.canonicalBytes.find("use [REDACTED_ANTHROPIC_KEY] please"), std::string::npos);
  EXPECT_EQ(redacted.spans.back().endOffset, static_cast<int64_t>(redacted.canonicalBytes.size()));
  int64_t sum = 0;
  for (const CanonicalSegment& segment : redacted.segments)
    sum += segment.estimatedTokens;
  EXPECT_EQ(redacted.estimatedTokens, sum);
  // Segments keep their own estimates; provider, model and breakpoints stay.
  EXPECT_EQ(redacted.segments.back().estimatedTokens, prompt->segments.back().estimatedTokens);
  EXPECT_EQ(redacted.cacheBreakpoints, prompt->cacheBreakpoints);
  EXPECT_EQ(redacted.model, prompt->model);
}

TEST(PIIRedactorTest, FullPromptRedactionAlwaysRebuildsAndTakesPersonalData) {
  auto prompt = anthropicPrompt("claude-sonnet-4", "s", "write to dev@example.com", at(1700000000));
  CanonicalPrompt redacted = PIIRedactor::redactPrompt(*prompt);
  EXPECT_NE(redacted.canonicalBytes.find("write to [REDACTED_EMAIL]"), std::string::npos);
}

struct PathCase {
  const char* name;
  const char* input;
  const char* expected;
};

// Test names and failure messages show the case by its name.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class SanitizeRequestPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(SanitizeRequestPathTest, RedactsTheQueryOnly) {
  EXPECT_EQ(PIIRedactor::sanitizeRequestPath(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SanitizeRequestPathTest,
    ::testing::Values(PathCase{"noQuery", "/v1/messages", "/v1/messages"},
                      PathCase{"upperCaseKeyAndEmptyPair", "/v1/x?KEY=abc&&foo=bar", "/v1/x?KEY=[REDACTED]&&foo=bar"},
                      PathCase{"everyCredentialName", "/x?auth=1&Token=2&api_key=3&access_token=4",
                               "/x?auth=[REDACTED]&Token=[REDACTED]&api_key=[REDACTED]&access_token=[REDACTED]"},
                      PathCase{"emailInAValue", "/p?q=mail me@example.com", "/p?q=mail [REDACTED_EMAIL]"},
                      PathCase{"parameterWithoutValue", "/p?flag", "/p?flag"}, PathCase{"emptyQuery", "/p?", "/p?"},
                      PathCase{"questionMarkInAValue", "/p?a=1?b=2", "/p?a=1?b=2"},
                      PathCase{"keyInThePathStays", "/sk-ant-abcdefgh12?x=1", "/sk-ant-abcdefgh12?x=1"},
                      PathCase{"keyInAValue", "/p?x=sk-ant-abcdefgh12", "/p?x=[REDACTED_ANTHROPIC_KEY]"}),
    [](const auto& instance) { return std::string(instance.param.name); });

TEST(PIIRedactorTest, SanitizeHeadersKeepsOnlyAllowedNamesLowerCasedAndRedacted) {
  auto out = PIIRedactor::sanitizeHeaders({{"Authorization", "Bearer abcdefghijk"},
                                           {"Accept", "*/*"},
                                           {"Content-Type", "application/json"},
                                           {"User-Agent", "agent dev@example.com"},
                                           {"X-Api-Key", "sk-ant-abcdefgh1234"}});
  PIIRedactor::HeaderMap expected{{"content-type", "application/json"}, {"user-agent", "agent [REDACTED_EMAIL]"}};
  EXPECT_EQ(out, expected);
}

TEST(PIIRedactorTest, TraceRedactionStrengths) {
  TraceRecord trace = testing::makeRecord(at(1700000000), "session sk-ant-abcdefgh1234");
  trace.requestPath = "/v1/m?key=abc&who=dev@example.com";
  trace.diff.beforeSnippet = "...mail dev@example.com Bearer abcdefghij end";
  trace.diff.afterSnippet = std::nullopt;
  trace.sanitizedHeaders = {{"Authorization", "x"}, {"user-agent", "dev@example.com"}};
  trace.canonicalPrompt = anthropicPrompt("claude-sonnet-4", "s", "hi dev@example.com", at(1700000000));

  TraceRecord secrets = PIIRedactor::redactSecretsInTrace(trace);
  EXPECT_EQ(secrets.sessionKey, "session [REDACTED_ANTHROPIC_KEY]");
  // Path and headers are always redacted at full strength.
  EXPECT_EQ(secrets.requestPath, "/v1/m?key=[REDACTED]&who=[REDACTED_EMAIL]");
  EXPECT_EQ(secrets.sanitizedHeaders, (std::map<std::string, std::string>{{"user-agent", "[REDACTED_EMAIL]"}}));
  EXPECT_EQ(*secrets.diff.beforeSnippet, "...mail dev@example.com Bearer [REDACTED_TOKEN] end");
  EXPECT_FALSE(secrets.diff.afterSnippet.has_value());
  EXPECT_EQ(secrets.canonicalPrompt.get(), trace.canonicalPrompt.get());
  EXPECT_EQ(secrets.id, trace.id);
  EXPECT_EQ(secrets.usage, trace.usage);

  TraceRecord full = PIIRedactor::redactTrace(trace);
  EXPECT_EQ(*full.diff.beforeSnippet, "...mail [REDACTED_EMAIL] Bearer [REDACTED_TOKEN] end");
  EXPECT_NE(full.canonicalPrompt->canonicalBytes.find("hi [REDACTED_EMAIL]"), std::string::npos);
}

TEST(PIIRedactorTest, ExportBundleOfNoTraces) {
  DiagnosticBundle bundle = PIIRedactor::exportBundle({});
  EXPECT_EQ(bundle.schemaVersion, 1);
  EXPECT_EQ(bundle.summary, TraceSummary());
  EXPECT_TRUE(bundle.traces.empty());
}

TEST(PIIRedactorTest, SnippetWithoutSecretsMatchesTheDiffEnginesSnippet) {
  const std::string source = "line one\r\nzwei ü drei €\nthe end 😀 done";
  for (int64_t radius : {0, 1, 3, 48})
    for (int64_t around = -2; around <= static_cast<int64_t>(source.size()) + 2; ++around)
      ASSERT_EQ(PIIRedactor::redactSecretsInSnippet(source, around, radius),
                PrefixDiffEngine::extractUTF8Snippet(source, around, radius))
          << "around " << around << " radius " << radius;
}

struct SnippetCase {
  const char* name;
  std::string source;
  int64_t around;
  const char* mustContain;
  const char* mustNotContain;
};

// Test names and failure messages show the case by its name.
void PrintTo(const SnippetCase& c, std::ostream* os) { *os << c.name; }

class SnippetEdgeTest : public ::testing::TestWithParam<SnippetCase> {};

TEST_P(SnippetEdgeTest, SecretCutByTheWindowEdgeIsHidden) {
  const SnippetCase& c = GetParam();
  std::string naive = PIIRedactor::redactSecretsOnly(PrefixDiffEngine::extractUTF8Snippet(c.source, c.around, 16));
  ASSERT_NE(naive.find(c.mustNotContain), std::string::npos) << "the case must show the fault: " << naive;
  std::string snippet = PIIRedactor::redactSecretsInSnippet(c.source, c.around, 16);
  EXPECT_NE(snippet.find(c.mustContain), std::string::npos) << snippet;
  EXPECT_EQ(snippet.find(c.mustNotContain), std::string::npos) << snippet;
}

const std::string kPadding(64, 'x');

INSTANTIATE_TEST_SUITE_P(
    Edges, SnippetEdgeTest,
    ::testing::Values(
        // The window starts inside the key: the key's tail must not show.
        SnippetCase{"left", kPadding + " key=sk-ant-abcdefghijklmnop rest of text here", 64 + 22,
                    "[REDACTED_ANTHROPIC_KEY]", "mnop"},
        // The window ends inside the key: its prefix and first characters must not show.
        SnippetCase{"right", kPadding + " see sk-ant-abcdefghijklmnopqrstuv", 64 + 2, "[REDACTED_ANTHROPIC_KEY]",
                    "sk-ant-ab"},
        // The label sits outside the window, the token inside.
        SnippetCase{"label", "Authorization: Bearer abcdefghijklmnopqrstuvwxyz0123456789", 44, "[REDACTED_TOKEN]",
                    "klmnop"},
        // The label is far from the token.
        SnippetCase{"longGap", "Authorization: Bearer" + std::string(300, ' ') + "abcdefghijklmnopqrstuvwxyz0123456789",
                    21 + 300 + 10, "[REDACTED_TOKEN]", "klmnop"},
        // A query value of several hundred bytes that are not token characters.
        SnippetCase{"queryValue", "GET /x?a=1&token=" + std::string(1000, '{') + " tail", 17 + 600, "[REDACTED]",
                    "{{{{"}),
    [](const auto& instance) { return instance.param.name; });

TEST(PIIRedactorTest, SnippetContextNeverInventsAWordEdge) {
  // Cut in the middle of these words, the context would see a boundary that
  // the whole text does not have and redact what is no secret.
  const std::string gap(300, ' ');
  for (const std::string& source :
       {"xBearer" + gap + "abcdefghijklmnopqrstuvwxyz", "key" + std::string(400, 'x') + "sk-ant-abcdefghijkl" + gap}) {
    ASSERT_EQ(PIIRedactor::redactSecretsOnly(source), source);
    for (int64_t around = 0; around <= static_cast<int64_t>(source.size()); around += 7)
      ASSERT_EQ(PIIRedactor::redactSecretsInSnippet(source, around, 16),
                PrefixDiffEngine::extractUTF8Snippet(source, around, 16))
          << around;
  }
}

} // namespace
} // namespace quillbrook
