/*
 * Converts a feedback message to and from its JSON form. make() gathers the form's input, toJSON()
 * writes it for the upload and fromJSON() reads it back; the last two walk the same pair of key
 * and member tables, so both directions agree on the names.
 */
#include "FeedbackPayload.h"

#include "FeedbackText.h"

#include <nlohmann/json.hpp>

#include <array>

namespace quillbrook {
namespace {

// Entry i here names entry i of members(). A new field must go into both tables at the same
// position, and both array sizes must change with it.
constexpr std::array<const char*, 7> kKeys = {"category", "message", "email", "appVersion", "osVersion", "arch", "app"};

std::array<QString FeedbackPayload::*, 7> members() {
  return {&FeedbackPayload::category,  &FeedbackPayload::message, &FeedbackPayload::email, &FeedbackPayload::appVersion,
          &FeedbackPayload::osVersion, &FeedbackPayload::arch,    &FeedbackPayload::app};
}

} // namespace

FeedbackPayload FeedbackPayload::make(FeedbackCategory category, const QString& message, const QString& email,
                                      bool includeSystemInfo, const FeedbackDiagnostics& diagnostics) {
  FeedbackPayload p;
  p.category = category.rawValue();
  p.message = FeedbackText::trimmed(message);
  p.email = FeedbackText::trimmed(email);
  if (includeSystemInfo) {
    p.appVersion = diagnostics.appVersion;
    p.osVersion = diagnostics.osVersion;
    p.arch = diagnostics.arch;
  }
  p.app = QStringLiteral("Quillbrook");
  return p;
}

QByteArray FeedbackPayload::toJSON() const {
  // ordered_json keeps insertion order; the plain json type would sort the keys by name.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  const auto fields = members();
  for (size_t i = 0; i < kKeys.size(); ++i)
    object[kKeys[i]] = (this->*fields[i]).toStdString();
  // Indent -1 gives compact output. The replace handler substitutes invalid UTF-8 instead of
  // throwing.
  const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<FeedbackPayload> FeedbackPayload::fromJSON(const QByteArray& json) {
  // With exceptions turned off, malformed input comes back as a discarded value. Extra keys in a
  // valid object are ignored.
  const auto parsed = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object())
    return std::nullopt;
  FeedbackPayload p;
  const auto fields = members();
  for (size_t i = 0; i < kKeys.size(); ++i) {
    const auto it = parsed.find(kKeys[i]);
    if (it == parsed.end() || !it->is_string())
      return std::nullopt;
    p.*fields[i] = QString::fromStdString(it->get<std::string>());
  }
  return p;
}

} // namespace quillbrook
