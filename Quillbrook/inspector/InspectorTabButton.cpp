/*
 * Measures and paints one tab. boxFor adds up the parts, giving the preferred size with the hint
 * and the minimum without it; showsHint compares the current width with the preferred one, and
 * paintEvent follows that answer. Measuring and painting must use the same fonts and spacings, or
 * texts would be cut or the hint shown without room.
 */
#include "inspector/InspectorTabButton.h"

#include "platform/SymbolIcons.h"
#include "widgets/BrowserStyle.h"

#include <QFontMetricsF>
#include <QPainter>

namespace quillbrook {
namespace {

using ViewPalette::TextStyle;
constexpr qreal kPadH = 11;
constexpr qreal kPadV = 6;
constexpr qreal kSpacing = 6;
constexpr qreal kIcon = 12;

} // namespace

InspectorTabButton::InspectorTabButton(QString iconName, QString title, QString hint, QWidget* parent)
    : QAbstractButton(parent), iconName_(std::move(iconName)), title_(std::move(title)), hint_(std::move(hint)) {
  setCursor(Qt::PointingHandCursor);
  // The title is painted and never set as the button's text, so assistive tools get it from here.
  setAccessibleName(title_);
}

void InspectorTabButton::setSelected(bool selected) {
  if (selected_ == selected)
    return;
  selected_ = selected;
  updateGeometry(); // the selected title is set bolder
  update();
}

// Sums padding, icon, gap and title, then the hint with its own gap. A title 60 wide and a hint 20
// wide give 22 + 12 + 6 + 60 = 100 without the hint and 126 with it. Rounding up keeps the box
// from being a fraction too narrow.
QSize InspectorTabButton::boxFor(bool withHint) const {
  const QFontMetricsF title(ViewPalette::font(TextStyle::callout, selected_ ? QFont::DemiBold : QFont::Medium));
  const QFontMetricsF hint(ViewPalette::font(TextStyle::caption2, QFont::Normal, true));
  qreal w = kPadH * 2 + kIcon + kSpacing + title.horizontalAdvance(title_);
  if (withHint)
    w += kSpacing + hint.horizontalAdvance(hint_);
  const qreal h = kPadV * 2 + std::max(title.height(), kIcon);
  return QSize(static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h)));
}

QSize InspectorTabButton::sizeHint() const { return boxFor(true); }

QSize InspectorTabButton::minimumSizeHint() const { return boxFor(false); }

void InspectorTabButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  using BrowserStyle::color;
  // Selection takes precedence over hover, so a selected tab looks the same under the pointer.
  if (selected_)
    BrowserStyle::paintBox(p, QRectF(rect()), 7, color(Tint{Ink::accent, 0.16}), color(Tint{Ink::accent, 0.45}), 0.75);
  else if (underMouse())
    BrowserStyle::paintBox(p, QRectF(rect()), 7, color(Tint{Ink::primary, 0.05}), Qt::transparent, 0);

  const QFont titleFont = ViewPalette::font(TextStyle::callout, selected_ ? QFont::DemiBold : QFont::Medium);
  const QFont hintFont = ViewPalette::font(TextStyle::caption2, QFont::Normal, true);
  const qreal cy = height() / 2.0;
  qreal x = kPadH;
  SymbolIcons::paint(p, iconName_, color(Ink::primary), QRectF(x, cy - kIcon / 2, kIcon, kIcon));
  x += kIcon + kSpacing;
  p.setFont(titleFont);
  p.setPen(color(Ink::primary));
  const QFontMetricsF titleMetrics(titleFont);
  const bool hint = showsHint();
  const qreal room = width() - x - kPadH;
  // A visible hint means the tab has at least its preferred width, so the title fits and is left
  // whole. It is elided only once the hint is gone.
  const QString title = titleMetrics.horizontalAdvance(title_) <= room || hint
                            ? title_
                            : titleMetrics.elidedText(title_, Qt::ElideRight, room);
  const qreal titleWidth = titleMetrics.horizontalAdvance(title);
  p.drawText(QRectF(x, 0, titleWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, title);
  if (!hint)
    return;
  x += titleWidth + kSpacing;
  p.setFont(hintFont);
  p.setPen(color(Ink::tertiary));
  p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, hint_);
}

} // namespace quillbrook
