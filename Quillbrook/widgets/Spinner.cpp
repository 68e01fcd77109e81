/*
 * Draws a faint full circle with a solid arc over it, which a timer turns; the show and hide
 * events start and stop that timer.
 */
#include "widgets/Spinner.h"

#include "widgets/ViewPalette.h"

#include <QPainter>
#include <QTimer>

namespace quillbrook {

Spinner::Spinner(int diameter, QWidget* parent) : QWidget(parent), diameter_(diameter), timer_(new QTimer(this)) {
  setFixedSize(diameter, diameter);
  timer_->setInterval(50);
  connect(timer_, &QTimer::timeout, this, [this] {
    // Steps of 30 degrees every 50 ms make a full turn in 12 ticks, about 600 ms.
    angle_ = (angle_ + 30) % 360;
    update();
  });
}

QSize Spinner::sizeHint() const { return {diameter_, diameter_}; }

void Spinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A diameter of 16 gives a pen of 2; at 8 the result of 1 is raised to 1.5.
  const qreal pen = std::max(1.5, diameter_ / 8.0);
  const QRectF r = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
  painter.setPen(QPen(ViewPalette::withAlpha(ViewPalette::secondary(), 0.35), pen));
  painter.drawEllipse(r);
  painter.setPen(QPen(ViewPalette::secondary(), pen, Qt::SolidLine, Qt::RoundCap));
  // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negated start turns
  // the 100-degree arc clockwise.
  painter.drawArc(r, -angle_ * 16, 100 * 16);
}

void Spinner::showEvent(QShowEvent*) { timer_->start(); }

void Spinner::hideEvent(QHideEvent*) { timer_->stop(); }

} // namespace quillbrook
