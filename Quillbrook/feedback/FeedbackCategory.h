#pragma once

#include <QString>

#include <array>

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

  constexpr operator Value() const noexcept { return value_; }

private:
  Value value_;
};

} // namespace quillbrook
