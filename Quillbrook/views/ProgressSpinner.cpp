/*
 * Draws a three-quarter arc that a timer turns, with the show and hide events starting and
 * stopping that timer so a hidden spinner causes no wakeups.
 */
#include "ProgressSpinner.h"

#include "views/ViewPalette.h"

#include <QPainter>
#include <QTimer>

namespace quillbrook {

ProgressSpinner::ProgressSpinner(int size, QWidget* parent) : QWidget(parent), size_(size), timer_(new QTimer(this)) {
  setFixedSize(size, size);
  // A turn takes 360 / 30 = 12 ticks of 80 ms, just under a second.
  timer_->setInterval(80);
  connect(timer_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + 30) % 360;
    update();
  });
}

void ProgressSpinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double w = std::max(1.5, size_ / 8.0);
  p.setPen(QPen(ViewPalette::secondary(), w, Qt::SolidLine, Qt::RoundCap));
  // The stroke is centred on the arc, so the inset keeps its outer half inside the widget.
  const QRectF r = QRectF(rect()).adjusted(w, w, -w, -w);
  // drawArc counts in sixteenths of a degree, counter-clockwise, so the negated angle turns the
  // arc clockwise.
  p.drawArc(r, -angle_ * 16, 270 * 16);
}

void ProgressSpinner::showEvent(QShowEvent*) { timer_->start(); }
void ProgressSpinner::hideEvent(QHideEvent*) { timer_->stop(); }

} // namespace quillbrook
