#pragma once

#include "widgets/Ink.h"

#include <QWidget>

#include <optional>

namespace quillbrook {

// A container drawn as a rounded box: fill and inner border from inks at
// opacities, so the look follows the palette in light and dark.
class CardFrame : public QWidget {
  Q_OBJECT
public:
  explicit CardFrame(QWidget* parent = nullptr);

  // A negative radius is a capsule.
  void setLook(std::optional<Tint> fill, std::optional<Tint> border, qreal radius, qreal borderWidth = 0.75);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  std::optional<Tint> fill_;
  std::optional<Tint> border_;
  qreal radius_ = 10;
  qreal borderWidth_ = 0.75;
};

} // namespace quillbrook
