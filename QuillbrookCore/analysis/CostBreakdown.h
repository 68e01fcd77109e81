/*
 * Holds the rates used for one trace beside the dollar amounts worked out from them. Equality and
 * the std::hash specialization let a breakdown serve as a key in unordered containers.
 */
#pragma once

#include "analysis/ModelPricing.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>

namespace quillbrook {

// What one trace cost, saved and wasted, in USD.
struct CostBreakdown {
  ModelPricing pricing;
  double actualUSD = 0;
  double savedUSD = 0;
  double wastedUSD = 0;
  double uncachedBaselineUSD = 0;

  friend bool operator==(const CostBreakdown& a, const CostBreakdown& b);
};

nlohmann::json toJSON(const CostBreakdown& cost);
CostBreakdown costBreakdownFromJSON(const nlohmann::json& json);

} // namespace quillbrook

template <>
struct std::hash<quillbrook::CostBreakdown> {
  size_t operator()(const quillbrook::CostBreakdown& c) const;
};
