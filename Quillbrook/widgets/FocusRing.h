#pragma once

#include <QPointer>
#include <QWidget>

namespace quillbrook {

// One ring per window, drawn over whichever of its widgets has the keyboard
// focus, so custom-painted controls and the trace list show focus too. It
// follows the widget as it moves or scrolls and is clipped where the widget
// is. Focus that the keyboard did not move (a click, a hidden pane handing
// it on) shows no ring, except in an item view, which the arrow keys drive. A widget with the "drawsOwnFocus" property
// set (a search box with its own accent border) gets no ring.
class FocusRing final : public QWidget {
  Q_OBJECT
public:
  explicit FocusRing(QWidget* window);

  // The widget the ring surrounds while it shows.
  QWidget* target() const { return isVisible() ? target_.data() : nullptr; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  void follow(QWidget* widget, bool shown);
  void place();
  void unwatch();

  QPointer<QWidget> target_;
  QList<QPointer<QWidget>> watched_;
};

} // namespace quillbrook
