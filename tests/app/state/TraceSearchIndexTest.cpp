#include "state/TraceSearchIndex.h"

#include "AppTestSupport.h"
#include "state/TraceQueries.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

using testing::makeRecord;

TracePtr traceWith(const std::string& model, const std::string& session, std::optional<std::string> snippet = {}) {
  TraceRecord record = makeRecord({.session = session, .model = model});
  record.diff.beforeSnippet = std::move(snippet);
  return std::make_shared<const TraceRecord>(std::move(record));
}

// What a scan of each key on its own finds.
std::vector<size_t> expectedMatches(const TraceList& pool, const QString& query) {
  std::vector<size_t> found;
  for (size_t i = 0; i < pool.size(); ++i) {
    if (TraceQueries::containsQuery(TraceQueries::searchKey(*pool[i]), query))
      found.push_back(i);
  }
  return found;
}

TEST(TraceSearchIndex, FindsWhatEachKeyFindsAndNothingAcrossTwoKeys) {
  TraceList pool{traceWith("alpha-model", "first"), traceWith("beta", "second", "Cafe\u0301 au lait"),
                 traceWith("gamma", "third", "café noir"), traceWith("delta", "fourth\r")};
  const TraceSearchIndex index = TraceSearchIndex::build(pool);
  ASSERT_EQ(index.size(), pool.size());
  for (size_t i = 0; i < pool.size(); ++i)
    EXPECT_EQ(index.keyAt(i).toString(), TraceQueries::searchKey(*pool[i])) << i;

  // The last word of one key and the first of the next never make a match.
  const QString tail = TraceQueries::searchKey(*pool[0]).right(3);
  const QString head = TraceQueries::searchKey(*pool[1]).left(3);
  const char* queries[] = {"a", "alpha", "first", "caf", "café", "cafe", "e", "noir", "anthropic", "zzz", "fourth"};
  for (const char* text : queries) {
    const QString query = TraceQueries::normalizedQuery(QString::fromUtf8(text));
    EXPECT_EQ(index.matching(query), expectedMatches(pool, query)) << text;
    // One key asked on its own answers as a scan of that key does.
    for (size_t i = 0; i < pool.size(); ++i)
      EXPECT_EQ(index.keyContains(i, query), TraceQueries::containsQuery(TraceQueries::searchKey(*pool[i]), query))
          << text << " " << i;
  }
  for (const QString& spanning : {tail + head, tail + QChar(u'\u0001') + head}) {
    const QString query = TraceQueries::normalizedQuery(spanning);
    EXPECT_EQ(index.matching(query), expectedMatches(pool, query)) << spanning.toStdString();
  }
  EXPECT_EQ(index.matching(QString()).size(), pool.size());
}

TEST(TraceSearchIndex, InsertKeepsTheKeysInListOrder) {
  TraceList pool{traceWith("one", "a"), traceWith("three", "c")};
  TraceSearchIndex index = TraceSearchIndex::build(pool);
  const struct {
    size_t at;
    TracePtr trace;
  } inserts[] = {{1, traceWith("two", "b")}, {3, traceWith("four", "d")}, {0, traceWith("zero", "z")}};
  for (const auto& insert : inserts) {
    pool.insert(pool.begin() + static_cast<std::ptrdiff_t>(insert.at), insert.trace);
    index.insert(insert.at, *insert.trace);
    ASSERT_EQ(index.size(), pool.size());
    for (size_t i = 0; i < pool.size(); ++i)
      EXPECT_EQ(index.keyAt(i).toString(), TraceQueries::searchKey(*pool[i])) << insert.at << " " << i;
    for (const char* text : {"o", "two", "four", "zero", "e"}) {
      const QString query = QString::fromUtf8(text);
      EXPECT_EQ(index.matching(query), expectedMatches(pool, query)) << text;
      for (size_t i = 0; i < pool.size(); ++i)
        EXPECT_EQ(index.keyContains(i, query), TraceQueries::containsQuery(TraceQueries::searchKey(*pool[i]), query))
            << text << " " << i;
    }
  }

  TraceSearchIndex empty;
  empty.insert(0, *pool.front());
  EXPECT_EQ(empty.matching(QStringLiteral("zero")), std::vector<size_t>{0});
}

} // namespace
} // namespace quillbrook
