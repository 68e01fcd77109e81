// Feeds arbitrary files to the trace loader: JSONL of trace records and
// recorded requests (which run the whole analysis: extraction, diff, cost,
// usage) and JSON documents. A bad file may fail with an error, never crash.

#include "proxy/UsageExtractor.h"
#include "store/TraceLoader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillbrook;
  if (size < 1)
    return 0;
  // The first byte picks the file kind; the rest is the file.
  const char* extension = (data[0] & 1) ? ".json" : ".jsonl";
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  static const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("qb-fuzz-loader-" + std::to_string(::getpid()));
  std::filesystem::path path = base;
  path += extension;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  try {
    (void)TraceLoader::load(path);
  } catch (const std::exception&) {
    // Malformed input is reported, which is all that is asked of it.
  }
  // The usage a recorded request carries is read by the proxy's extractor.
  (void)UsageExtractor::extract(bytes, ProviderKind::anthropic, false);
  std::filesystem::remove(path);
  return 0;
}
