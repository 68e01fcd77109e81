/*
 * Paints a small dot and, while running, a translucent ring whose size and opacity both come from
 * phase_. An endless animation started by the first show event swings phase_ between 0 and 1.
 * Whether it starts depends on the running state at that moment, so setRunning(true) must come
 * before the first show for the ring to pulse.
 */
#include "widgets/StatusDot.h"

#include "widgets/BrowserStyle.h"

#include <QPainter>
#include <QSequentialAnimationGroup>
#include <QVariantAnimation>

namespace quillbrook {

StatusDot::StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(18, 18); }

void StatusDot::setRunning(bool running) {
  if (running_ == running)
    return;
  running_ = running;
  update();
}

void StatusDot::showEvent(QShowEvent*) {
  if (pulseActive_)
    return;
  // Set before the running check, so a first show while idle also uses up the one chance to start
  // the pulse.
  pulseActive_ = true;
  if (!running_)
    return; // a ring inserted later rests at the outer state
  phase_ = 0;
  auto* group = new QSequentialAnimationGroup(this);
  // One step out and one back, 1300 ms each, make a loop of 2.6 seconds that ends where it began,
  // without a jump.
  for (const auto& [from, to] : {std::pair{0.0, 1.0}, std::pair{1.0, 0.0}}) {
    auto* step = new QVariantAnimation(group);
    step->setStartValue(from);
    step->setEndValue(to);
    step->setDuration(1300);
    step->setEasingCurve(QEasingCurve::InOutQuad);
    connect(step, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      phase_ = v.toReal();
      update();
    });
    group->addAnimation(step);
  }
  group->setLoopCount(-1);
  group->start();
}

void StatusDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF centre(width() / 2.0, height() / 2.0);
  if (running_) {
    // The ring fades as it grows: halfway, at phase 0.5, the scale is 1.1 and the opacity factor
    // 0.45.
    const qreal scale = 0.85 + 0.5 * phase_;
    const qreal opacity = 0.75 - 0.6 * phase_;
    QColor ring = BrowserStyle::color(Tint{Ink::green, 0.35});
    ring.setAlphaF(static_cast<float>(ring.alphaF() * opacity));
    p.setPen(Qt::NoPen);
    p.setBrush(ring);
    p.drawEllipse(centre, 9 * scale, 9 * scale);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(running_ ? BrowserStyle::color(Ink::green) : BrowserStyle::color(Tint{Ink::secondary, 0.45}));
  p.drawEllipse(centre, 4.5, 4.5);
}

} // namespace quillbrook
