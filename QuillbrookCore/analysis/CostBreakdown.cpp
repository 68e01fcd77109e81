/*
 * Compares, hashes and converts cost breakdowns to and from JSON. The pricing is delegated to the
 * functions of its own type, and the four dollar amounts are handled here one by one. A field
 * added to the struct has to be added to the equality, both JSON directions and the hash, or
 * values stop surviving a round trip or compare as equal when they differ.
 */
#include "analysis/CostBreakdown.h"

#include "support/Hashing.h"
#include "support/StrictJSON.h"

#include <nlohmann/json.hpp>

namespace quillbrook {

bool operator==(const CostBreakdown& a, const CostBreakdown& b) {
  return a.actualUSD == b.actualUSD && a.savedUSD == b.savedUSD && a.wastedUSD == b.wastedUSD &&
         a.uncachedBaselineUSD == b.uncachedBaselineUSD && a.pricing == b.pricing;
}

nlohmann::json toJSON(const CostBreakdown& c) {
  nlohmann::json j = nlohmann::json::object();
  j["pricing"] = toJSON(c.pricing);
  // JSON has no form for NaN or infinity, so each amount goes through the finite-number helper.
  j["actualUSD"] = strictjson::finiteNumber(c.actualUSD);
  j["savedUSD"] = strictjson::finiteNumber(c.savedUSD);
  j["wastedUSD"] = strictjson::finiteNumber(c.wastedUSD);
  j["uncachedBaselineUSD"] = strictjson::finiteNumber(c.uncachedBaselineUSD);
  return j;
}

CostBreakdown costBreakdownFromJSON(const nlohmann::json& json) {
  strictjson::requireObject(json, "cost");
  CostBreakdown c;
  c.pricing = modelPricingFromJSON(strictjson::member(json, "pricing"));
  c.actualUSD = strictjson::readDouble(json, "actualUSD");
  c.savedUSD = strictjson::readDouble(json, "savedUSD");
  c.wastedUSD = strictjson::readDouble(json, "wastedUSD");
  c.uncachedBaselineUSD = strictjson::readDouble(json, "uncachedBaselineUSD");
  return c;
}

} // namespace quillbrook

size_t std::hash<quillbrook::CostBreakdown>::operator()(const quillbrook::CostBreakdown& c) const {
  using namespace quillbrook;
  size_t h = std::hash<ModelPricing>{}(c.pricing);
  for (double d : {c.actualUSD, c.savedUSD, c.wastedUSD, c.uncachedBaselineUSD})
    h = hashing::combine(h, hashing::doubleBits(d));
  return h;
}
