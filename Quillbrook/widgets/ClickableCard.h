#pragma once

#include "widgets/CardFrame.h"

#include <functional>

namespace quillbrook {

// A card that acts as a plain button: the whole box takes the click. With an
// action it is also a Tab stop that Space or Return press.
class ClickableCard final : public CardFrame {
  Q_OBJECT
public:
  explicit ClickableCard(QWidget* parent = nullptr);
  void setOnClick(std::function<void()> onClick);

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  std::function<void()> onClick_;
  bool pressed_ = false;
};

} // namespace quillbrook
