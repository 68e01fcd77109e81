/*
 * Checks how UpstreamRouter turns a request target, headers and body into a provider, an upstream
 * URL and a path for the records, or into no route at all. Tables of RouteCase go through
 * expectRoutes, which compares the complete result of resolve(), so one wrong byte in a URL fails
 * a row. The tests go from prefix routes and their bases to custom hosts and refusals, and end
 * with the inference that supplies a provider where no prefix names one.
 */
#include "proxy/UpstreamRouter.h"

#include "store/PIIRedactor.h"

#include <gtest/gtest.h>

#include <ostream>

namespace quillbrook {

// Found by GoogleTest through argument-dependent lookup, so it has to stand in the namespace of
// ResolvedUpstreamRoute and not in the unnamed one below. Without it a failed comparison would
// print the raw bytes of the object.
static void PrintTo(const ResolvedUpstreamRoute& r, std::ostream* os) {
  *os << "{" << r.provider.rawValue() << " " << r.upstreamURL << " " << r.sanitizedPath << "}";
}

namespace {

using Pairs = std::vector<HeaderPair>;
using P = ProviderKind;

struct RouteCase {
  const char* name;
  std::string target;
  std::optional<ResolvedUpstreamRoute> expected;
};

// Takes the path as it should be before redaction and redacts it here, so a row states which path
// is recorded and leaves the masking to PIIRedactor. The URL is taken as given: in the api_key row
// it still carries the full value.
ResolvedUpstreamRoute route(ProviderKind provider, std::string url, std::string_view recorded) {
  return ResolvedUpstreamRoute{provider, std::move(url), PIIRedactor::sanitizeRequestPath(recorded)};
}

// Headers and body default to empty, which leaves the target alone to decide the provider. EXPECT
// lets the remaining rows run after a failure.
void expectRoutes(const UpstreamRouter& router, const std::vector<RouteCase>& cases, const RawHTTPHeaders& headers = {},
                  std::string_view body = {}) {
  for (const RouteCase& c : cases) {
    EXPECT_EQ(router.resolve(c.target, headers, body), c.expected) << c.name << ": " << c.target;
  }
}

TEST(UpstreamRouterTest, BuiltInBasesAreTheOfficialHTTPSEndpoints) {
  const std::map<ProviderKind, std::string> expected = {
      {P::anthropic, "https://api.anthropic.com"},
      {P::openai, "https://api.openai.com"},
      {P::gemini, "https://generativelanguage.googleapis.com"},
      {P::openrouter, "https://openrouter.ai/api"},
  };
  EXPECT_EQ(UpstreamRouter::defaultBases(), expected);
}

// The prefix is cut off and the rest is appended to the base: for openrouter, whose base path is
// /api, /openrouter/v1/chat/completions?x=1 becomes /api/v1/chat/completions?x=1. If nothing
// follows the prefix, a base without a path gets a slash, while /api stays as it is. A name that
// merely begins with a provider's, such as /openaiv1, is not a prefix, and without a default
// upstream it has nowhere to go.
TEST(UpstreamRouterTest, RoutesProviderPrefixesToTheirBases) {
  const UpstreamRouter router(std::nullopt, {});
  expectRoutes(
      router,
      {
          {"base with a path", "/openrouter/v1/chat/completions?x=1",
           route(P::openrouter, "https://openrouter.ai/api/v1/chat/completions?x=1",
                 "/openrouter/v1/chat/completions?x=1")},
          {"prefix alone", "/anthropic", route(P::anthropic, "https://api.anthropic.com/", "/anthropic")},
          {"prefix and slash", "/openai/", route(P::openai, "https://api.openai.com/", "/openai/")},
          {"base path with a lone slash", "/openrouter",
           route(P::openrouter, "https://openrouter.ai/api", "/openrouter")},
          {"gemini", "/gemini/v1beta/models/gemini-2.5-pro:streamGenerateContent?alt=sse",
           route(P::gemini,
                 "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-pro:streamGenerateContent?alt=sse",
                 "/gemini/v1beta/models/gemini-2.5-pro:streamGenerateContent?alt=sse")},
          {"prefix must end at a slash", "/openaiv1/chat/completions", std::nullopt},
          {"prefix matching is case-sensitive", "/OpenAI/v1/chat/completions", std::nullopt},
          {"query values are redacted in the recorded path", "/openai/v1/models?api_key=sk-secret123",
           route(P::openai, "https://api.openai.com/v1/models?api_key=sk-secret123",
                 "/openai/v1/models?api_key=sk-secret123")},
      });
}

// Valid escapes keep even the case of their hex digits (%2F and %2f). A byte that may not stand in
// a path or query is escaped by itself, so the two bytes C3 A9 become %C3%A9, and a percent sign
// without two hex digits becomes %25, which turns %zz into %25zz. A # becomes %23 and so stays in
// the query instead of starting a fragment. The recorded path is built from the target as the
// client sent it.
TEST(UpstreamRouterTest, KeepsTheClientsPathAndQueryBytes) {
  const UpstreamRouter router(std::nullopt, {});
  expectRoutes(
      router,
      {
          {"existing escapes kept as sent", "/openai/v1/files/a%2Fb%2f?q=%7C",
           route(P::openai, "https://api.openai.com/v1/files/a%2Fb%2f?q=%7C", "/openai/v1/files/a%2Fb%2f?q=%7C")},
          {"bytes not allowed in a path or query are escaped", "/openai/a|b\"c^?q=x|y z{}#f",
           route(P::openai, "https://api.openai.com/a%7Cb%22c%5E?q=x%7Cy%20z%7B%7D%23f",
                 "/openai/a|b\"c^?q=x|y z{}#f")},
          {"non-ascii and a stray percent", "/openai/caf\xC3\xA9/%zz?n=\xC3\xA9",
           route(P::openai, "https://api.openai.com/caf%C3%A9/%25zz?n=%C3%A9", "/openai/caf\xC3\xA9/%zz?n=\xC3\xA9")},
          {"dot segments are not resolved", "/openai/v1/../../x",
           route(P::openai, "https://api.openai.com/v1/../../x", "/openai/v1/../../x")},
          {"allowed delimiters stay", "/openai/a:b@c!$&'()*+,;=-._~?a=/?:@",
           route(P::openai, "https://api.openai.com/a:b@c!$&'()*+,;=-._~?a=/?:@",
                 "/openai/a:b@c!$&'()*+,;=-._~?a=/?:@")},
      });
}

// Shows how base and target are joined. Where the base path ends in a slash and the rest begins
// with one, a single slash is kept: /v1/ and /chat/completions give /v1/chat/completions. Queries
// are not merged: a non-empty query in the target replaces the base's, so alt=sse drops key=abc,
// while a bare ? keeps it. A target without a known prefix is appended whole to the default
// upstream, and its provider is inferred.
TEST(UpstreamRouterTest, OverridesAndTheDefaultUpstreamReplaceBuiltInBases) {
  const UpstreamRouter router("https://up.example.com/base?tenant=1",
                              {{P::openai, "https://gw.example.com/v1/"},
                               {P::anthropic, "http://127.0.0.1:8080/"},
                               {P::gemini, "https://gw.example.com/g?key=abc"}});
  expectRoutes(router,
               {
                   {"override path with slashes at both ends", "/openai/chat/completions",
                    route(P::openai, "https://gw.example.com/v1/chat/completions", "/openai/chat/completions")},
                   {"override path alone", "/openai", route(P::openai, "https://gw.example.com/v1", "/openai")},
                   {"override of '/' is like no path", "/anthropic/v1/messages",
                    route(P::anthropic, "http://127.0.0.1:8080/v1/messages", "/anthropic/v1/messages")},
                   {"empty query keeps the base query", "/gemini/x?",
                    route(P::gemini, "https://gw.example.com/g/x?key=abc", "/gemini/x?")},
                   {"a query replaces the base query", "/gemini/x?alt=sse",
                    route(P::gemini, "https://gw.example.com/g/x?alt=sse", "/gemini/x?alt=sse")},
                   {"default upstream for a prefix without override", "/openrouter/v1/chat/completions",
                    route(P::openrouter, "https://up.example.com/base/v1/chat/completions?tenant=1",
                          "/openrouter/v1/chat/completions")},
                   {"default upstream for an unprefixed path, provider inferred", "/v1/chat/completions?stream=1",
                    route(P::openai, "https://up.example.com/base/v1/chat/completions?stream=1",
                          "/v1/chat/completions?stream=1")},
                   {"a failed custom route falls back to the default upstream", "/custom/",
                    route(P::custom, "https://up.example.com/base/custom/?tenant=1", "/custom/")},
               });
}

TEST(UpstreamRouterTest, BasesChangedAfterConstructionRouteLikeTheConstructorsOwn) {
  // The constructor's bases are parsed once; bases assigned later are parsed
  // per request. Both must give the same routes.
  const std::optional<std::string> upstream = "https://up.example.com/base?tenant=1";
  // These bases exercise the parts of a URL that both ways of parsing must agree on: a closing
  // slash, an IPv6 zone, user info with a query, and the router's own port.
  const std::map<ProviderKind, std::string> overrides = {{P::openai, "https://gw.example.com/v1/"},
                                                         {P::anthropic, "http://[fe80::1%25eth0]:8080/"},
                                                         {P::gemini, "https://u:p@gw.example.com/g?key=abc"},
                                                         {P::openrouter, "http://127.0.0.1:4141/or"}};
  const UpstreamRouter parsedOnce(upstream, overrides, uint16_t{4141});
  UpstreamRouter assignedLater(std::nullopt, {});
  assignedLater.defaultUpstream = upstream;
  assignedLater.providerOverrides = overrides;
  assignedLater.ownListenerPort = 4141;
  for (const char* target :
       {"/openai/chat/completions", "/openai", "/openai/a|b?q=%7C x", "/anthropic/v1/messages", "/gemini/x?",
        "/gemini/x?alt=sse", "/openrouter/x", "/v1/chat/completions?stream=1", "/custom/", "/", "/openai/v1/../../x"}) {
    // Two refusals also compare equal, so this loop alone would pass if both routers refused
    // everything; the checks after it pin down one real route and one refusal.
    EXPECT_EQ(parsedOnce.resolve(target, {}, {}), assignedLater.resolve(target, {}, {})) << target;
  }
  EXPECT_EQ(parsedOnce.resolve("/gemini/x", {}, {}),
            route(P::gemini, "https://u:p@gw.example.com/g/x?key=abc", "/gemini/x"));
  // A refused override does not fall back to the default upstream, although one is set here.
  EXPECT_EQ(parsedOnce.resolve("/openrouter/x", {}, {}), std::nullopt) << "its own listener";
}

// What follows /custom/ up to the next slash is the host; the rest is both the upstream path and
// the recorded one, and an empty rest becomes a slash. Loopback hosts get http and others https,
// unless the target begins with a scheme word and a non-empty host follows it:
// /custom/HTTP/gw.example.com uses http, but in /custom/https the word itself is the host. A host
// piece with user info, an escaped slash or a port above 65535, such as 99999, gives no route.
TEST(UpstreamRouterTest, RoutesCustomHosts) {
  const UpstreamRouter router(std::nullopt, {});
  expectRoutes(
      router,
      {
          {"loopback host with port goes over plain HTTP", "/custom/127.0.0.1:11434/api/chat",
           route(P::custom, "http://127.0.0.1:11434/api/chat", "/api/chat")},
          {"localhost and [::1] too", "/custom/LocalHost:8080/v1", route(P::custom, "http://LocalHost:8080/v1", "/v1")},
          {"ipv6 loopback", "/custom/[::1]:9000/x?y=1", route(P::custom, "http://[::1]:9000/x?y=1", "/x?y=1")},
          {"remote host goes over HTTPS and infers from the path", "/custom/llm.example.com/v1/chat/completions",
           route(P::openai, "https://llm.example.com/v1/chat/completions", "/v1/chat/completions")},
          {"a name that only begins like localhost is remote", "/custom/localhost.example.net/v1",
           route(P::custom, "https://localhost.example.net/v1", "/v1")},
          {"so is one that begins like 127.0.0.1", "/custom/127.0.0.1.example.net/v1",
           route(P::custom, "https://127.0.0.1.example.net/v1", "/v1")},
          {"explicit scheme", "/custom/http/localhost:8080/v1/x",
           route(P::custom, "http://localhost:8080/v1/x", "/v1/x")},
          {"explicit scheme in any case, remote host", "/custom/HTTP/gw.example.com",
           route(P::custom, "http://gw.example.com/", "/")},
          {"scheme word without a host is a host", "/custom/https", route(P::custom, "https://https/", "/")},
          {"scheme word with an empty host piece is a host", "/custom/http//x",
           route(P::custom, "https://http//x", "//x")},
          {"empty host", "/custom/", std::nullopt},
          {"empty host before a path", "/custom//v1", std::nullopt},
          {"userinfo smuggled into the host piece", "/custom/evil.example@127.0.0.1:4141/x", std::nullopt},
          {"escaped separator in the host piece", "/custom/a%2Fb/x", std::nullopt},
          {"bad port", "/custom/example.com:99999/x", std::nullopt},
          {"port that is not a number", "/custom/example.com:abc/x", std::nullopt},
          {"custom route query is recorded and redacted", "/custom/gw.example.com/v1/x?key=AIzaSyDUMMYDUMMYDUMMY",
           route(P::custom, "https://gw.example.com/v1/x?key=AIzaSyDUMMYDUMMYDUMMY",
                 "/v1/x?key=AIzaSyDUMMYDUMMYDUMMY")},
      });
}

TEST(UpstreamRouterTest, InvalidBasesGiveNoRoute) {
  // The length of 22 counts the NUL: 17 characters before it, the NUL itself and the 4 of .com.
  // Built from the plain literal, the string would end after 17 characters and hold a valid base.
  const UpstreamRouter router("not a url", {{P::openai, "ftp://files.example.com"},
                                            {P::gemini, "https://"},
                                            {P::anthropic, std::string("https://a.example\0.com", 22)}});
  // A broken override does not bring back the built-in base: /openai/v1 gives no route here rather
  // than the official endpoint.
  expectRoutes(router, {
                           {"default upstream that does not parse", "/v1/x", std::nullopt},
                           {"override with a scheme that is not http", "/openai/v1", std::nullopt},
                           {"override without a host", "/gemini/v1", std::nullopt},
                           {"override holding a NUL", "/anthropic/v1", std::nullopt},
                           {"custom routes do not need the bases", "/custom/127.0.0.1:11434/x",
                            route(P::custom, "http://127.0.0.1:11434/x", "/x")},
                       });
}

// A route to the router's own listener would send the request straight back to the proxy. The
// check covers overrides, the default upstream and custom routes alike, and it looks at the port
// as well as the host: loopback on 4142 is routed, loopback on 4141 is not.
TEST(UpstreamRouterTest, RefusesRoutesBackIntoItsOwnListener) {
  const UpstreamRouter router("http://localhost:4141",
                              {{P::openai, "http://127.0.0.1:4141/v1"},
                               {P::gemini, "http://[::1]:4141"},
                               {P::anthropic, "http://127.0.0.1:4142"},
                               {P::openrouter, "http://127.1:4141"}},
                              uint16_t{4141});
  expectRoutes(router, {
                           {"override on the own port", "/openai/chat/completions", std::nullopt},
                           {"ipv6 loopback override", "/gemini/x", std::nullopt},
                           {"numeric shorthand of loopback", "/openrouter/x", std::nullopt},
                           {"another port is fine", "/anthropic/v1/messages",
                            route(P::anthropic, "http://127.0.0.1:4142/v1/messages", "/anthropic/v1/messages")},
                           {"default upstream on the own port", "/v1/x", std::nullopt},
                           {"custom route on the own port", "/custom/127.0.0.1:4141/x", std::nullopt},
                           {"custom route to 0.0.0.0", "/custom/http/0.0.0.0:4141/x", std::nullopt},
                       });
  const UpstreamRouter onPort80(std::nullopt, {{P::openai, "http://localhost"}}, uint16_t{80});
  EXPECT_EQ(onPort80.resolve("/openai/x", {}, {}), std::nullopt) << "the scheme's default port counts";
  const UpstreamRouter unbound(std::nullopt, {{P::openai, "http://127.0.0.1:4141"}});
  EXPECT_NE(unbound.resolve("/openai/x", {}, {}), std::nullopt) << "without a known listener nothing is refused";
}

TEST(UpstreamRouterTest, RefusesCustomRoutesToPortsBrowsersNeverFetch) {
  // A page could otherwise reach a mail, shell or X11 service on this machine.
  const UpstreamRouter router(std::nullopt, {{P::openai, "http://127.0.0.1:25"}});
  expectRoutes(router, {
                           {"smtp on loopback", "/custom/127.0.0.1:25/x", std::nullopt},
                           {"x11 with an explicit scheme", "/custom/http/localhost:6000/x", std::nullopt},
                           {"ssh on a remote host", "/custom/gw.example.com:22/v1", std::nullopt},
                           {"irc over https", "/custom/https/irc.example.com:6697/", std::nullopt},
                           {"port zero", "/custom/127.0.0.1:0/x", std::nullopt},
                           {"a local model server", "/custom/127.0.0.1:11434/api/chat",
                            route(P::custom, "http://127.0.0.1:11434/api/chat", "/api/chat")},
                           {"the scheme's default port", "/custom/gw.example.com/v1",
                            route(P::custom, "https://gw.example.com/v1", "/v1")},
                           {"a configured override is the user's own choice", "/openai/v1",
                            route(P::openai, "http://127.0.0.1:25/v1", "/openai/v1")},
                       });
  for (unsigned port : {1U, 25U, 110U, 143U, 587U, 2049U, 5060U, 6000U, 6667U, 10080U})
    EXPECT_TRUE(UpstreamRouter::isBadPort(port)) << port;
  for (unsigned port : {80U, 443U, 1234U, 3000U, 4141U, 8080U, 11434U})
    EXPECT_FALSE(UpstreamRouter::isBadPort(port)) << port;
}

// Some rows set two hints against each other to fix their order: the marker header beats a gemini
// path, and x-api-key and x-goog-api-key each beat /chat/completions. For x-api-key its presence
// is enough, as the value is empty here. The rows with a body use /x and no headers, so only the
// top-level keys of a JSON object can decide; other bodies end as custom.
TEST(UpstreamRouterTest, InfersTheProviderInOrder) {
  const struct {
    const char* name;
    std::string path;
    // A list keeps order and duplicates, which the row with two markers needs: its first value,
    // nope, is unknown, and the second, gemini, is not tried.
    Pairs headers;
    std::string body;
    ProviderKind expected;
  } cases[] = {
      {"marker header, any case, beats a gemini path",
       "/v1beta/models/x:generateContent",
       {{"X-Quillbrook-Provider", "OpenAI"}},
       "",
       P::openai},
      {"marker with a trailing blank is ignored",
       "/v1beta/models/x",
       {{"x-quillbrook-provider", "openai "}},
       "",
       P::gemini},
      {"unknown marker is ignored", "/v1/chat/completions", {{"x-quillbrook-provider", "bedrock"}}, "", P::openai},
      {"only the first marker counts",
       "/x",
       {{"x-quillbrook-provider", "nope"}, {"x-quillbrook-provider", "gemini"}},
       "",
       P::custom},
      {"x-api-key beats the path", "/v1/chat/completions", {{"X-Api-Key", ""}}, "", P::anthropic},
      {"anthropic-version", "/v1/chat/completions", {{"anthropic-version", "2023-06-01"}}, "", P::anthropic},
      {"/messages", "/v1/messages", {}, "", P::anthropic},
      {"/models/", "/v1beta/models/gemini-pro", {}, "", P::gemini},
      {"generateContent", "/generateContent", {}, "", P::gemini},
      {"x-goog-api-key beats /chat/completions", "/v1/chat/completions", {{"x-goog-api-key", "k"}}, "", P::gemini},
      {"/chat/completions", "/v1/chat/completions", {}, "", P::openai},
      {"/responses", "/v1/responses", {}, "", P::openai},
      {"path tests are case-sensitive", "/v1/Messages", {}, "", P::custom},
      {"empty body", "/x", {}, "", P::custom},
      {"body that is not json", "/x", {}, "{not json", P::custom},
      {"array body", "/x", {}, "[{\"messages\":[]}]", P::custom},
      {"bare string body", "/x", {}, "\"messages\"", P::custom},
      {"system and messages", "/x", {}, "{\"system\":\"s\",\"messages\":[]}", P::anthropic},
      {"system and contents without messages", "/x", {}, "{\"system\":\"s\",\"contents\":[]}", P::gemini},
      {"systemInstruction", "/x", {}, "{\"systemInstruction\":{}}", P::gemini},
      {"messages", "/x", {}, "{\"model\":\"m\",\"messages\":[]}", P::openai},
      {"input", "/x", {}, "{\"input\":\"hi\"}", P::openai},
      {"other keys", "/x", {}, "{\"prompt\":\"hi\"}", P::custom},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpstreamRouter::inferProvider(c.path, RawHTTPHeaders(c.headers), c.body), c.expected) << c.name;
  }
  // Custom routes infer from the upstream path, the headers and the body.
  const UpstreamRouter router(std::nullopt, {});
  // The path /api/chat and the empty body say nothing, so gemini can only come from the marker,
  // matched here in capitals.
  const auto custom = router.resolve("/custom/127.0.0.1:11434/api/chat",
                                     RawHTTPHeaders(Pairs{{"x-quillbrook-provider", "GEMINI"}}), "");
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->provider, P::gemini);
  const auto byBody = router.resolve("/custom/127.0.0.1:11434/api/chat", {}, "{\"system\":\"s\",\"messages\":[]}");
  ASSERT_TRUE(byBody);
  EXPECT_EQ(byBody->provider, P::anthropic);
}

} // namespace
} // namespace quillbrook
