#pragma once

#include "analysis/TraceRecord.h"
#include "browser/TraceWaterfallRowContent.h"
#include "browser/TraceWaterfallRowLayout.h"

#include <QCache>
#include <QFont>
#include <QStyledItemDelegate>

#include <memory>

namespace quillbrook {

// Paints one trace of the waterfall: status bar, time, model and root-cause
// chip over session, hit bar, token split, TTFT and cost. Every row has the
// same height; the content comes from TraceWaterfallRowContent and the
// geometry from TraceWaterfallRowLayout.
class TraceWaterfallRow final : public QStyledItemDelegate {
  Q_OBJECT
public:
  explicit TraceWaterfallRow(QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // Forgets the worked-out rows (after a palette, font or time zone change).
  void clearCache() const { cache_.clear(); }

private:
  // A row's texts and measured widths, worked out once per record: the list
  // repaints its visible rows on every scroll step. The entry keeps its
  // record alive, so a key is never reused for another record.
  struct Prepared {
    std::shared_ptr<const TraceRecord> record;
    TraceWaterfallRowContent content;
    TraceWaterfallRowLayout::Widths widths;
  };
  const Prepared& prepared(const std::shared_ptr<const TraceRecord>& trace) const;

  mutable QCache<const TraceRecord*, Prepared> cache_{2048};
  QFont caption2_;
  QFont caption2Semibold_;
  QFont caption2Bold_;
  QFont callout_;
};

} // namespace quillbrook
