#pragma once

#include <QColor>
#include <QFrame>

class QVBoxLayout;

namespace quillbrook {

// A rounded rectangle with a fill and an inside border, holding a vertical
// stack of content with the given inset and spacing.
class PaintedCard : public QFrame {
  Q_OBJECT

public:
  struct Look {
    QColor fill;
    QColor border;
    double borderWidth = 0.75;
    double radius = 10;
    int inset = 12;
    int spacing = 10;
    bool capsule = false; // radius follows the height
  };

  explicit PaintedCard(Look look, QWidget* parent = nullptr);

  QVBoxLayout* stack() const { return stack_; }
  void setLook(const Look& look);
  const Look& look() const { return look_; }

  // The inspector card: control background, radius 10, primary at 8 %.
  static Look inspectorCard(int spacing = 10);
  // The home card: inset 16, radius 12, 1-point border in `border`.
  static Look homeCard(const QColor& border, int spacing = 12);
  // An inner box on the text background.
  static Look innerBox(double radius, int inset, int spacing = 2);
  // A light tint of `color` with a thin border of it.
  static Look tinted(const QColor& color, double radius = 8, int inset = 10, int spacing = 8);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  Look look_;
  QVBoxLayout* stack_;
};

} // namespace quillbrook
