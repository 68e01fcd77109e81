#pragma once

#include <QString>

#include <array>
#include <optional>

namespace quillbrook {

// The three kinds of feedback; the raw value is shown in the form, sent in
// "category" and used in the mail subject.
class FeedbackCategory {
public:
  enum Value { bugReport, featureRequest, providerRequest };

  constexpr FeedbackCategory(Value v) noexcept : value_(v) {}

  static constexpr std::array<Value, 3> allCases() { return {bugReport, featureRequest, providerRequest}; }

  QString rawValue() const {
    switch (value_) {
    case bugReport:
      return QStringLiteral("Bug Report");
    case featureRequest:
      return QStringLiteral("Feature Request");
    case providerRequest:
      return QStringLiteral("Provider / API Format Request");
    }
    return {};
  }

  // Exact, case-sensitive match; nothing is trimmed.
  static std::optional<FeedbackCategory> fromRawValue(const QString& raw) {
    for (Value v : allCases())
      if (FeedbackCategory(v).rawValue() == raw)
        return FeedbackCategory(v);
    return std::nullopt;
  }

  constexpr operator Value() const noexcept { return value_; }

private:
  Value value_;
};

} // namespace quillbrook
