#include "store/DiagnosticBundle.h"

#include "support/StrictJSON.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quillbrook {

nlohmann::json toJSON(const DiagnosticBundle& bundle) {
  nlohmann::json traces = nlohmann::json::array();
  for (const TraceRecord& trace : bundle.traces)
    traces.push_back(toJSON(trace));
  return nlohmann::json{
      {"schemaVersion", bundle.schemaVersion},
      {"exportedAt", strictjson::timestampText(bundle.exportedAt)},
      {"summary", toJSON(bundle.summary)},
      {"traces", std::move(traces)},
  };
}

DiagnosticBundle diagnosticBundleFromJSON(const nlohmann::json& json) {
  strictjson::requireObject(json, "DiagnosticBundle");
  DiagnosticBundle bundle;
  bundle.schemaVersion = strictjson::readInt64(json, "schemaVersion");
  bundle.exportedAt = strictjson::readTimestamp(json, "exportedAt");
  bundle.summary = traceSummaryFromJSON(strictjson::member(json, "summary"));
  const nlohmann::json& traces = strictjson::member(json, "traces");
  strictjson::requireArray(traces, "traces");
  bundle.traces.reserve(traces.size());
  for (const nlohmann::json& trace : traces)
    bundle.traces.push_back(traceRecordFromJSON(trace));
  return bundle;
}

std::string encodeBundleFile(const DiagnosticBundle& bundle) { return strictjson::dumpPretty(toJSON(bundle)); }

namespace {

[[noreturn]] void failWrite(const std::string& what, int error) {
  throw Error(errors::bundleWrite, what + ": " + std::strerror(error));
}

} // namespace

void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty())
    folder = ".";
  std::filesystem::create_directories(folder);

  std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0)
    failWrite(pattern, errno);
  auto abandon = [&](const std::string& what, int error) {
    ::close(fd);
    ::unlink(pattern.c_str());
    failWrite(what, error);
  };
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      abandon(pattern, errno);
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  if (::fsync(fd) != 0)
    abandon(pattern, errno);
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(pattern.c_str());
    failWrite(pattern, error);
  }
  if (::rename(pattern.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(pattern.c_str());
    failWrite(target.string(), error);
  }
}

void writeBundleFile(const DiagnosticBundle& bundle, const std::filesystem::path& target) {
  writeFileAtomically(target, encodeBundleFile(bundle));
}

} // namespace quillbrook
