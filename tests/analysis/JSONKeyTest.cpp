#include "analysis/JSONKey.h"

#include "analysis/JSONValue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillbrook {
namespace {

// Both sides of the in-place limit, texts that are not ASCII, a NUL byte,
// and every in-place length with distinct bytes (a short key is copied in
// overlapping moves, so a byte out of place shows).
std::vector<std::string> keyTexts() {
  std::vector<std::string> texts{"",
                                 "a",
                                 std::string(JSONKey::kInlineBytes, 'k'),
                                 std::string(JSONKey::kInlineBytes + 1, 'k'),
                                 std::string(300, 'z'),
                                 "caf\xC3\xA9",
                                 std::string("nul\0inside_a_longer_key", 23)};
  const std::string distinct = "0123456789abcdefghij";
  for (size_t n = 2; n <= JSONKey::kInlineBytes; ++n)
    texts.push_back(distinct.substr(0, n));
  return texts;
}

TEST(JSONKeyTest, CopiesMovesAndAssignmentsKeepTheText) {
  for (const std::string& text : keyTexts()) {
    SCOPED_TRACE(text);
    const JSONKey original(text);
    EXPECT_EQ(original.view(), text);
    EXPECT_EQ(original.size(), text.size());
    EXPECT_EQ(original.empty(), text.empty());

    JSONKey copied(original);
    EXPECT_EQ(copied, original);
    JSONKey moved(std::move(copied));
    EXPECT_EQ(moved.view(), text);

    JSONKey assigned("something else, longer than fits in place");
    assigned = original;
    EXPECT_EQ(assigned.view(), text);
    JSONKey moveAssigned("x");
    moveAssigned = std::move(assigned);
    EXPECT_EQ(moveAssigned.view(), text);
    const JSONKey& self = moveAssigned;
    moveAssigned = self;
    EXPECT_EQ(moveAssigned.view(), text);
    EXPECT_EQ(std::string(moveAssigned), text);
  }
}

// A view's copies own their bytes: none reads the freed buffer (the sanitizer
// build checks).
TEST(JSONKeyTest, CopiesOfAViewOutliveItsBytes) {
  for (const std::string& text : keyTexts()) {
    SCOPED_TRACE(text);
    auto stored = std::make_unique<std::string>(text);
    const JSONKey view = JSONKey::viewOf(*stored);
    EXPECT_EQ(view.data() == stored->data(), text.size() > JSONKey::kInlineBytes);
    JSONKey copied(view);
    JSONKey assigned;
    assigned = view;
    JSONKey movedCopy(JSONKey{view});
    stored.reset();
    EXPECT_EQ(copied.view(), text);
    EXPECT_EQ(assigned.view(), text);
    EXPECT_EQ(movedCopy.view(), text);
  }
}

TEST(JSONKeyTest, OrdersAndComparesAsBytes) {
  EXPECT_EQ(JSONKey("type"), "type");
  EXPECT_EQ(JSONKey("type"), std::string("type"));
  EXPECT_NE(JSONKey("type"), std::string_view("types"));
  EXPECT_LT(JSONKey("a"), JSONKey("b"));
  EXPECT_LT(JSONKey(std::string(20, 'a')), JSONKey("b"));
  EXPECT_EQ(JSONKey("prefix_key").substr(7), "key");
}

// Keys of a parsed object, taken out with their pairs, outlive the tree.
TEST(JSONKeyTest, KeysCopiedFromAParsedObjectOutliveIt) {
  const std::string longKey(40, 'a');
  JSONValue::Object pairs;
  {
    const JSONValue root = JSONValue::parse(R"({")" + longKey + R"(":1,"b":2})");
    pairs = *root.objectPairs();
  }
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].key, longKey);
  EXPECT_EQ(pairs[1].key, "b");
  EXPECT_EQ(pairs[0].value, JSONValue::integer(1));
}

} // namespace
} // namespace quillbrook
