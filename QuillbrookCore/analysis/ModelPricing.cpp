/*
 * Constructs, compares and hashes price records and converts them to and from JSON. Writing puts
 * each price through strictjson::finiteNumber; reading goes through the strictjson readers into
 * the constructor, and both directions use the same six keys. Equality and the hash cover the same
 * six fields, so a change to the fields of one has to be made in the other.
 */
#include "analysis/ModelPricing.h"

#include "support/Hashing.h"
#include "support/StrictJSON.h"
#include "support/Text.h"

#include <nlohmann/json.hpp>

namespace quillbrook {

ModelPricing::ModelPricing(std::string name, double input, double cacheWrite, std::optional<double> cacheWrite1h,
                           double cacheRead, double output)
    : canonicalModelName(std::move(name)), inputPerMillion(input), cacheWritePerMillion(cacheWrite),
      cacheWrite1hPerMillion(cacheWrite1h.value_or(cacheWrite)), cacheReadPerMillion(cacheRead),
      outputPerMillion(output) {}

// The name is compared only when all five prices match.
bool operator==(const ModelPricing& a, const ModelPricing& b) {
  return a.inputPerMillion == b.inputPerMillion && a.cacheWritePerMillion == b.cacheWritePerMillion &&
         a.cacheWrite1hPerMillion == b.cacheWrite1hPerMillion && a.cacheReadPerMillion == b.cacheReadPerMillion &&
         a.outputPerMillion == b.outputPerMillion && text::equal(a.canonicalModelName, b.canonicalModelName);
}

nlohmann::json toJSON(const ModelPricing& p) {
  nlohmann::json j = nlohmann::json::object();
  j["canonicalModelName"] = p.canonicalModelName;
  j["inputPerMillion"] = strictjson::finiteNumber(p.inputPerMillion);
  j["cacheWritePerMillion"] = strictjson::finiteNumber(p.cacheWritePerMillion);
  j["cacheWrite1hPerMillion"] = strictjson::finiteNumber(p.cacheWrite1hPerMillion);
  j["cacheReadPerMillion"] = strictjson::finiteNumber(p.cacheReadPerMillion);
  j["outputPerMillion"] = strictjson::finiteNumber(p.outputPerMillion);
  return j;
}

// The one-hour price is read like the others, so the constructor's fallback to the 5-minute price
// plays no part here.
ModelPricing modelPricingFromJSON(const nlohmann::json& json) {
  strictjson::requireObject(json, "pricing");
  return ModelPricing(
      strictjson::readString(json, "canonicalModelName"), strictjson::readDouble(json, "inputPerMillion"),
      strictjson::readDouble(json, "cacheWritePerMillion"), strictjson::readDouble(json, "cacheWrite1hPerMillion"),
      strictjson::readDouble(json, "cacheReadPerMillion"), strictjson::readDouble(json, "outputPerMillion"));
}

} // namespace quillbrook

size_t std::hash<quillbrook::ModelPricing>::operator()(const quillbrook::ModelPricing& p) const {
  using namespace quillbrook;
  // text::hash has to agree with text::equal, which operator== uses for names, or equal records
  // could land in different buckets.
  size_t h = text::hash(p.canonicalModelName);
  for (double d :
       {p.inputPerMillion, p.cacheWritePerMillion, p.cacheWrite1hPerMillion, p.cacheReadPerMillion, p.outputPerMillion})
    h = hashing::combine(h, hashing::doubleBits(d));
  return h;
}
