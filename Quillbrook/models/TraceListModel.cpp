/*
 * Presents a shared list of immutable traces as a flat Qt list model with one optional selection.
 * New lists are compared by pointer and announced as nothing, as one inserted row or as a full
 * reset. The selection is held as an id, not a row, so it survives list changes; a lazily built
 * id-to-row map finds the rows to repaint.
 */
#include "models/TraceListModel.h"

namespace quillbrook {

TraceListModel::TraceListModel(QObject* parent) : QAbstractListModel(parent) {}

int TraceListModel::rowCount(const QModelIndex& parent) const
{
  // List rows have no children, so a valid parent has zero rows.
  return parent.isValid() ? 0 : static_cast<int>(traces_.size());
}

QVariant TraceListModel::data(const QModelIndex& index, int role) const
{
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const TraceRecord& trace = *traces_[static_cast<size_t>(index.row())];
  switch (role) {
  case Qt::DisplayRole: return QString::fromStdString(trace.model);
  case Qt::ToolTipRole: return QString::fromStdString(trace.sessionKey);
  case TraceIDRole: return QString::fromStdString(trace.id.uuidString());
  case IsSelectedRole: return selectedID_ == trace.id;
  default: return {};
  }
}

QHash<int, QByteArray> TraceListModel::roleNames() const
{
  QHash<int, QByteArray> names = QAbstractListModel::roleNames();
  names.insert(TraceIDRole, "traceID");
  names.insert(IsSelectedRole, "isSelected");
  return names;
}

void TraceListModel::setTraces(const std::vector<std::shared_ptr<const TraceRecord>>& traces)
{
  // Pointer-wise, before any copy: records are immutable and shared, and an
  // unchanged list of 100,000 rows must cost no more than this scan.
  if (traces == traces_) return;

  // One extra element may be a single insertion, which keeps the view's scroll position and
  // selection where a reset would not. For old [A, B] and new [A, N, B], the scan stops at 1, the
  // tails [B] match, and row 1 is inserted.
  if (traces.size() == traces_.size() + 1) {
    size_t at = 0;
    while (at < traces_.size() && traces_[at] == traces[at]) ++at;
    if (std::equal(traces_.begin() + static_cast<std::ptrdiff_t>(at), traces_.end(),
                   traces.begin() + static_cast<std::ptrdiff_t>(at) + 1)) {
      const int row = static_cast<int>(at);
      beginInsertRows(QModelIndex(), row, row);
      traces_ = traces;
      // Cleared before endInsertRows(), whose listeners may already ask for rows.
      rowsValid_ = false;
      endInsertRows();
      return;
    }
  }
  beginResetModel();
  traces_ = traces;
  rowsValid_ = false;
  endResetModel();
}

void TraceListModel::setSelectedID(std::optional<UUID> id)
{
  if (id == selectedID_) return;
  // Looked up before the id is replaced. An id not in the list gives -1 and is skipped below, but
  // stays selected.
  const int oldRow = selectedID_ ? rowOf(*selectedID_) : -1;
  selectedID_ = id;
  const int newRow = selectedID_ ? rowOf(*selectedID_) : -1;
  for (int row : {oldRow, newRow}) {
    if (row < 0) continue;
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed, {IsSelectedRole});
  }
}

bool TraceListModel::isSelectedRow(int row) const
{
  return selectedID_ && row >= 0 && row < rowCount() && traces_[static_cast<size_t>(row)]->id == *selectedID_;
}

int TraceListModel::rowOf(const UUID& id) const
{
  if (!rowsValid_) {
    rows_.clear();
    rows_.reserve(traces_.size());
    for (size_t i = 0; i < traces_.size(); ++i) rows_.emplace(traces_[i]->id, static_cast<int>(i));
    rowsValid_ = true;
  }
  auto found = rows_.find(id);
  return found == rows_.end() ? -1 : found->second;
}

} // namespace quillbrook
