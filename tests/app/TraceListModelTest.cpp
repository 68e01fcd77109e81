/*
 * Feeds TraceListModel lists through setTraces and selections through setSelectedID, and counts
 * the signals it sends, since those tell a view whether to keep its rows or start over. A Qt model
 * tester watches the same model throughout and aborts the run on a broken model rule. The
 * selection is held as a trace id, so it outlives changes to the list.
 */
#include "models/TraceListModel.h"

#include "AppTestSupport.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

using testing::makeTrace;

class TraceListModelTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    testing::ensureApplication();
    tester = std::make_unique<QAbstractItemModelTester>(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  }

  TraceListModel model;
  // Declared after the model, so it is destroyed before the model it watches.
  std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(TraceListModelTest, InsertsOneLiveRowInPlaceAndResetsOtherwise)
{
  const TracePtr a = makeTrace({.time = 1, .model = "m-a"});
  const TracePtr b = makeTrace({.time = 2, .model = "m-b"});
  const TracePtr c = makeTrace({.time = 3, .model = "m-c"});
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);

  model.setTraces({a, c});
  EXPECT_EQ(resets.count(), 1);
  model.setTraces({a, c});   // the same list changes nothing
  EXPECT_EQ(resets.count(), 1);

  model.setTraces({a, b, c});   // one trace in the middle
  EXPECT_EQ(resets.count(), 1);
  ASSERT_EQ(inserts.count(), 1);
  // Argument 1 of rowsInserted is the first new row: b lands between a at 0 and c, so it is 1.
  EXPECT_EQ(inserts.at(0).at(1).toInt(), 1);
  EXPECT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.data(model.index(1), Qt::DisplayRole).toString(), QStringLiteral("m-b"));
  EXPECT_EQ(model.rowOf(c->id), 2);

  model.setTraces({c, b});   // reordered: a reset
  EXPECT_EQ(resets.count(), 2);
  EXPECT_EQ(model.rowOf(a->id), -1);
  EXPECT_EQ(model.rowOf(c->id), 0);
  model.setTraces({});
  EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(TraceListModelTest, SelectionRoleMarksExactlyTheSelectedRow)
{
  const TracePtr a = makeTrace({.time = 1});
  const TracePtr b = makeTrace({.time = 2});
  model.setTraces({a, b});
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

  model.setSelectedID(b->id);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(model.data(model.index(1), TraceListModel::IsSelectedRole).toBool());
  EXPECT_FALSE(model.data(model.index(0), TraceListModel::IsSelectedRole).toBool());
  EXPECT_EQ(model.data(model.index(1), TraceListModel::TraceIDRole).toString(), QString::fromStdString(b->id.uuidString()));

  model.setSelectedID(a->id);   // old and new row repaint
  // The first selection repainted one row; moving from b to a adds one signal for each of the two
  // rows, 1 + 2 = 3.
  EXPECT_EQ(changed.count(), 3);
  // A selection that is not listed marks nothing and is kept.
  const TracePtr hidden = makeTrace({.time = 3});
  model.setSelectedID(hidden->id);
  EXPECT_FALSE(model.isSelectedRow(0));
  EXPECT_FALSE(model.isSelectedRow(1));
  EXPECT_EQ(model.selectedID(), hidden->id);
  model.setTraces({a, b, hidden});
  // hidden becomes marked on arrival, with no second setSelectedID call.
  EXPECT_TRUE(model.isSelectedRow(2));
}

} // namespace
} // namespace quillbrook
