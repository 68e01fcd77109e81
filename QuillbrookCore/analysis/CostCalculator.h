#pragma once

// The built-in price catalog and the cost of one turn in USD.

#include "analysis/CostBreakdown.h"
#include "analysis/ModelPricing.h"
#include "analysis/ProviderKind.h"
#include "analysis/RootCause.h"
#include "analysis/TokenUsage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbrook::CostCalculator {

struct CatalogEntry {
  std::vector<std::string> patterns;
  ModelPricing pricing;
};

// 20 rows; the first row with an alias contained in the normalized name wins.
const std::vector<CatalogEntry>& catalog();

// Trimmed, lower-cased, the text after the last "/".
std::string normalizeModelName(std::string_view model);
ModelPricing pricing(std::string_view model, ProviderKind provider);

CostBreakdown calculate(const TokenUsage& usage, std::string_view model, RootCause rootCause,
                        std::optional<int64_t> expectedCacheableTokens, bool usesOneHourCacheTTL);

} // namespace quillbrook::CostCalculator
