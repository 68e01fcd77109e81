/*
 * Pins the text form of feedback categories: a category yields its exact label, and parsing takes
 * that spelling alone, so a lowercase or space-prefixed label gives an empty optional.
 */
#include "state/FeedbackCategory.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

TEST(FeedbackCategory, RawValuesMatchExactly) {
  EXPECT_EQ(FeedbackCategory(FeedbackCategory::providerRequest).rawValue(),
            QStringLiteral("Provider / API Format Request"));
  EXPECT_EQ(FeedbackCategory::fromRawValue(QStringLiteral("Feature Request")), FeedbackCategory::featureRequest);
  EXPECT_FALSE(FeedbackCategory::fromRawValue(QStringLiteral("bug report")).has_value());
  EXPECT_FALSE(FeedbackCategory::fromRawValue(QStringLiteral(" Bug Report")).has_value());
}

} // namespace
} // namespace quillbrook
