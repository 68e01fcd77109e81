/*
 * Picks a reader by the file's content and extension and returns its traces as one vector.
 * Databases, bundles and arrays yield their traces as stored. JSONL is streamed line by line: a
 * line that decodes as a trace record is kept as it is, while any other is rebuilt from its
 * request, with the cost and the diff computed here. Both kinds feed one SessionBaselines, so the
 * order of the lines decides which earlier prompt a rebuilt turn is compared with. A line that
 * cannot be used ends the load with its number, and no partial result is returned.
 */
#include "store/TraceLoader.h"

#include "analysis/CanonicalPromptExtractor.h"
#include "analysis/CostCalculator.h"
#include "analysis/JSONValue.h"
#include "analysis/ModelTurn.h"
#include "analysis/PrefixDiffEngine.h"
#include "analysis/SessionBaselines.h"
#include "proxy/UsageExtractor.h"
#include "store/DiagnosticBundle.h"
#include "store/TraceStore.h"
#include "support/ISO8601.h"
#include "support/StrictJSON.h"
#include "support/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

namespace quillbrook {

TraceLoadError::TraceLoadError(Kind kind, ErrorKind errorKind, std::string detail)
    : Error(errorKind, std::move(detail)), kind_(kind) {}

TraceLoadError TraceLoadError::fileNotFound(std::string path) {
  return TraceLoadError(Kind::fileNotFound, errors::traceFileNotFound, std::move(path));
}

TraceLoadError TraceLoadError::unsupportedFormat(std::string detail) {
  return TraceLoadError(Kind::unsupportedFormat, errors::unsupportedTraceFormat, std::move(detail));
}

TraceLoadError TraceLoadError::malformedJSONL(int64_t line, std::string reason) {
  TraceLoadError error(Kind::malformedJSONL, errors::malformedJSONL, std::to_string(line) + ": " + reason);
  error.line_ = line;
  error.reason_ = std::move(reason);
  return error;
}

namespace {

constexpr double kFallbackStartSeconds = 1765700000; // 2025-12-14T08:13:20Z
constexpr double kFallbackStepSeconds = 2;
constexpr double kDefaultLatencyMs = 420;
constexpr int64_t kFallbackOutputTokens = 120;
constexpr std::string_view kBOM = "\xEF\xBB\xBF";

// Takes the error number by value, so errno is read at the call, before building the message can
// change it.
[[noreturn]] void failRead(const std::filesystem::path& path, int error) {
  throw Error(errors::traceFileRead, path.string() + ": " + std::strerror(error));
}

// Drops the dot that std::filesystem keeps: "Trace.JSON" gives "json". A file named just ".json"
// counts as having no extension and gives an empty string.
std::string lowerExtension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty() && extension.front() == '.')
    extension.erase(0, 1);
  return text::lowercased(extension);
}

// A database extension is enough by itself; a damaged .db file is therefore reported by the store
// instead of being parsed as text. Under other names the first 16 bytes decide. A file that cannot
// be opened or is shorter than that gives false, which leaves the error to the reader chosen next.
bool isSQLiteFile(const std::filesystem::path& path) {
  std::string extension = lowerExtension(path);
  if (extension == "sqlite" || extension == "sqlite3" || extension == "db")
    return true;
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::array<char, 16> header{};
  in.read(header.data(), header.size());
  if (in.gcount() != static_cast<std::streamsize>(header.size()))
    return false;
  // The terminating zero is the sixteenth byte of the header and is compared too.
  static constexpr char kHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  return std::equal(header.begin(), header.end(), kHeader);
}

std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    failRead(path, errno);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    failRead(path, errno);
  return bytes;
}

// Reads a file line by line without holding it whole. Lines end at LF, CR LF
// or CR; nothing else (U+2028 inside a JSON string is text). A leading
// byte-order mark is skipped.
class LineReader {
public:
  explicit LineReader(const std::filesystem::path& path) : path_(path), in_(path, std::ios::binary) {
    if (!in_)
      failRead(path, errno);
  }

  // False once the file is exhausted; the text after the last line break is a
  // line too. A line longer than the limit fails with its number.
  bool next(std::string& line, int64_t lineNum) {
    // Clearing keeps the string's capacity, so the caller's one buffer serves the whole file.
    line.clear();
    if (done_)
      return false;
    while (true) {
      // The end of the file closes the current line, even an empty one: "a\n" yields "a", then "",
      // then false, and an empty file yields one empty line. The caller has to skip blanks.
      if (pos_ == buffer_.size() && !fill()) {
        done_ = true;
        return true;
      }
      // The LF of a CR LF pair is dropped when the next line is read, not when the CR is found,
      // because the CR may be the last byte of a chunk. For "a\r\nb" the first call returns "a"
      // and sets the flag; the second skips the LF and returns "b".
      if (skipLF_) {
        skipLF_ = false;
        if (buffer_[pos_] == '\n') {
          ++pos_;
          continue;
        }
      }
      auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(pos_);
      auto end = std::find_if(begin, buffer_.end(), [](char c) { return c == '\n' || c == '\r'; });
      // Checked before the append and against what earlier chunks added, so the line never grows
      // past the limit while its end is being looked for.
      if (line.size() + static_cast<size_t>(end - begin) > kMaxLineBytes)
        throw TraceLoadError::malformedJSONL(lineNum,
                                             "Line is longer than " + std::to_string(kMaxLineBytes) + " bytes");
      line.append(begin, end);
      pos_ = static_cast<size_t>(end - buffer_.begin());
      // No line break in the rest of this chunk: the line goes on in the next one.
      if (end == buffer_.end())
        continue;
      skipLF_ = *end == '\r';
      ++pos_;
      return true;
    }
  }

private:
  // What one value of a database input may hold; a line costs several times its size once parsed.
  static constexpr size_t kMaxLineBytes = TraceStore::kMaxReadOnlyValueBytes;

  // Replaces the used-up chunk with up to 1 MiB more and returns whether there is text to read. It
  // must be called only when the old chunk is consumed, since it overwrites it. The byte-order
  // mark is looked for in the first chunk alone; a file holding nothing else counts as empty.
  bool fill() {
    buffer_.resize(1 << 20);
    in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    if (in_.bad())
      failRead(path_, errno);
    // The last chunk is usually short; without this cut, the zero bytes behind it would be read as
    // text.
    buffer_.resize(static_cast<size_t>(in_.gcount()));
    pos_ = 0;
    if (first_) {
      first_ = false;
      if (std::string_view(buffer_).starts_with(kBOM))
        pos_ = kBOM.size();
    }
    return pos_ < buffer_.size();
  }

  std::filesystem::path path_;
  std::ifstream in_;
  std::string buffer_;
  size_t pos_ = 0;
  bool skipLF_ = false;
  bool first_ = true;
  bool done_ = false;
};

// The path assumed for a recorded request that names none. It feeds the model-turn check and the
// prompt extraction, so it has to be a path they accept for that provider.
std::string_view defaultPath(ProviderKind provider) {
  switch (provider) {
  case ProviderKind::anthropic:
    return "/anthropic/v1/messages";
  case ProviderKind::openai:
    return "/openai/v1/chat/completions";
  case ProviderKind::gemini:
    return "/gemini/v1beta/models/gemini-2.5-pro:streamGenerateContent";
  case ProviderKind::openrouter:
    return "/openrouter/v1/chat/completions";
  case ProviderKind::custom:
    break;
  }
  return "/custom/v1/chat/completions";
}

const std::string_view* stringMember(const JSONValue& json, std::string_view key) {
  const JSONValue* member = json[key];
  return member ? member->stringValue() : nullptr;
}

std::optional<double> numericMember(const JSONValue& json, std::string_view key) {
  const JSONValue* member = json[key];
  return member ? member->numericValue() : std::nullopt;
}

// The order of the tests matters: "system" with "messages" must come before "messages" alone, or
// the first case could never be reached. The model name is consulted only when none of these
// members is present.
std::string inferProviderFromCassette(const JSONValue& body) {
  if (body.hasKey("system") && body.hasKey("messages"))
    return "anthropic";
  if (body.hasKey("contents") || body.hasKey("systemInstruction"))
    return "gemini";
  if (body.hasKey("messages") || body.hasKey("input"))
    return "openai";
  if (const std::string_view* model = stringMember(body, "model")) {
    std::string lower = text::lowercased(*model);
    if (lower.find("claude") != std::string::npos)
      return "anthropic";
    if (lower.find("gemini") != std::string::npos)
      return "gemini";
    if (lower.find("gpt") != std::string::npos || lower.starts_with("o3") || lower.starts_with("o4"))
      return "openai";
  }
  return "custom";
}

// Takes the token counts from the recording if it has any. Otherwise the whole estimated prompt
// counts as uncached input with 120 output tokens: an estimate of 900 gives 900 in, none written
// to or read from the cache, and 120 out.
TokenUsage parseCassetteUsage(const JSONValue& json, ProviderKind provider, int64_t fallbackTokens) {
  TokenUsage fallback(provider, std::max<int64_t>(0, fallbackTokens), 0, 0, kFallbackOutputTokens);
  if (!json.isObject())
    return fallback;
  const char* name = json.hasKey("usage") ? "usage" : (json.hasKey("usageMetadata") ? "usageMetadata" : nullptr);
  if (!name)
    return fallback;
  std::string bytes;
  try {
    nlohmann::json wrapped = nlohmann::json::object();
    // The member is wrapped again under its own name, so the extractor is given an object of the
    // form it came from, without the rest of the line.
    wrapped[name] = json[name]->toFoundation();
    bytes = strictjson::dumpCompact(wrapped);
  } catch (const std::exception&) {
    return fallback;
  }
  ExtractedUsage extracted = UsageExtractor::extract(bytes, provider, false);
  const TokenUsage& u = extracted.usage;
  // Counts that are all zero are treated as missing, so the estimate is used instead.
  if (u.totalPromptTokens() > 0 || u.outputTokens > 0)
    return TokenUsage(provider, u.rawInputTokens, u.cacheCreationTokens, u.cacheReadTokens, u.outputTokens);
  return fallback;
}

// Turns one recorded request into a trace. The request is the "request" member or, without one,
// the line itself. Provider, path and headers are settled first because the extraction depends on
// them. A model turn is compared with the session's previous prompt and then takes its place in
// the baselines, so calls must follow the order of the recording.
TraceRecord buildTraceFromCassette(const JSONValue& json, int64_t lineNum, Timestamp fallbackTimestamp,
                                   SessionBaselines& baselines) {
  const JSONValue* requestMember = json["request"];
  const JSONValue& body = requestMember ? *requestMember : json;

  ProviderKind provider = ProviderKind::custom;
  // A stated provider wins over the guess. A name that fromRawValue does not know leaves the
  // provider as custom.
  std::string providerName = stringMember(json, "provider") ? text::lowercased(*stringMember(json, "provider"))
                                                            : inferProviderFromCassette(body);
  if (auto known = ProviderKind::fromRawValue(providerName))
    provider = *known;

  Timestamp when = fallbackTimestamp;
  if (const JSONValue* ts = json["timestamp"]) {
    // A number is read as Unix seconds and a string as ISO 8601. A value that does not convert is
    // no error: the fallback time stays.
    if (auto seconds = ts->numericValue()) {
      if (auto parsed = timestamp::fromUnixSeconds(*seconds))
        when = *parsed;
    } else if (const std::string_view* textValue = ts->stringValue()) {
      if (auto parsed = iso8601::parse(*textValue))
        when = *parsed;
    }
  }

  std::string path;
  if (const std::string_view* p = stringMember(json, "requestPath"))
    path = *p;
  else if (const std::string_view* p2 = stringMember(json, "path"))
    path = *p2;
  else
    path = std::string(defaultPath(provider));

  // The session key is passed as a header so that the extractor's own session lookup finds it;
  // "sessionKey" wins over "session_id".
  HeaderMap headers;
  if (const std::string_view* key = stringMember(json, "sessionKey"))
    headers["x-quillbrook-session"] = *key;
  else if (const std::string_view* id = stringMember(json, "session_id"))
    headers["x-quillbrook-session"] = *id;

  // A line such as 42 or "text" is valid JSON but holds no request, so it is rejected with its
  // number.
  if (!body.isObject() && !body.isArray())
    throw TraceLoadError::malformedJSONL(lineNum, "Cannot serialize request body");
  const std::string_view* modelMember = stringMember(json, "model");

  TraceRecord record;
  record.id = UUID::random();
  record.timestamp = when;
  record.provider = provider;
  record.httpMethod = "POST";
  record.requestPath = path;
  record.statusCode = 200;
  record.isStreaming = true;
  record.ttftMs = numericMember(json, "ttftMs");
  record.latencyMs = numericMember(json, "latencyMs").value_or(kDefaultLatencyMs);

  if (!isModelTurn(provider, record.httpMethod, path)) {
    // Traced as the proxy traces it: no prompt, usage or cost, and no baseline.
    record.model =
        modelMember ? std::string(*modelMember) : CanonicalPromptExtractor::resolveModel(provider, path, body);
    record.sessionKey = CanonicalPromptExtractor::resolveSessionKey(headers, JSONValue());
    record.usage = TokenUsage(provider, 0, 0, 0, 0);
    record.cost = CostCalculator::calculate(record.usage, record.model, RootCause::cacheHit, 0, false);
    record.diff = PrefixDiffEngine::withoutPrompt();
    return record;
  }

  auto prompt =
      std::make_shared<const CanonicalPrompt>(CanonicalPromptExtractor::extract(provider, path, body, headers, when));
  std::string model = modelMember ? std::string(*modelMember) : prompt->model;
  TokenUsage usage = parseCassetteUsage(json, provider, prompt->estimatedTokens);

  // The lookup must come before remember, or the turn would be compared with itself. The shared
  // pointer also keeps the old prompt alive once the baseline has been replaced.
  std::shared_ptr<const CanonicalPrompt> previous = baselines.find(provider, model, prompt->sessionKey);
  PrefixDiffResult diff = PrefixDiffEngine::diagnose(previous.get(), *prompt, usage);
  baselines.remember(provider, model, prompt->sessionKey, prompt);
  // When the diff expects nothing to be cacheable, the cost is worked out against the whole
  // prompt: 0 expected and an estimate of 900 gives 900.
  int64_t expected = diff.expectedCacheableTokens > 0 ? diff.expectedCacheableTokens : prompt->estimatedTokens;
  record.cost = CostCalculator::calculate(usage, model, diff.rootCause, expected, prompt->usesOneHourCacheTTL());
  record.model = std::move(model);
  record.sessionKey = prompt->sessionKey;
  record.usage = usage;
  record.diff = std::move(diff);
  // Moved last, because the session key and the cost above still read the prompt. The record and
  // the baselines share this one object.
  record.canonicalPrompt = std::move(prompt);
  return record;
}

std::vector<TraceRecord> loadJSONL(const std::filesystem::path& url) {
  LineReader reader(url);
  SessionBaselines baselines;
  Timestamp fallback = *timestamp::fromUnixSeconds(kFallbackStartSeconds);
  std::vector<TraceRecord> traces;
  std::string line;
  // Blank lines are counted as well, so the number in an error matches the one an editor shows.
  for (int64_t lineNum = 1; reader.next(line, lineNum); ++lineNum) {
    std::string_view trimmed = text::trimWhitespaceAndNewlines(line);
    if (trimmed.empty())
      continue;
    if (!text::isValidUTF8(trimmed))
      throw TraceLoadError::malformedJSONL(lineNum, "Invalid UTF-8");
    nlohmann::json parsed;
    try {
      parsed = strictjson::parseText(trimmed);
    } catch (const std::exception&) {
      throw TraceLoadError::malformedJSONL(lineNum, "Invalid JSON object");
    }
    // Each line is tried as a trace record first. Failing that is expected for recorded requests,
    // so the exception only selects the second way of reading.
    try {
      TraceRecord record = traceRecordFromJSON(parsed);
      // A stored record keeps its own diagnosis, but its prompt becomes the baseline for a
      // recorded request of the same session further down.
      if (record.canonicalPrompt && isModelTurn(record.provider, record.httpMethod, record.requestPath)) {
        const CanonicalPrompt& prompt = *record.canonicalPrompt;
        baselines.remember(record.provider, prompt.model, prompt.sessionKey, record.canonicalPrompt);
      }
      traces.push_back(std::move(record));
      continue;
    } catch (const std::exception&) {
      // Not a trace record: a recorded request.
    }
    JSONValue cassette;
    try {
      cassette = JSONValue::fromFoundation(parsed);
    } catch (const std::exception&) {
      throw TraceLoadError::malformedJSONL(lineNum, "Invalid JSON object");
    }
    traces.push_back(buildTraceFromCassette(cassette, lineNum, fallback, baselines));
    // Requests without a time get increasing ones in file order: 1765700000 for the first,
    // 1765700004 for the third. The clock advances for each recorded request, even one with its
    // own time, but not for stored records or blank lines.
    fallback += std::chrono::seconds(static_cast<int64_t>(kFallbackStepSeconds));
  }
  return traces;
}

std::vector<TraceRecord> loadJSONDocument(const std::filesystem::path& url) {
  std::string bytes = readWholeFile(url);
  std::string_view text = bytes;
  if (text.starts_with(kBOM))
    text.remove_prefix(kBOM.size());
  nlohmann::json json;
  try {
    json = strictjson::parseText(text);
  } catch (const std::exception&) {
    throw TraceLoadError::unsupportedFormat("JSON file is neither a DiagnosticBundle nor [TraceRecord].");
  }
  // The two accepted shapes are tried in turn, and a failure of the first only leads to the
  // second. One bad element rejects the whole array, since the partly filled vector is lost with
  // the exception.
  try {
    return diagnosticBundleFromJSON(json).traces;
  } catch (const std::exception&) {
  }
  try {
    strictjson::requireArray(json, "traces");
    std::vector<TraceRecord> traces;
    traces.reserve(json.size());
    for (const nlohmann::json& element : json)
      traces.push_back(traceRecordFromJSON(element));
    return traces;
  } catch (const std::exception&) {
  }
  throw TraceLoadError::unsupportedFormat("JSON file is neither a DiagnosticBundle nor [TraceRecord].");
}

} // namespace

namespace TraceLoader {

// The database test comes before the extension test, so a database named traces.json is still
// opened as one. Whatever is neither a database nor .json is read as JSONL, whatever its
// extension.
std::vector<TraceRecord> load(const std::filesystem::path& url) {
  std::error_code ec;
  // With an error code exists does not throw; a path that cannot be examined is reported as not
  // found.
  if (!std::filesystem::exists(url, ec))
    throw TraceLoadError::fileNotFound(url.string());
  if (isSQLiteFile(url)) {
    // Read-only: loading a file for analysis must never change it.
    TraceStore store(url, TraceStore::ReadOnly{});
    // A database without the traces table counts as one with no traces, not as an error.
    if (!store.hasTraceTable())
      return {};
    // No limit, oldest first, prompts included.
    return store.fetchTraces(std::nullopt, true);
  }
  if (lowerExtension(url) == "json")
    return loadJSONDocument(url);
  return loadJSONL(url);
}

} // namespace TraceLoader
} // namespace quillbrook
