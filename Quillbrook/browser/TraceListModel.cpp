#include "browser/TraceListModel.h"

#include <algorithm>

namespace quillbrook {
namespace {

// Inserts replayed per lookup before the index is rebuilt once: lookups stay
// a few hundred comparisons, and a full rebuild comes at most once per this many inserts.
constexpr size_t kMaxInsertsSinceIndex = 256;
// More new rows than a burst of live intake (a filter widened, a first load) reset the list.
constexpr size_t kMaxLiveInserts = 64;

} // namespace

TraceListModel::TraceListModel(QObject* parent) : QAbstractListModel(parent) {}

int TraceListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(traces_.size());
}

QModelIndex TraceListModel::index(int row, int column, const QModelIndex& parent) const {
  if (parent.isValid() || column != 0 || row < 0 || static_cast<size_t>(row) >= traces_.size())
    return {};
  return createIndex(row, 0);
}

QVariant TraceListModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
    return {};
  const TraceRecord& trace = *traces_[static_cast<size_t>(index.row())];
  switch (role) {
  case Qt::DisplayRole:
    return QString::fromStdString(trace.model);
  case Qt::ToolTipRole:
    return QString::fromStdString(trace.sessionKey);
  case TraceIDRole:
    return QString::fromStdString(trace.id.uuidString());
  case IsSelectedRole:
    return selectedID_ == trace.id;
  default:
    return {};
  }
}

QHash<int, QByteArray> TraceListModel::roleNames() const {
  QHash<int, QByteArray> names = QAbstractListModel::roleNames();
  names.insert(TraceIDRole, "traceID");
  names.insert(IsSelectedRole, "isSelected");
  return names;
}

bool TraceListModel::setTraces(const std::vector<std::shared_ptr<const TraceRecord>>& traces) {
  // Pointer-wise, before any copy: records are immutable and shared, and an
  // unchanged list of 100,000 rows must cost no more than this scan.
  if (traces == traces_)
    return false;

  if (!traces_.empty() && traces.size() > traces_.size() && traces.size() - traces_.size() <= kMaxLiveInserts &&
      insertRuns(traces)) {
    return true;
  }
  beginResetModel();
  traces_ = traces;
  rowsValid_ = false;
  insertsSinceIndex_.clear();
  noteOrder();
  endResetModel();
  return false;
}

bool TraceListModel::insertRuns(const std::vector<std::shared_ptr<const TraceRecord>>& traces) {
  // Several live traces can arrive in one turn of the event loop. When the old
  // rows are still all there, in order, only the new ones are inserted (records
  // are unique, so the greedy match is the only one).
  struct Run {
    size_t first;
    size_t last;
  };
  std::vector<Run> runs;
  const Timestamp oldFront = traces_.front()->timestamp;
  const Timestamp oldBack = traces_.back()->timestamp;
  size_t old = 0;
  for (size_t at = 0; at < traces.size(); ++at) {
    if (old < traces_.size() && traces[at] == traces_[old]) {
      ++old;
    } else if (!runs.empty() && runs.back().last + 1 == at) {
      runs.back().last = at;
    } else {
      runs.push_back({at, at});
    }
  }
  if (old != traces_.size())
    return false;
  // In ascending order a run's place among the new rows is already its place among the rows so far.
  for (const Run& run : runs) {
    beginInsertRows(QModelIndex(), static_cast<int>(run.first), static_cast<int>(run.last));
    traces_.insert(traces_.begin() + static_cast<std::ptrdiff_t>(run.first),
                   traces.begin() + static_cast<std::ptrdiff_t>(run.first),
                   traces.begin() + static_cast<std::ptrdiff_t>(run.last) + 1);
    for (size_t row = run.first; row <= run.last; ++row)
      noteInsert(static_cast<int>(row), traces[row]->id);
    endInsertRows();
  }
  // The old rows were in time order already: only the new ones and their neighbours are checked.
  if (timeOrdered_ && oldFront == oldBack) {
    noteOrder(); // no direction to keep yet
  } else if (timeOrdered_) {
    const bool descending = oldFront > oldBack;
    const auto inOrder = [&](size_t a, size_t b) {
      return descending ? traces_[a]->timestamp >= traces_[b]->timestamp
                        : traces_[a]->timestamp <= traces_[b]->timestamp;
    };
    for (const Run& run : runs) {
      for (size_t row = run.first; row <= run.last + 1 && row < traces_.size(); ++row) {
        if (row > 0 && !inOrder(row - 1, row))
          timeOrdered_ = false;
      }
    }
  }
  return true;
}

void TraceListModel::setSelectedID(std::optional<UUID> id) {
  if (id == selectedID_)
    return;
  const int oldRow = selectedID_ ? rowOf(*selectedID_) : -1;
  selectedID_ = id;
  const int newRow = selectedID_ ? rowOf(*selectedID_) : -1;
  for (int row : {oldRow, newRow}) {
    if (row < 0)
      continue;
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed, {IsSelectedRole});
  }
}

bool TraceListModel::isSelectedRow(int row) const {
  return selectedID_ && row >= 0 && row < rowCount() && traces_[static_cast<size_t>(row)]->id == *selectedID_;
}

void TraceListModel::noteInsert(int row, const UUID& id) {
  // Without an index the next lookup builds one from the rows as they are.
  if (!rowsValid_)
    return;
  if (insertsSinceIndex_.size() >= kMaxInsertsSinceIndex) {
    rowsValid_ = false;
    insertsSinceIndex_.clear();
    return;
  }
  insertsSinceIndex_.push_back({row, id});
}

int TraceListModel::rowOf(const TraceRecord& trace) const {
  if (traces_.empty())
    return -1;
  const bool descending = traces_.front()->timestamp > traces_.back()->timestamp;
  const auto earlier = [descending](const std::shared_ptr<const TraceRecord>& row, Timestamp time) {
    return descending ? row->timestamp > time : row->timestamp < time;
  };
  auto it = std::lower_bound(traces_.begin(), traces_.end(), trace.timestamp, earlier);
  for (; it != traces_.end() && (*it)->timestamp == trace.timestamp; ++it) {
    if ((*it)->id == trace.id)
      return static_cast<int>(it - traces_.begin());
  }
  return timeOrdered_ ? -1 : rowOf(trace.id);
}

void TraceListModel::noteOrder() {
  const auto byTime = [](const auto& a, const auto& b) { return a->timestamp < b->timestamp; };
  const auto byTimeDescending = [](const auto& a, const auto& b) { return a->timestamp > b->timestamp; };
  timeOrdered_ = std::is_sorted(traces_.begin(), traces_.end(), byTime) ||
                 std::is_sorted(traces_.begin(), traces_.end(), byTimeDescending);
}

int TraceListModel::rowOf(const UUID& id) const {
  if (!rowsValid_) {
    rows_.clear();
    rows_.reserve(traces_.size());
    for (size_t i = 0; i < traces_.size(); ++i)
      rows_.emplace(traces_[i]->id, static_cast<int>(i));
    rowsValid_ = true; // inserts are only noted while an index exists, so none are pending here
  }
  // The row where the trace was first known, then every later insert at or above it moves it down one.
  size_t next = 0;
  int row = -1;
  for (size_t i = insertsSinceIndex_.size(); i-- > 0;) {
    if (insertsSinceIndex_[i].id == id) {
      row = insertsSinceIndex_[i].row;
      next = i + 1;
      break;
    }
  }
  if (row < 0) {
    auto found = rows_.find(id);
    if (found == rows_.end())
      return -1;
    row = found->second;
  }
  for (size_t i = next; i < insertsSinceIndex_.size(); ++i) {
    if (insertsSinceIndex_[i].row <= row)
      ++row;
  }
  return row;
}

} // namespace quillbrook
