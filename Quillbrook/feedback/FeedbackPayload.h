#pragma once

#include "FeedbackCategory.h"
#include "FeedbackDiagnostics.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace quillbrook {

// The body of one feedback message. The members are encoded in this order,
// which is also the order of the JSON keys.
struct FeedbackPayload {
  QString category;
  QString message;
  QString email;
  QString appVersion;
  QString osVersion;
  QString arch;
  QString app;

  // Trims message and e-mail; without system info the three diagnostics
  // members are empty texts. "app" is always "Quillbrook".
  static FeedbackPayload make(FeedbackCategory category, const QString& message, const QString& email,
                              bool includeSystemInfo, const FeedbackDiagnostics& diagnostics);

  // Compact JSON, keys in declaration order, no sorting.
  QByteArray toJSON() const;

  // Strict: all seven keys must be present with string values.
  static std::optional<FeedbackPayload> fromJSON(const QByteArray& json);

  friend bool operator==(const FeedbackPayload&, const FeedbackPayload&) = default;
};

} // namespace quillbrook
