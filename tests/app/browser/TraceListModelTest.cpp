/*
 * Checks how a trace list model turns each new full list into a small model change: nothing for
 * the same list, row inserts when the old rows keep their order, and a reset otherwise. The tests
 * count the model's signals with spies, then look rows up by id or by record and compare them with
 * the list just set. SetUp attaches a model tester that watches these changes, so an inconsistent
 * signal sequence fails even where no check mentions it.
 */
#include "browser/TraceListModel.h"

#include "AppTestSupport.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace quillbrook {
namespace {

using testing::makeTrace;

class TraceListModelTest : public ::testing::Test {
protected:
  void SetUp() override {
    testing::ensureApplication();
    // Attached while the model is still empty, so it follows the first fill too. In Fatal mode an
    // inconsistency stops the program at the change that caused it.
    tester = std::make_unique<QAbstractItemModelTester>(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  }

  TraceListModel model;
  // Declared after the model, so it is destroyed before the model it watches.
  std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(TraceListModelTest, InsertsOneLiveRowInPlaceAndResetsOtherwise) {
  const TracePtr a = makeTrace({.time = 1, .model = "m-a"});
  const TracePtr b = makeTrace({.time = 2, .model = "m-b"});
  const TracePtr c = makeTrace({.time = 3, .model = "m-c"});
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);

  model.setTraces({a, c});
  // Filling an empty model counts as a reset, not as an insert.
  EXPECT_EQ(resets.count(), 1);
  model.setTraces({a, c}); // the same list changes nothing
  EXPECT_EQ(resets.count(), 1);

  model.setTraces({a, b, c}); // one trace in the middle
  EXPECT_EQ(resets.count(), 1);
  ASSERT_EQ(inserts.count(), 1);
  // The arguments of rowsInserted are parent, first and last, so at(1) is the first new row.
  EXPECT_EQ(inserts.at(0).at(1).toInt(), 1);
  EXPECT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.data(model.index(1), Qt::DisplayRole).toString(), QStringLiteral("m-b"));
  // c was at row 1 before the insert, so the lookup by id has to shift with it.
  EXPECT_EQ(model.rowOf(c->id), 2);

  model.setTraces({c, b}); // reordered: a reset
  EXPECT_EQ(resets.count(), 2);
  EXPECT_EQ(model.rowOf(a->id), -1);
  EXPECT_EQ(model.rowOf(c->id), 0);
  model.setTraces({});
  EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(TraceListModelTest, SeveralLiveTracesInOneChangeInsertOnlyTheirRows) {
  const TracePtr a = makeTrace({.time = 1, .model = "m-a"});
  const TracePtr b = makeTrace({.time = 2, .model = "m-b"});
  const TracePtr c = makeTrace({.time = 3, .model = "m-c"});
  const TracePtr d = makeTrace({.time = 4, .model = "m-d"});
  const TracePtr e = makeTrace({.time = 5, .model = "m-e"});
  model.setTraces({b, d});
  (void)model.rowOf(b->id); // an index exists and must follow the inserts
  // The spies start after the first fill, whose reset would otherwise be counted.
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);

  model.setTraces({e, a, b, c, d}); // two on top, one between
  EXPECT_EQ(resets.count(), 0);
  ASSERT_EQ(inserts.count(), 2);
  // Rows 0 and 1 (e, a) arrive as one range. That puts b at row 2, so c goes in at row 3. Each
  // range is counted with the earlier ones already in place; in the old numbering c would have
  // been at 1.
  EXPECT_EQ(inserts.at(0).at(1).toInt(), 0);
  EXPECT_EQ(inserts.at(0).at(2).toInt(), 1);
  EXPECT_EQ(inserts.at(1).at(1).toInt(), 3);
  const std::vector<TracePtr> expected{e, a, b, c, d};
  for (int row = 0; row < 5; ++row) {
    EXPECT_EQ(model.traceAt(row), expected[size_t(row)]);
    EXPECT_EQ(model.rowOf(expected[size_t(row)]->id), row);
  }
  // a moves from row 1 to row 4, so the old rows are no longer in their old order and inserts
  // alone cannot produce the list.
  model.setTraces({e, b, c, d, a}); // one gone, one new: not only inserts
  EXPECT_EQ(resets.count(), 1);
}

TEST_F(TraceListModelTest, RowOfStaysRightThroughLongRunsOfLiveInserts) {
  // Where each live trace lands: on top (newest first), at the end (oldest
  // first) or anywhere; long enough runs to pass every index rebuild.
  struct Case {
    const char* name;
    // Gets the row count before the insert and must return 0 to count, because the result is used
    // as an insert offset.
    size_t (*where)(size_t count, size_t step);
  };
  // The scattered case jumps around within the valid range: step 2 finds 22 rows, and 2 * 7919 %
  // 23 = 14, so the trace lands at row 14.
  const Case cases[] = {
      {"top", [](size_t, size_t) -> size_t { return 0; }},
      {"end", [](size_t count, size_t) { return count; }},
      {"scattered", [](size_t count, size_t step) { return (step * 7919) % (count + 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TracePtr> rows;
    for (int i = 0; i < 20; ++i)
      rows.push_back(makeTrace({.time = double(i)}));
    model.setTraces(rows);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    for (size_t step = 0; step < 700; ++step) {
      rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(c.where(rows.size(), step)),
                  makeTrace({.time = 100.0 + double(step)}));
      model.setTraces(rows);
      // Looking up between inserts keeps an index alive to be kept right.
      if (step % 3 == 0) {
        ASSERT_EQ(model.rowOf(rows.front()->id), 0);
      }
      // A full check looks up every row, up to 720 of them, so it runs only at every 50th step and
      // after the last insert.
      if (step % 50 == 0 || step + 1 == 700) {
        for (size_t row = 0; row < rows.size(); ++row) {
          ASSERT_EQ(model.rowOf(rows[row]->id), int(row)) << step;
        }
      }
    }
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(model.rowOf(makeTrace({})->id), -1);
    // Going from 720 rows to one cannot be done with inserts, and the ids of the dropped rows must
    // be forgotten.
    model.setTraces({rows.back()}); // a reset starts the index over
    EXPECT_EQ(model.rowOf(rows.back()->id), 0);
    EXPECT_EQ(model.rowOf(rows.front()->id), -1);
  }
}

TEST_F(TraceListModelTest, SelectionRoleMarksExactlyTheSelectedRow) {
  const TracePtr a = makeTrace({.time = 1});
  const TracePtr b = makeTrace({.time = 2});
  model.setTraces({a, b});
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

  model.setSelectedID(b->id);
  // Nothing was selected before, so only the new row is announced.
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(model.data(model.index(1), TraceListModel::IsSelectedRole).toBool());
  EXPECT_FALSE(model.data(model.index(0), TraceListModel::IsSelectedRole).toBool());
  EXPECT_EQ(model.data(model.index(1), TraceListModel::TraceIDRole).toString(),
            QString::fromStdString(b->id.uuidString()));

  model.setSelectedID(a->id); // old and new row repaint
  // One earlier signal plus one each for the old and the new row makes three.
  EXPECT_EQ(changed.count(), 3);
  // A selection that is not listed marks nothing and is kept.
  const TracePtr hidden = makeTrace({.time = 3});
  model.setSelectedID(hidden->id);
  EXPECT_FALSE(model.isSelectedRow(0));
  EXPECT_FALSE(model.isSelectedRow(1));
  EXPECT_EQ(model.selectedID(), hidden->id);
  model.setTraces({a, b, hidden});
  // The kept selection takes effect as soon as its trace is listed, without another
  // setSelectedID().
  EXPECT_TRUE(model.isSelectedRow(2));
}

TEST_F(TraceListModelTest, FindsARowFromItsRecordInEitherTimeOrderAndOutOfOrder) {
  const TracePtr a = makeTrace({.time = 1});
  const TracePtr b = makeTrace({.time = 2});
  // Has the same time as b, so time alone cannot tell the two apart and the lookup must also
  // compare ids.
  const TracePtr b2 = makeTrace({.time = 2});
  const TracePtr c = makeTrace({.time = 3});
  // Also time 2: a lookup that stopped at a matching time would wrongly find b or b2.
  const TracePtr absent = makeTrace({.time = 2});
  const struct {
    const char* name;
    TraceList rows;
  } cases[] = {
      {"oldest first", {a, b, b2, c}},
      {"newest first", {c, b, b2, a}},
      {"out of time order", {b, c, a, b2}},
      {"one row", {b2}},
  };
  for (const auto& [name, rows] : cases) {
    model.setTraces(rows);
    for (size_t row = 0; row < rows.size(); ++row)
      EXPECT_EQ(model.rowOf(*rows[row]), static_cast<int>(row)) << name << " " << row;
    EXPECT_EQ(model.rowOf(*absent), -1) << name;
  }

  // Live rows keep the lookup right, and one out of order falls back to the ids.
  model.setTraces({c, b, a});
  const TracePtr d = makeTrace({.time = 4});
  model.setTraces({d, c, b, a});
  EXPECT_EQ(model.rowOf(*d), 0);
  EXPECT_EQ(model.rowOf(*a), 3);
  const TracePtr early = makeTrace({.time = 0});
  // Time 0 ahead of 4, 3, 2, 1 leaves the list sorted in neither direction, so a search by time
  // can no longer be relied on.
  model.setTraces({early, d, c, b, a});
  EXPECT_EQ(model.rowOf(*early), 0);
  EXPECT_EQ(model.rowOf(*a), 4);
  EXPECT_EQ(model.rowOf(*c), 2);
}

} // namespace
} // namespace quillbrook
