/*
 * Checks the JSON form of a diagnostic bundle, in memory and as a written file. Bundles are built
 * from a record and passed through toJSON or writeBundleFile, then read back with
 * diagnosticBundleFromJSON, so what went in can be compared with what survives. Figures that JSON
 * cannot hold must make the encoding throw.
 */
#include "store/DiagnosticBundle.h"

#include "StoreTestSupport.h"
#include "store/PIIRedactor.h"
#include "support/StrictJSON.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>

namespace quillbrook {
namespace {

using testing::at;
using testing::makeRecord;

TEST(DiagnosticBundleTest, JSONRoundTripAndRequiredKeys) {
  TraceRecord trace = makeRecord(at(1700000000));
  DiagnosticBundle bundle{1, at(1700000123), TraceSummary(std::vector<TraceRecord>{trace}), {trace}};
  nlohmann::json json = toJSON(bundle);
  EXPECT_EQ(json["exportedAt"], "2023-11-14T22:15:23Z");
  EXPECT_EQ(diagnosticBundleFromJSON(json), bundle);

  for (const char* key : {"summary", "traces", "schemaVersion", "exportedAt"}) {
    // A fresh copy per key, so the throw can be put down to that one missing key.
    nlohmann::json missing = json;
    missing.erase(key);
    EXPECT_THROW(diagnosticBundleFromJSON(missing), Error) << key;
  }
  nlohmann::json badCount = json;
  // Counts have to be whole numbers: 1.5 is refused, not cut to 1.
  badCount["summary"]["rootCauseCounts"]["cacheHit"] = 1.5;
  EXPECT_THROW(diagnosticBundleFromJSON(badCount), Error);
  nlohmann::json extra = json;
  extra["note"] = "ignored";
  EXPECT_EQ(diagnosticBundleFromJSON(extra), bundle);
}

TEST(DiagnosticBundleTest, FileIsPrettySortedAndWithoutFractionalSeconds) {
  testing::TempDir dir;
  DiagnosticBundle bundle = PIIRedactor::exportBundle({makeRecord(at(1700000000.75))});
  // The folder "new" does not exist yet, so the write has to create it.
  auto path = dir / "new" / "x.quillbrook.json";
  writeBundleFile(bundle, path);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\n  \"exportedAt\": "), std::string::npos);
  EXPECT_NE(text.find("\"timestamp\": \"2023-11-14T22:13:20Z\""), std::string::npos);
  DiagnosticBundle read = diagnosticBundleFromJSON(strictjson::parseText(text));
  // The file keeps whole seconds, so the in-memory time is floored before comparing.
  EXPECT_EQ(read.exportedAt, std::chrono::floor<std::chrono::seconds>(bundle.exportedAt));
  EXPECT_EQ(read.traces.at(0).timestamp, at(1700000000));
}

TEST(DiagnosticBundleTest, NonFiniteFiguresCannotBeEncoded) {
  TraceRecord trace = makeRecord(at(1700000000));
  trace.cost.wastedUSD = std::numeric_limits<double>::quiet_NaN();
  DiagnosticBundle bundle{1, at(1), TraceSummary(std::vector<TraceRecord>{trace}), {trace}};
  EXPECT_THROW(encodeBundleFile(bundle), Error);
}

} // namespace
} // namespace quillbrook
