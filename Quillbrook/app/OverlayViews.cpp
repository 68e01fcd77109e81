/*
 * Draws two overlays that float above the workbench, an error banner at the top and a toast at the
 * bottom. Both take an optional message, shorten it with elideToLines and fade through an opacity
 * effect, whose animation hides the widget once a fade-out ends. The toast also slides to and from
 * a resting position that placeIn works out from the parent's size. No layout manages them, so the
 * parent has to call placeIn whenever its size changes.
 */
#include "app/OverlayViews.h"

#include "platform/SymbolIcons.h"

#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QTextLayout>
#include <QToolButton>

#include <optional>

namespace quillbrook {

namespace {
const QColor kOrange(255, 149, 0);
const QColor kGreen(52, 199, 89);

// One point smaller than the widget's font, but at least 6: 13 gives 12. A font sized in pixels
// reports -1 points, and the floor turns that into 6 too.
QFont calloutFont(const QWidget* widget) {
  QFont font = widget->font();
  font.setPointSizeF(std::max(6.0, font.pointSizeF() - 1));
  return font;
}

QLabel* iconLabel(const QString& name, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(SymbolIcons::icon(name, color).pixmap(16, 16));
  label->setFixedSize(16, 16);
  return label;
}

// Fades `effect` to `to`; hides `widget` at the end of a fade-out.
void fade(QPropertyAnimation* animation, QWidget* widget, double to, int milliseconds) {
  // No start value is set, so after the stop the new fade begins at the current opacity and can
  // take over halfway through another.
  animation->stop();
  animation->setDuration(milliseconds);
  animation->setEasingCurve(QEasingCurve::InOutQuad);
  animation->setEndValue(to);
  // Drops the hide left by an earlier fade-out, which would otherwise make the widget vanish at
  // the end of a fade-in. It cuts every listener on finished, so other code should not rely on
  // that signal.
  QObject::disconnect(animation, &QPropertyAnimation::finished, nullptr, nullptr);
  if (to <= 0)
    QObject::connect(animation, &QPropertyAnimation::finished, widget, &QWidget::hide);
  animation->start();
}
} // namespace

// Breaks the text with the same font and width the label will use, then joins the lines with
// newlines. A width or line count of zero or less returns the text unchanged.
QString elideToLines(const QString& text, const QFont& font, int width, int lines) {
  if (width <= 0 || lines <= 0)
    return text;
  QString flowing = text;
  flowing.replace(QLatin1Char('\r'), QString());
  // QTextLayout breaks at the Unicode line separator, not at a newline character, so the swap
  // keeps the message's own line breaks.
  flowing.replace(QLatin1Char('\n'), QChar::LineSeparator);
  const QFontMetrics metrics(font);
  QTextLayout layout(flowing, font);
  layout.beginLayout();
  QStringList shown;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid())
      break;
    // The width must be set before the line's length is read, since it decides where the text
    // breaks.
    line.setLineWidth(width);
    // With lines = 2, the first pass stores one piece and the second finds size 1 equal to 2 - 1,
    // so it ends here. Shorter text leaves through the invalid line above.
    if (static_cast<int>(shown.size()) == lines - 1) {
      // The last allowed line takes the rest, elided.
      QString rest = flowing.mid(line.textStart());
      rest.replace(QChar::LineSeparator, QLatin1Char(' '));
      shown.append(metrics.elidedText(rest.simplified(), Qt::ElideRight, width));
      break;
    }
    QString piece = flowing.mid(line.textStart(), line.textLength());
    // The separator belongs to the line's range; left in, it would add a second break to the
    // newline from the join.
    piece.remove(QChar::LineSeparator);
    shown.append(piece.trimmed());
  }
  layout.endLayout();
  return shown.join(QLatin1Char('\n'));
}

// ---- Banner ---------------------------------------------------------------------

ErrorBannerView::ErrorBannerView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("errorBanner"));
  setAttribute(Qt::WA_TranslucentBackground);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(10);
  icon_ = iconLabel(QStringLiteral("exclamationmark.triangle.fill"), kOrange, this);
  label_ = new QLabel(this);
  // Keeps angle brackets in a message from being read as markup.
  label_->setTextFormat(Qt::PlainText);
  label_->setFont(calloutFont(this));
  label_->setObjectName(QStringLiteral("errorBannerText"));
  dismiss_ = new QToolButton(this);
  dismiss_->setAutoRaise(true);
  dismiss_->setIcon(SymbolIcons::icon(QStringLiteral("xmark"), palette().color(QPalette::WindowText)));
  dismiss_->setToolTip(QStringLiteral("Dismiss error banner"));
  dismiss_->setObjectName(QStringLiteral("dismissErrorBanner"));
  connect(dismiss_, &QToolButton::clicked, this, &ErrorBannerView::dismissRequested);
  row->addWidget(icon_);
  row->addWidget(label_, 1);
  row->addWidget(dismiss_);

  opacity_ = new QGraphicsOpacityEffect(this);
  opacity_->setOpacity(0);
  setGraphicsEffect(opacity_);
  fade_ = new QPropertyAnimation(opacity_, "opacity", this);
  hide();
}

// A message that arrives while another is up replaces its text in place. An absent one leaves the
// old text in the label, so that it stays readable during the fade-out.
void ErrorBannerView::setMessage(const std::optional<QString>& message) {
  if (message) {
    message_ = *message;
    refreshText();
    show();
    raise();
    fade(fade_, this, 1.0, 180);
  } else if (isVisible()) {
    fade(fade_, this, 0.0, 180);
  }
}

// Starts from the full message_, not from the label's shortened text, so a wider banner brings cut
// words back. The floor of 50 matters because elideToLines does not shorten at width 0.
void ErrorBannerView::refreshText() {
  const int width = std::max(50, label_->width());
  label_->setText(elideToLines(message_, label_->font(), width, 2));
}

// The height follows from the text already in the label, so the message is set first. A parent
// 1000 wide gives a banner from x = 16 to x = 984.
void ErrorBannerView::placeIn(const QSize& parentSize) {
  // 6 points below the top edge, 16 from either side; as tall as its (at most two) lines.
  setGeometry(16, 6, std::max(0, parentSize.width() - 32), sizeHint().height());
}

void ErrorBannerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  refreshText();
}

void ErrorBannerView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The 1 pixel pen reaches half a pixel to either side of the path; the inset keeps the border
  // inside the widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(box, 8, 8);
  QColor fill = palette().color(QPalette::Window);
  fill.setAlphaF(0.94f);
  painter.fillPath(path, fill);
  QColor border = kOrange;
  border.setAlphaF(0.45f);
  painter.setPen(QPen(border, 1));
  painter.drawPath(path);
}

// ---- Toast ----------------------------------------------------------------------

ToastView::ToastView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("toast"));
  setAttribute(Qt::WA_TranslucentBackground);
  // Clicks pass through to the controls beneath, as the toast has nothing to press.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 9, 14, 9);
  row->setSpacing(8);
  icon_ = iconLabel(QStringLiteral("checkmark.circle.fill"), kGreen, this);
  label_ = new QLabel(this);
  label_->setTextFormat(Qt::PlainText);
  QFont font = calloutFont(this);
  font.setWeight(QFont::Medium);
  label_->setFont(font);
  label_->setObjectName(QStringLiteral("toastText"));
  row->addWidget(icon_);
  row->addWidget(label_);

  opacity_ = new QGraphicsOpacityEffect(this);
  opacity_->setOpacity(0);
  setGraphicsEffect(opacity_);
  fade_ = new QPropertyAnimation(opacity_, "opacity", this);
  slide_ = new QPropertyAnimation(this, "pos", this);
  slide_->setDuration(200);
  slide_->setEasingCurve(QEasingCurve::InOutQuad);
  hide();
}

void ToastView::setMessage(const std::optional<QString>& message) {
  const int below = parentWidget() ? parentWidget()->height() : 0;
  if (message) {
    message_ = *message;
    const int maxWidth = parentWidget() ? std::max(200, parentWidget()->width() - 80) : 600;
    // A parent 1000 wide gives 920 for the toast and 860 for the text. The 60 covers the margins,
    // icon and spacing, 14 + 16 + 8 + 14 = 52, with a little to spare.
    label_->setText(elideToLines(message_, label_->font(), maxWidth - 60, 2));
    adjustSize();
    // A toast that is hidden or on its way out slides in again; one at rest only changes its text.
    // The flag is cleared before placeIn, which picks the slide's end by it.
    const bool arriving = !isVisible() || leaving_;
    leaving_ = false;
    if (parentWidget())
      placeIn(parentWidget()->size());
    if (arriving) {
      slide_->stop();
      // In a parent 740 high, a toast 36 high rests at y = 740 - 18 - 36 = 686 and starts from
      // 740, just out of sight.
      slide_->setStartValue(QPoint(rest_.x(), std::max(rest_.y(), below)));
      slide_->setEndValue(rest_);
      move(slide_->startValue().toPoint());
      slide_->start();
    }
    show();
    raise();
    fade(fade_, this, 1.0, 200);
  } else if (isVisible() && !leaving_) {
    // Keeps a repeated absent message from restarting the exit. It stays set after the toast is
    // hidden, until the next message clears it.
    leaving_ = true;
    slide_->stop();
    // Starting from the present position lets an unfinished slide-in turn round without a jump.
    slide_->setStartValue(pos());
    slide_->setEndValue(QPoint(pos().x(), std::max(rest_.y(), below)));
    slide_->start();
    fade(fade_, this, 0.0, 200);
  }
}

// Centres the toast and stores the spot in rest_ for later slides: 300 wide in a parent of 1000
// gives x = 350.
void ToastView::placeIn(const QSize& parentSize) {
  const QSize size = sizeHint();
  const int width = std::min(size.width(), std::max(0, parentSize.width() - 32));
  rest_ = QPoint((parentSize.width() - width) / 2, parentSize.height() - 18 - size.height());
  resize(width, size.height());
  // A resize during a slide only moves where it ends.
  if (slide_->state() == QAbstractAnimation::Running)
    slide_->setEndValue(leaving_ ? QPoint(rest_.x(), parentSize.height()) : rest_);
  else if (!leaving_)
    move(rest_);
}

void ToastView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(box, box.height() / 2, box.height() / 2);
  QColor fill = palette().color(QPalette::Window);
  fill.setAlphaF(0.9f);
  painter.fillPath(path, fill);
  QColor border = palette().color(QPalette::WindowText);
  border.setAlphaF(0.14f);
  painter.setPen(QPen(border, 0.75));
  painter.drawPath(path);
}

} // namespace quillbrook
