#pragma once

#include <QFont>
#include <QStyledItemDelegate>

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

private:
  QFont caption2_;
  QFont caption2Semibold_;
  QFont caption2Bold_;
  QFont callout_;
};

} // namespace quillbrook
