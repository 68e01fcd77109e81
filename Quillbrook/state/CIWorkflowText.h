#pragma once

#include <string>

namespace quillbrook::CIWorkflowText {

// The GitHub Actions workflow that gates a repository on prompt cache health.
// Both thresholds print with two decimals and a full stop in every locale;
// the text ends right after the second number.
std::string generate(double minHitRate, double maxWastedUSD);

} // namespace quillbrook::CIWorkflowText
