#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace quillbrook {

// A model's prices in USD per million tokens.
struct ModelPricing {
  std::string canonicalModelName;
  double inputPerMillion = 0;
  double cacheWritePerMillion = 0;   // 5-minute lifetime
  double cacheWrite1hPerMillion = 0; // one-hour lifetime
  double cacheReadPerMillion = 0;
  double outputPerMillion = 0;

  ModelPricing() = default;
  // An absent one-hour price takes the 5-minute write price.
  ModelPricing(std::string name, double input, double cacheWrite, std::optional<double> cacheWrite1h, double cacheRead,
               double output);

  // Doubles compare numerically, so a NaN price is unequal to itself.
  friend bool operator==(const ModelPricing& a, const ModelPricing& b);
};

nlohmann::json toJSON(const ModelPricing& pricing);
ModelPricing modelPricingFromJSON(const nlohmann::json& json);

} // namespace quillbrook

template <>
struct std::hash<quillbrook::ModelPricing> {
  size_t operator()(const quillbrook::ModelPricing& p) const;
};
