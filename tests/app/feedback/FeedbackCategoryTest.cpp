/*
 * Pins the exact text of the provider request category, so a change in wording fails here.
 */
#include "feedback/FeedbackCategory.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

TEST(FeedbackCategory, RawValuesMatchExactly) {
  EXPECT_EQ(FeedbackCategory(FeedbackCategory::providerRequest).rawValue(),
            QStringLiteral("Provider / API Format Request"));
}

} // namespace
} // namespace quillbrook
