#pragma once

#include "analysis/TraceRecord.h"

#include <QAbstractListModel>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace quillbrook {

// The rows of the trace waterfall: the state's filtered and sorted list of
// shared records, as it is, plus which trace is selected. It only mirrors;
// the filter and sort semantics live in the state's queries.
class TraceListModel final : public QAbstractListModel {
  Q_OBJECT
public:
  enum Role {
    TraceIDRole = Qt::UserRole + 1, // QString, upper-case UUID
    IsSelectedRole,                 // bool
  };

  explicit TraceListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  // The list lays out every row on each insert: an index without the generic checks.
  QModelIndex index(int row, int column = 0, const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QHash<int, QByteArray> roleNames() const override;

  // Replaces the rows. An unchanged list changes nothing; a list that differs
  // only by inserted traces inserts those rows, so scroll position survives live intake.
  // True when the change was applied as inserted rows (the old rows all stayed, in order).
  bool setTraces(const std::vector<std::shared_ptr<const TraceRecord>>& traces);
  void setSelectedID(std::optional<UUID> id);

  const std::shared_ptr<const TraceRecord>& traceAt(int row) const { return traces_[static_cast<size_t>(row)]; }
  const std::optional<UUID>& selectedID() const { return selectedID_; }
  bool isSelectedRow(int row) const;
  // The row of a trace, or -1 when it is not listed. Constant time: live
  // inserts are replayed over the last full index instead of rebuilding it.
  int rowOf(const UUID& id) const;
  // The same answer found from the record's timestamp: the rows come in time
  // order (either way), so no index of all rows is needed.
  int rowOf(const TraceRecord& trace) const;

private:
  struct Insert {
    int row; // where it went, in the rows of its own moment
    UUID id;
  };
  bool insertRuns(const std::vector<std::shared_ptr<const TraceRecord>>& traces);
  void noteInsert(int row, const UUID& id);

  std::vector<std::shared_ptr<const TraceRecord>> traces_;
  std::optional<UUID> selectedID_;
  // Rows as they were when the index was built, plus the inserts since.
  mutable std::unordered_map<UUID, int> rows_;
  bool timeOrdered_ = true; // ascending or descending by timestamp
  void noteOrder();
  mutable bool rowsValid_ = false;
  std::vector<Insert> insertsSinceIndex_;
};

} // namespace quillbrook
