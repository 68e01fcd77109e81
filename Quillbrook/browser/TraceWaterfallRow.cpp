/*
 * Paints one row of the trace waterfall. Text content and text widths are worked out once per
 * record and cached, while selection is read from the model and applied to a copy at each paint.
 * From the cached widths and the row's rectangle a layout is computed, and the boxes and texts are
 * then drawn into it from back to front. The fonts are set up once in the constructor, so
 * measuring and drawing use the same ones.
 */
#include "browser/TraceWaterfallRow.h"

#include "browser/TraceListModel.h"
#include "widgets/BrowserStyle.h"

#include <QFontMetricsF>
#include <QPainter>

namespace quillbrook {

using ViewPalette::TextStyle;

TraceWaterfallRow::TraceWaterfallRow(QObject* parent)
    : QStyledItemDelegate(parent), caption2_(ViewPalette::font(TextStyle::caption2)),
      caption2Semibold_(ViewPalette::font(TextStyle::caption2, QFont::DemiBold)),
      caption2Bold_(ViewPalette::font(TextStyle::caption2, QFont::Bold)),
      callout_(ViewPalette::font(TextStyle::callout, QFont::DemiBold)) {}

QSize TraceWaterfallRow::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  // Before the view has given the option a width, 320 stands in; the height is the same for every
  // row.
  return QSize(option.rect.width() > 0 ? option.rect.width() : 320,
               static_cast<int>(TraceWaterfallRowLayout::kRowHeight));
}

const TraceWaterfallRow::Prepared& TraceWaterfallRow::prepared(const std::shared_ptr<const TraceRecord>& trace) const {
  // The key is the record's address, which works because records are shared and immutable: the
  // same pointer means the same content.
  if (const Prepared* hit = cache_.object(trace.get()))
    return *hit;
  // Content is made as unselected so that one entry serves both states. The trace goes into the
  // entry too, since a bare address could come to mean another record once this one was freed.
  auto* entry = new Prepared{trace, TraceWaterfallRowContent::make(*trace, false), {}};
  const TraceWaterfallRowContent& c = entry->content;
  // The cost's width depends on its weight, so this choice must match the one in paint.
  const QFont& costFont = c.costWeight == TraceWaterfallRowContent::CostWeight::bold       ? caption2Bold_
                          : c.costWeight == TraceWaterfallRowContent::CostWeight::semibold ? caption2Semibold_
                                                                                           : caption2_;
  const QFontMetricsF small(caption2_), smallSemi(caption2Semibold_), cost(costFont), callout(callout_);
  TraceWaterfallRowLayout::Widths& w = entry->widths;
  w.time = small.horizontalAdvance(c.timeText);
  w.model = callout.horizontalAdvance(c.model);
  w.chip = smallSemi.horizontalAdvance(c.chipText);
  w.session = small.horizontalAdvance(c.sessionKey);
  w.tokens = small.horizontalAdvance(c.tokensText);
  w.percent = small.horizontalAdvance(c.percentText);
  w.ttft = c.ttftText ? small.horizontalAdvance(*c.ttftText) : 0;
  w.cost = cost.horizontalAdvance(c.costText);
  // The cache owns the entry from here and may drop it on a later insert, so the returned
  // reference is for immediate use only.
  cache_.insert(trace.get(), entry);
  return *cache_.object(trace.get());
}

void TraceWaterfallRow::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // A view that wraps the list in a proxy model fails this cast, and its rows stay blank.
  const auto* model = qobject_cast<const TraceListModel*>(index.model());
  if (!model || !index.isValid() || index.row() >= model->rowCount())
    return;
  const Prepared& ready = prepared(model->traceAt(index.row()));
  TraceWaterfallRowContent c = ready.content;
  // Works on the copy; the cached content must stay unselected.
  c.setSelected(model->isSelectedRow(index.row()));
  const TraceWaterfallRowLayout::Widths& w = ready.widths;
  const QFont& costFont = c.costWeight == TraceWaterfallRowContent::CostWeight::bold       ? caption2Bold_
                          : c.costWeight == TraceWaterfallRowContent::CostWeight::semibold ? caption2Semibold_
                                                                                           : caption2_;
  const QFontMetricsF small(caption2_), callout(callout_);
  const auto l = TraceWaterfallRowLayout::compute(QRectF(option.rect), w, callout.height(), small.height());

  QPainter& p = *painter;
  // The painter is shared with the view's other rows, so the font, pen and antialiasing set below
  // are undone by the restore at the end.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  using BrowserStyle::color;
  BrowserStyle::paintBox(p, l.box, 8, color(c.background), color(c.border), 0.75);
  BrowserStyle::paintBox(p, l.statusBar, 1.5, color(c.statusColor), Qt::transparent, 0);

  auto text = [&](const QRectF& r, const QString& s, const QFont& f, Ink ink, Qt::TextElideMode elide) {
    if (r.width() <= 0)
      return;
    p.setFont(f);
    p.setPen(color(ink));
    // Only elided texts are measured again here; the others are drawn whole.
    const QString shown = elide == Qt::ElideNone ? s : QFontMetricsF(f).elidedText(s, elide, r.width());
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
  };

  text(l.time, c.timeText, caption2_, Ink::tertiary, Qt::ElideNone);
  text(l.model, c.model, callout_, Ink::primary, Qt::ElideMiddle);
  BrowserStyle::paintBox(p, l.chip, -1, color(Tint{c.chipColor, 0.14}), Qt::transparent, 0);
  p.setFont(caption2Semibold_);
  p.setPen(color(c.chipColor));
  p.drawText(l.chip, Qt::AlignCenter | Qt::TextSingleLine, c.chipText);

  text(l.session, c.sessionKey, caption2_, Ink::secondary, Qt::ElideMiddle);
  BrowserStyle::paintBox(p, l.hitBar, 2, color(Tint{Ink::primary, 0.1}), Qt::transparent, 0);
  QRectF filled = l.hitBar;
  // Clamped so the fill stays within its track: on a track 40 wide, a fraction of 0.25 fills 10
  // and 1.2 fills 40.
  filled.setWidth(l.hitBar.width() * std::clamp(c.hitFraction, 0.0, 1.0));
  BrowserStyle::paintBox(p, filled, 2, color(c.statusColor), Qt::transparent, 0);
  text(l.tokens, c.tokensText, caption2_, Ink::secondary, Qt::ElideNone);
  text(l.percent, c.percentText, caption2_, Ink::tertiary, Qt::ElideNone);
  if (c.ttftText) {
    // The box is drawn one unit shorter at top and bottom than the rectangle its text is centred
    // in.
    BrowserStyle::paintBox(p, l.ttftPill.adjusted(0, 1, 0, -1), 4, color(Tint{Ink::primary, 0.06}), Qt::transparent, 0);
    p.setFont(caption2_);
    p.setPen(color(Ink::secondary));
    p.drawText(l.ttftPill, Qt::AlignCenter | Qt::TextSingleLine, *c.ttftText);
  }
  text(l.cost, c.costText, costFont, c.costColor, Qt::ElideNone);
  p.restore();
}

} // namespace quillbrook
