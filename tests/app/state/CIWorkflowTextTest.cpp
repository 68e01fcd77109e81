#include "state/CIWorkflowText.h"

#include <gtest/gtest.h>

#include <string>

namespace quillbrook {
namespace {

TEST(CIWorkflowTextTest, defaultThresholdsGiveTheWholeWorkflow) {
  const std::string expected = "name: Prompt Cache Regression Gate\n"
                               "on:\n"
                               "  pull_request:\n"
                               "  push:\n"
                               "    branches: [main]\n"
                               "\n"
                               "jobs:\n"
                               "  quillbrook-cache-gate:\n"
                               "    runs-on: macos-15\n"
                               "    steps:\n"
                               "      - uses: actions/checkout@v4\n"
                               "\n"
                               "      - name: Install Quillbrook CLI\n"
                               "        run: brew install quillbrook/tap/quillbrook\n"
                               "\n"
                               "      - name: Enforce Prompt Cache Hit Rate & Cost Gate\n"
                               "        run: |\n"
                               "          quillbrook ci-check tests/fixtures/agent-traces.jsonl \\\n"
                               "            --min-hit-rate 0.85 \\\n"
                               "            --max-wasted-usd 0.50";
  EXPECT_EQ(CIWorkflowText::generate(0.85, 0.5), expected);
}

TEST(CIWorkflowTextTest, thresholdsPrintWithTwoDecimalsAndNoTrailingLineFeed) {
  const std::string text = CIWorkflowText::generate(0.9, 1);
  const std::string tail = "--min-hit-rate 0.90 \\\n            --max-wasted-usd 1.00";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

} // namespace
} // namespace quillbrook
