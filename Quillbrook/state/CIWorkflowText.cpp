/*
 * Builds the YAML of a GitHub Actions workflow from one fixed template, with the two gate
 * thresholds appended as arguments of the shell command in its last step.
 */
#include "state/CIWorkflowText.h"

#include "state/Formatting.h"

namespace quillbrook::CIWorkflowText {

std::string generate(double minHitRate, double maxWastedUSD) {
  std::string text = "name: Prompt Cache Regression Gate\n"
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
                     // The gate tool ships through the maker's Homebrew tap on the macOS runner.
                     "      - name: Install Quillbrook CLI\n"
                     "        run: brew install quillbrook/tap/quillbrook\n"
                     "\n"
                     "      - name: Enforce Prompt Cache Hit Rate & Cost Gate\n"
                     "        run: |\n"
                     "          quillbrook ci-check tests/fixtures/agent-traces.jsonl \\\n"
                     "            --min-hit-rate ";
  text += Formatting::fixed(minHitRate, 2);
  // The backslash reaches the shell, which then joins the next line to the same command. The
  // twelve leading spaces keep that line inside the YAML block scalar, whose text starts at column
  // ten.
  text += " \\\n            --max-wasted-usd ";
  text += Formatting::fixed(maxWastedUSD, 2);
  return text;
}

} // namespace quillbrook::CIWorkflowText
