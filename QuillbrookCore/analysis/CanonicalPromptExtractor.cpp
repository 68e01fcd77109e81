/*
 * Cuts a request body into system, tool and message segments and writes them as one canonical byte
 * string with a span for each addressable piece. extract resolves the model and session key,
 * chooseShape picks the body layout, one of the detail extractors appends segments and cache
 * breakpoints, and assemble writes the bytes and sums the tokens. The order in which an extractor
 * appends segments is the order of the bytes, so changing it changes the canonical form.
 * rebuildPrompt skips the extractors and enters at assemble with segments the caller already has.
 */
#include "analysis/CanonicalPromptExtractor.h"

#include "analysis/CanonicalByteWriter.h"
#include "support/Saturating.h"
#include "support/Text.h"

#include <algorithm>
#include <charconv>

namespace quillbrook::CanonicalPromptExtractor {
namespace {

// Appends an index to a path: "tools" and 3 give "tools[3]".
std::string indexed(std::string_view base, size_t index) {
  // The largest 64-bit index has 20 digits, so to_chars cannot run out of room and its error code
  // can be dropped.
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, index);
  (void)ec;
  const auto count = static_cast<size_t>(end - digits);
  // The 2 is for the brackets: "tools" with index 12 needs 5 + 2 + 2 = 9 characters.
  const size_t length = base.size() + count + 2;
  char composed[64];
  if (length > sizeof composed) {
    std::string path(base);
    path += '[';
    path.append(digits, count);
    path += ']';
    return path;
  }
  // Composed on the stack: a short path is then built in one step, without a fill.
  base.copy(composed, base.size());
  composed[base.size()] = '[';
  std::char_traits<char>::copy(composed + base.size() + 1, digits, count);
  composed[length - 1] = ']';
  return std::string(composed, length);
}

// What picking reads of a message, in one pass over its pairs.
struct MessageFields {
  // Both pointers point into the message, which must outlive this struct; null means the key is
  // absent.
  const JSONValue* role = nullptr;
  const JSONValue* content = nullptr;
  bool cacheControl = false;
};

// A message that is not an object gives empty fields: no role, no content, no marker.
MessageFields messageFields(const JSONValue& message) {
  MessageFields fields;
  const JSONValue::Object* pairs = message.objectPairs();
  if (pairs == nullptr)
    return fields;
  // The loop below compares raw key bytes, so it runs only for objects reported as having ASCII
  // keys. Others go through operator[] and hasKey, which keep their own rules for matching keys.
  if (!message.hasASCIIKeys()) {
    fields.role = message["role"];
    fields.content = message["content"];
    fields.cacheControl = message.hasKey("cache_control");
    return fields;
  }
  // The first pair of each key, as operator[] finds it.
  for (const auto& m : *pairs) {
    const std::string_view key = m.key;
    if (key == std::string_view("role")) {
      if (fields.role == nullptr)
        fields.role = &m.value;
    } else if (key == std::string_view("content")) {
      if (fields.content == nullptr)
        fields.content = &m.value;
    } else if (key == std::string_view("cache_control")) {
      fields.cacheControl = true;
    }
  }
  return fields;
}

// Absent, not a string and empty all come back as null, so a caller can move on to its next
// fallback with one test. The result points into the value.
const std::string_view* nonEmptyString(const JSONValue* v) {
  if (v == nullptr)
    return nullptr;
  const std::string_view* s = v->stringValue();
  return (s != nullptr && !s->empty()) ? s : nullptr;
}

// Unlike nonEmptyString this keeps an empty string: a tool named "" gets an empty subRole, not a
// missing one.
std::optional<std::string> stringField(const JSONValue& v, std::string_view key) {
  if (const JSONValue* field = v[key])
    if (const std::string_view* s = field->stringValue())
      return std::string(*s);
  return std::nullopt;
}

// The role text of a message: its "role" string, otherwise "user".
std::string roleText(const JSONValue& message) {
  if (const JSONValue* role = message["role"])
    if (const std::string_view* text = role->stringValue())
      return std::string(*text);
  return "user";
}

// Sets all but hasCacheControl and cacheTTL, which stay at their defaults until attach finds a
// breakpoint. The estimate covers the whole value, cache markers included.
void fillSegment(CanonicalSegment& s, SegmentRole role, std::string path, std::optional<std::string> subRole,
                 const JSONValue& value) {
  s.role = role;
  s.jsonPath = std::move(path);
  s.subRole = std::move(subRole);
  s.value = value;
  s.estimatedTokens = estimateTokens(value);
}

CanonicalSegment makeSegment(SegmentRole role, std::string path, std::optional<std::string> subRole,
                             const JSONValue& value) {
  CanonicalSegment s;
  fillSegment(s, role, std::move(path), std::move(subRole), value);
  return s;
}

// makeSegment built in its place at the end of `segments`: a segment is not
// cheap to move (three strings and a value).
CanonicalSegment& addSegment(std::vector<CanonicalSegment>& segments, SegmentRole role, std::string path,
                             std::optional<std::string> subRole, const JSONValue& value) {
  // The reference holds only until the vector next grows, so callers finish with it before they
  // add another segment.
  CanonicalSegment& s = segments.emplace_back();
  fillSegment(s, role, std::move(path), std::move(subRole), value);
  return s;
}

// Marks the segment and records the breakpoint together, so the two agree. An absent breakpoint
// changes nothing, which lets callers pass a lookup's result straight in.
void attach(CanonicalSegment& segment, std::optional<CacheBreakpoint> breakpoint,
            std::vector<CacheBreakpoint>& breakpoints) {
  if (!breakpoint)
    return;
  segment.hasCacheControl = true;
  // The ttl is copied before the next line moves the breakpoint away.
  segment.cacheTTL = breakpoint->ttl;
  breakpoints.push_back(std::move(*breakpoint));
}

// Whether the segments' token estimates were computed here from their values.
enum class Estimates { computed, callerSupplied };

// Anthropic's segments are the only ones at "system" or "system[i]". Read
// from the segments, so a rebuilt prompt is written as its extraction was.
bool isAnthropicShaped(ProviderKind provider, const std::vector<CanonicalSegment>& segments) {
  if (provider == ProviderKind::anthropic)
    return true;
  // The bracket in the prefix matters: Gemini's "systemInstruction" also starts with "system" but
  // must not match.
  return std::any_of(segments.begin(), segments.end(), [](const CanonicalSegment& s) {
    return s.role == SegmentRole::system && (s.jsonPath == "system" || s.jsonPath.starts_with("system["));
  });
}

// A sole system block and every message may be written in their string form.
std::vector<CanonicalByteWriter::Shorthand> shorthandsFor(ProviderKind provider,
                                                          const std::vector<CanonicalSegment>& segments) {
  using Shorthand = CanonicalByteWriter::Shorthand;
  // One entry per segment at the same index; assemble reads the two side by side.
  std::vector<Shorthand> forms(segments.size(), Shorthand::none);
  if (!isAnthropicShaped(provider, segments))
    return forms;
  size_t systemBlocks = 0;
  size_t soleBlock = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    const CanonicalSegment& s = segments[i];
    if (s.role == SegmentRole::message) {
      forms[i] = Shorthand::textBlocks;
    } else if (s.role == SegmentRole::system && s.jsonPath.starts_with("system[")) {
      ++systemBlocks;
      soleBlock = i;
    }
  }
  // The count is tested first, so segments[0] is not read when there are no segments. The path is
  // tested too: a rebuilt prompt that kept only "system[1]" has one block, but that block is not
  // written in the string form.
  if (systemBlocks == 1 && segments[soleBlock].jsonPath == "system[0]")
    forms[soleBlock] = Shorthand::textBlocks;
  return forms;
}

// Shared end of extract and rebuildPrompt. The total is the sum of the segments' own estimates,
// not a new estimate over the finished bytes, and historyHeldByProvider is left false for the
// caller to set.
CanonicalPrompt assemble(ProviderKind provider, std::string model, std::string sessionKey, Timestamp timestamp,
                         std::vector<CanonicalSegment> segments, std::vector<CacheBreakpoint> breakpoints,
                         Estimates estimates) {
  // The summary length tracks the byte form closely: one allocation instead of a
  // growing buffer. Estimates computed here already hold it (four bytes per token);
  // caller-supplied ones are never trusted for a reservation.
  int64_t bytes = 0;
  size_t spanCount = 0;
  for (const auto& s : segments) {
    // A value of 10 bytes has an estimate of 3 tokens, which gives back 12 bytes, and 28 with the
    // 16 added per segment. Rounding up means the product does not fall below the measured length
    // unless it saturates.
    const int64_t summaryBytes =
        estimates == Estimates::computed ? saturating::mul(s.estimatedTokens, 4) : s.value.estimatedUTF8ByteCount();
    bytes = saturating::add(bytes, saturating::add(summaryBytes, 16));
    // The extra one is for the span of the segment itself, which comes after those of its
    // children.
    spanCount += CanonicalByteWriter::spanBound(s.value) + 1;
  }
  CanonicalByteWriter writer;
  writer.reserve(static_cast<size_t>(bytes), spanCount);
  const std::vector<CanonicalByteWriter::Shorthand> shorthands = shorthandsFor(provider, segments);
  int64_t tokens = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    writer.writeSegment(segments[i], shorthands[i]);
    tokens = saturating::add(tokens, segments[i].estimatedTokens);
  }
  CanonicalPrompt prompt;
  prompt.provider = provider;
  prompt.model = std::move(model);
  prompt.sessionKey = std::move(sessionKey);
  prompt.timestamp = timestamp;
  // Moved only now, because the shorthands, the writer and the token sum all read the segments
  // above.
  prompt.segments = std::move(segments);
  prompt.cacheBreakpoints = std::move(breakpoints);
  prompt.spans = std::move(writer).takeSpans();
  // NOLINTNEXTLINE(bugprone-use-after-move): each take moves out a different member.
  prompt.canonicalBytes = std::move(writer).takeData();
  prompt.estimatedTokens = tokens;
  return prompt;
}

enum class Shape { anthropic, openAIChat, openAIResponses, gemini };

// The provider settles the layout for Anthropic and Gemini; for the others the body's top-level
// keys do. The tests run in order, so a body with both "input" and "messages" is read as a
// Responses request.
Shape chooseShape(ProviderKind provider, const JSONValue& root) {
  if (provider == ProviderKind::anthropic)
    return Shape::anthropic;
  if (provider == ProviderKind::gemini)
    return Shape::gemini;
  if (root.hasKey("input") || root.hasKey("instructions"))
    return Shape::openAIResponses;
  if (root.hasKey("contents") || root.hasKey("systemInstruction") || root.hasKey("system_instruction"))
    return Shape::gemini;
  // Both keys are required: "system" without "messages" falls through to the chat layout.
  if (root.hasKey("system") && root.hasKey("messages"))
    return Shape::anthropic;
  return Shape::openAIChat;
}

// A Responses request that names a stored response or conversation carries
// only the new input items.
bool continuesHeldHistory(const JSONValue& root) {
  for (std::string_view key : {"previous_response_id", "conversation"}) {
    const JSONValue* value = root[key];
    // A null or empty id names nothing, so the search goes on: a null previous_response_id with
    // conversation "c1" still returns true.
    if (value == nullptr || value->isNull())
      continue;
    if (const std::string_view* id = value->stringValue(); id != nullptr && id->empty())
      continue;
    // Values other than strings count as well, such as a conversation given as an object.
    return true;
  }
  return false;
}

// Gives at most one breakpoint per message: the message's own marker if it has one, otherwise that
// of the first content block carrying one. A marker on the first block of the third message gets
// the path "messages[2].content[0].cache_control". The fields must have been read from this same
// message.
std::optional<CacheBreakpoint> messageCacheBreakpoint(const JSONValue& message, const MessageFields& fields,
                                                      std::string_view basePath) {
  // Paths are built only for a marker that is there: most blocks have none.
  if (fields.cacheControl)
    return detail::parseCacheControl(message, std::string(basePath) + ".cache_control");
  if (fields.content != nullptr)
    if (const JSONValue::Array* blocks = fields.content->arrayValue())
      for (size_t k = 0; k < blocks->size(); ++k)
        if ((*blocks)[k].hasKey("cache_control"))
          return detail::parseCacheControl((*blocks)[k],
                                           indexed(std::string(basePath) + ".content", k) + ".cache_control");
  return std::nullopt;
}

} // namespace

int64_t estimateTokens(const JSONValue& value) {
  const int64_t n = value.estimatedUTF8ByteCount();
  if (n <= 0)
    return 0;
  // 8 bytes give 2 tokens and 9 give 3. Dividing first avoids the overflow that adding 3 before
  // the division could cause near the int64_t limit.
  return n / 4 + (n % 4 != 0 ? 1 : 0);
}

// A non-empty "model" in the body wins over the path, and "unknown" stands in when neither names
// one. The provider plays no part in the choice.
std::string resolveModel(ProviderKind, std::string_view requestPath, const JSONValue& root) {
  if (const std::string_view* model = nonEmptyString(root["model"]))
    return std::string(*model);
  constexpr std::string_view marker = "/models/";
  const size_t at = requestPath.find(marker);
  if (at == std::string_view::npos)
    return "unknown";
  std::string_view rest = requestPath.substr(at + marker.size());
  // "/v1beta/models/gemini-pro:generateContent" yields "gemini-pro". With no delimiter
  // find_first_of returns npos, and substr then keeps the whole rest.
  rest = rest.substr(0, rest.find_first_of(":/?"));
  return rest.empty() ? std::string("unknown") : std::string(rest);
}

// Tries the headers, then metadata.user_id, prompt_cache_key and user from the body, and takes the
// first that is not empty. Requests with none of these share the key "default".
std::string resolveSessionKey(const HeaderMap& headers, const JSONValue& root) {
  // Names lower-cased; of two names differing only in case the later one in map order wins.
  std::map<std::string, std::string_view> lowered;
  for (const auto& [name, value] : headers)
    lowered[text::lowercased(name)] = value;
  // The order of this list is the priority, whatever the order of the headers.
  for (std::string_view name : {"x-quillbrook-session", "x-session-id", "x-conversation-id"}) {
    auto it = lowered.find(std::string(name));
    if (it == lowered.end())
      continue;
    // A header holding only whitespace counts as absent, so the next name is tried. Only header
    // values are trimmed; body values are used as they are.
    const std::string_view trimmed = text::trimWhitespaceAndNewlines(it->second);
    if (!trimmed.empty())
      return std::string(trimmed);
  }
  if (const JSONValue* metadata = root["metadata"])
    if (const std::string_view* user = nonEmptyString((*metadata)["user_id"]))
      return std::string(*user);
  if (const std::string_view* key = nonEmptyString(root["prompt_cache_key"]))
    return std::string(*key);
  if (const std::string_view* user = nonEmptyString(root["user"]))
    return std::string(*user);
  return "default";
}

namespace detail {

// Reads the marker directly on this value and does not look inside its content. The path is stored
// as given, so the caller must pass the marker's full path.
std::optional<CacheBreakpoint> parseCacheControl(const JSONValue& value, std::string_view path) {
  if (!value.isObject())
    return std::nullopt;
  const JSONValue* marker = value["cache_control"];
  if (marker == nullptr)
    return std::nullopt;
  CacheBreakpoint b;
  b.path = std::string(path);
  // An empty marker object becomes type "ephemeral" with no ttl, while {"type": "ephemeral",
  // "ttl": "1h"} keeps both. A field that is not a string is treated as missing.
  b.type = stringField(*marker, "type").value_or("ephemeral");
  b.ttl = stringField(*marker, "ttl");
  return b;
}

// For callers without the message's fields at hand; extractAnthropic has them already and calls
// messageCacheBreakpoint directly to save a second pass.
std::optional<CacheBreakpoint> findMessageCacheBreakpoint(const JSONValue& message, std::string_view basePath) {
  return messageCacheBreakpoint(message, messageFields(message), basePath);
}

// Appends system, tools and messages in that order, whatever their order in the body, and
// breakpoints follow the same order.
void extractAnthropic(const JSONValue& root, std::vector<CanonicalSegment>& segments,
                      std::vector<CacheBreakpoint>& breakpoints) {
  if (!root.isObject())
    return;
  const JSONValue* system = root["system"];
  const JSONValue* tools = root["tools"];
  const JSONValue* messages = root["messages"];
  // One segment per system block, tool and message: no regrowth while appending.
  auto count = [](const JSONValue* v) -> size_t {
    // Anything but an array counts as one: a string system makes one segment, and an absent key
    // merely reserves a slot that stays unused.
    const JSONValue::Array* list = v != nullptr ? v->arrayValue() : nullptr;
    return list != nullptr ? list->size() : 1;
  };
  segments.reserve(segments.size() + count(system) + count(tools) + count(messages));
  if (system != nullptr) {
    if (const JSONValue::Array* blocks = system->arrayValue()) {
      for (size_t i = 0; i < blocks->size(); ++i) {
        std::string path = indexed("system", i);
        // The path is copied, not moved, because the breakpoint's path is built from it below.
        CanonicalSegment& s = addSegment(segments, SegmentRole::system, path, "system", (*blocks)[i]);
        if ((*blocks)[i].hasKey("cache_control"))
          attach(s, parseCacheControl((*blocks)[i], path + ".cache_control"), breakpoints);
      }
    } else {
      // A system prompt given as a plain string becomes one segment at "system", without an index.
      segments.push_back(makeSegment(SegmentRole::system, "system", "system", *system));
    }
  }
  if (tools != nullptr) {
    if (const JSONValue::Array* list = tools->arrayValue()) {
      for (size_t i = 0; i < list->size(); ++i) {
        const JSONValue& tool = (*list)[i];
        std::string path = indexed("tools", i);
        CanonicalSegment& s = addSegment(segments, SegmentRole::tools, path, stringField(tool, "name"), tool);
        if (tool.hasKey("cache_control"))
          attach(s, parseCacheControl(tool, path + ".cache_control"), breakpoints);
      }
    }
  }
  if (messages != nullptr) {
    if (const JSONValue::Array* list = messages->arrayValue()) {
      for (size_t i = 0; i < list->size(); ++i) {
        const JSONValue& message = (*list)[i];
        const MessageFields fields = messageFields(message);
        // Filled in place: no path or role text is built twice or moved.
        CanonicalSegment& s = segments.emplace_back();
        s.role = SegmentRole::message;
        s.jsonPath = indexed("messages", i);
        const std::string_view* role = fields.role != nullptr ? fields.role->stringValue() : nullptr;
        s.subRole.emplace(role != nullptr ? *role : std::string_view("user"));
        s.value = message;
        s.estimatedTokens = estimateTokens(message);
        // The path is passed as a view into s. That holds because the breakpoint is complete
        // before attach runs, and attach leaves jsonPath alone.
        attach(s, messageCacheBreakpoint(message, fields, s.jsonPath), breakpoints);
      }
    }
  }
}

// Messages are read before tools, so segments wait in three lists and are then joined as system,
// tools, messages. Each path keeps the position in the body, so a segment can still be traced to
// its source after the regrouping.
void extractOpenAIChat(const JSONValue& root, std::vector<CanonicalSegment>& segments,
                       std::vector<CacheBreakpoint>& breakpoints) {
  std::vector<CanonicalSegment> systemSegments;
  std::vector<CanonicalSegment> messageSegments;
  std::vector<CacheBreakpoint> messageBreakpoints;
  if (const JSONValue* messages = root["messages"]) {
    if (const JSONValue::Array* list = messages->arrayValue()) {
      // True until the first message whose role is neither system nor developer. For system,
      // developer, user, system the first two become system segments, and the last stays a message
      // in its place in the conversation.
      bool leading = true;
      for (size_t i = 0; i < list->size(); ++i) {
        const JSONValue& message = (*list)[i];
        std::string role = roleText(message);
        const bool isSystemRole = role == "system" || role == "developer";
        if (!isSystemRole)
          leading = false;
        const bool asSystem = isSystemRole && leading;
        std::string path = indexed("messages", i);
        // The role is moved out here, so asSystem has to be settled before this call.
        CanonicalSegment s =
            makeSegment(asSystem ? SegmentRole::system : SegmentRole::message, path, std::move(role), message);
        attach(s, findMessageCacheBreakpoint(message, path), messageBreakpoints);
        (asSystem ? systemSegments : messageSegments).push_back(std::move(s));
      }
    }
  }
  std::vector<CanonicalSegment> toolSegments;
  std::vector<CacheBreakpoint> toolBreakpoints;
  if (const JSONValue* tools = root["tools"]) {
    if (const JSONValue::Array* list = tools->arrayValue()) {
      for (size_t i = 0; i < list->size(); ++i) {
        const JSONValue& tool = (*list)[i];
        std::optional<std::string> name;
        // Chat tools nest their name, as in {"type": "function", "function": {"name": "f"}}; a
        // name at the top level is only the fallback.
        if (const JSONValue* function = tool["function"]; function != nullptr && function->isObject())
          name = stringField(*function, "name");
        if (!name)
          name = stringField(tool, "name");
        std::string path = indexed("tools", i);
        CanonicalSegment s = makeSegment(SegmentRole::tools, path, std::move(name), tool);
        if (tool.hasKey("cache_control"))
          attach(s, parseCacheControl(tool, path + ".cache_control"), toolBreakpoints);
        toolSegments.push_back(std::move(s));
      }
    }
  }
  // This order decides the order of the canonical bytes. Within each group the body's own order is
  // kept.
  for (auto& s : systemSegments)
    segments.push_back(std::move(s));
  for (auto& s : toolSegments)
    segments.push_back(std::move(s));
  for (auto& s : messageSegments)
    segments.push_back(std::move(s));
  // Breakpoints in the order found: messages first, then tools.
  for (auto& b : messageBreakpoints)
    breakpoints.push_back(std::move(b));
  for (auto& b : toolBreakpoints)
    breakpoints.push_back(std::move(b));
}

// Records no breakpoints; the unnamed parameter keeps the signature in line with the other
// extractors.
void extractOpenAIResponses(const JSONValue& root, std::vector<CanonicalSegment>& segments,
                            std::vector<CacheBreakpoint>&) {
  if (!root.isObject())
    return;
  if (const JSONValue* instructions = root["instructions"])
    segments.push_back(makeSegment(SegmentRole::system, "instructions", "system", *instructions));
  if (const JSONValue* tools = root["tools"]) {
    if (const JSONValue::Array* list = tools->arrayValue()) {
      for (size_t i = 0; i < list->size(); ++i) {
        const JSONValue& tool = (*list)[i];
        // The reverse of the chat lookup: here the top-level name comes first and the nested one
        // is the fallback.
        std::optional<std::string> name = stringField(tool, "name");
        if (!name)
          if (const JSONValue* function = tool["function"]; function != nullptr && function->isObject())
            name = stringField(*function, "name");
        segments.push_back(makeSegment(SegmentRole::tools, indexed("tools", i), std::move(name), tool));
      }
    }
  }
  if (const JSONValue* input = root["input"]) {
    if (const JSONValue::Array* list = input->arrayValue()) {
      for (size_t i = 0; i < list->size(); ++i) {
        const JSONValue& item = (*list)[i];
        std::string role = roleText(item);
        // Only the first item can be a system segment. For developer, system, user the second
        // stays a message, where the chat layout would count both as system.
        const bool asSystem = i == 0 && (role == "system" || role == "developer");
        segments.push_back(makeSegment(asSystem ? SegmentRole::system : SegmentRole::message, indexed("input", i),
                                       std::move(role), item));
      }
    } else {
      // Input that is not an array, usually a plain string, becomes one user message at "input".
      segments.push_back(makeSegment(SegmentRole::message, "input", "user", *input));
    }
  }
}

void extractGemini(const JSONValue& root, std::vector<CanonicalSegment>& segments,
                   std::vector<CacheBreakpoint>& breakpoints) {
  // The camel-case spelling wins if both are present. The spelling found goes into the paths, so
  // they match the body's real key.
  const char* systemKey = root.hasKey("systemInstruction") ? "systemInstruction" : "system_instruction";
  if (const JSONValue* instruction = root[systemKey]) {
    const JSONValue* parts = (*instruction)["parts"];
    // Each part becomes its own segment, such as "systemInstruction.parts[0]". Without a parts
    // array the whole instruction is one segment.
    if (parts != nullptr && parts->isArray()) {
      const JSONValue::Array& list = *parts->arrayValue();
      for (size_t i = 0; i < list.size(); ++i)
        segments.push_back(
            makeSegment(SegmentRole::system, indexed(std::string(systemKey) + ".parts", i), "system", list[i]));
    } else {
      segments.push_back(makeSegment(SegmentRole::system, systemKey, "system", *instruction));
    }
  }
  if (const JSONValue* tools = root["tools"]) {
    if (const JSONValue::Array* list = tools->arrayValue()) {
      for (size_t i = 0; i < list->size(); ++i) {
        const JSONValue& tool = (*list)[i];
        const JSONValue* declarations = tool["functionDeclarations"];
        // One tool entry can declare many functions, and each gets a segment, such as
        // "tools[0].functionDeclarations[1]". An empty array adds none.
        if (declarations != nullptr && declarations->isArray()) {
          const JSONValue::Array& decls = *declarations->arrayValue();
          for (size_t j = 0; j < decls.size(); ++j)
            segments.push_back(makeSegment(SegmentRole::tools,
                                           indexed(indexed("tools", i) + ".functionDeclarations", j),
                                           stringField(decls[j], "name"), decls[j]));
        } else {
          // A tool without declarations is kept whole, with a subRole only if it has a name of its
          // own.
          segments.push_back(makeSegment(SegmentRole::tools, indexed("tools", i), stringField(tool, "name"), tool));
        }
      }
    }
  }
  const JSONValue* cached = root["cachedContent"];
  const bool cachedIsString = cached != nullptr && cached->isString();
  // The cached content is named once for the whole request, so there is one breakpoint and its
  // path is the top-level key.
  if (cachedIsString && !cached->stringValue()->empty())
    breakpoints.push_back(CacheBreakpoint{"cachedContent", "explicit_cache", std::nullopt});
  if (const JSONValue* contents = root["contents"]) {
    if (const JSONValue::Array* list = contents->arrayValue()) {
      for (size_t i = 0; i < list->size(); ++i) {
        CanonicalSegment s =
            makeSegment(SegmentRole::message, indexed("contents", i), roleText((*list)[i]), (*list)[i]);
        // Set without attach, which would also push a breakpoint for every message.
        s.hasCacheControl = cachedIsString;
        segments.push_back(std::move(s));
      }
    }
  }
}

} // namespace detail

CanonicalPrompt extract(ProviderKind provider, std::string_view requestPath, const JSONValue& root,
                        const HeaderMap& headers, Timestamp timestamp) {
  std::string model = resolveModel(provider, requestPath, root);
  std::string sessionKey = resolveSessionKey(headers, root);
  std::vector<CanonicalSegment> segments;
  std::vector<CacheBreakpoint> breakpoints;
  // Kept in a variable because the history flag below depends on it too.
  const Shape shape = chooseShape(provider, root);
  switch (shape) {
  case Shape::anthropic:
    detail::extractAnthropic(root, segments, breakpoints);
    break;
  case Shape::openAIChat:
    detail::extractOpenAIChat(root, segments, breakpoints);
    break;
  case Shape::openAIResponses:
    detail::extractOpenAIResponses(root, segments, breakpoints);
    break;
  case Shape::gemini:
    detail::extractGemini(root, segments, breakpoints);
    break;
  }
  // The provider is stored as the caller gave it, even when the body's keys chose another
  // provider's layout.
  CanonicalPrompt prompt = assemble(provider, std::move(model), std::move(sessionKey), timestamp, std::move(segments),
                                    std::move(breakpoints), Estimates::computed);
  // Set after assemble, which does not know the shape. A "conversation" key in any other layout
  // leaves the flag false.
  prompt.historyHeldByProvider = shape == Shape::openAIResponses && continuesHeldHistory(root);
  return prompt;
}

std::optional<CanonicalPrompt> extract(ProviderKind provider, std::string_view requestPath, std::string_view body,
                                       const HeaderMap& headers, Timestamp timestamp) {
  if (body.empty())
    return std::nullopt;
  std::optional<JSONValue> root = JSONValue::tryParse(body);
  if (!root)
    return std::nullopt;
  return extract(provider, requestPath, *root, headers, timestamp);
}

// The breakpoints are stored as given and not derived again, so a caller that drops or changes
// segments must pass a list that fits them.
CanonicalPrompt rebuildPrompt(const CanonicalPrompt& from, std::vector<CanonicalSegment> segments,
                              std::vector<CacheBreakpoint> breakpoints) {
  // callerSupplied makes assemble measure each value for its reservation, since estimates passed
  // in may not match the values.
  CanonicalPrompt prompt = assemble(from.provider, from.model, from.sessionKey, from.timestamp, std::move(segments),
                                    std::move(breakpoints), Estimates::callerSupplied);
  // assemble starts from a fresh prompt, so without this line the flag would be lost.
  prompt.historyHeldByProvider = from.historyHeldByProvider;
  return prompt;
}

} // namespace quillbrook::CanonicalPromptExtractor
