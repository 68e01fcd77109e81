#include "state/ExportScan.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace quillbrook {
namespace {

TEST(ExportScan, CountsWhatTheDetectorsStillFind) {
  struct Case {
    std::string json;
    ExportScan::Findings findings;
  };
  const Case cases[] = {
      {R"({"traces":[{"sessionKey":"[REDACTED_EMAIL]","latencyMs":4155551234,"note":"[REDACTED_API_KEY]"}]})",
       {0, 0, true}},
      {R"({"a":"key sk-ant-abcdefghijklmnop and mail bob@example.com","b":["AIzaSyA1234567890abcdefghijk"]})",
       {2, 1, true}},
      {R"({"bob@example.com":"x"})", {0, 1, true}},
      {R"({"broken":)", {0, 0, false}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExportScan::scanBundleText(c.json), c.findings) << c.json;
}

TEST(ExportScan, SummaryTextAndFile) {
  EXPECT_EQ(ExportScan::summaryText(3, QStringLiteral("a.quillbrook.json"), {0, 0, true}),
            QStringLiteral("Exported 3 redacted traces to a.quillbrook.json \u00B7 0 API keys \u00B7 0 PII"));
  EXPECT_EQ(ExportScan::summaryText(1, QStringLiteral("b.json"), {2, 1, true}),
            QStringLiteral("Exported 1 redacted traces to b.json \u00B7 2 API keys \u00B7 1 PII"));
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("x.quillbrook.json"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"({"k":"Bearer abcdefghijklmnop"})");
  file.close();
  EXPECT_EQ(ExportScan::scanBundleFile(path), (ExportScan::Findings{1, 0, true}));
  EXPECT_FALSE(ExportScan::scanBundleFile(dir.filePath(QStringLiteral("missing.json"))).readable);
}

} // namespace
} // namespace quillbrook
