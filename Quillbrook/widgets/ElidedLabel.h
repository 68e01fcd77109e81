#pragma once

#include <QWidget>

namespace quillbrook {

// One line of plain text, elided (middle or end) when it does not fit. The
// full text stays in the tooltip and is what "Copy" puts on the clipboard.
class ElidedLabel : public QWidget {
  Q_OBJECT

public:
  ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent = nullptr);

  void setText(const QString& text);
  const QString& text() const { return text_; }
  void setTextColor(const QColor& color);
  void setCopyable(bool copyable);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  QString text_;
  Qt::TextElideMode mode_;
  QColor color_;
  bool copyable_ = false;
};

} // namespace quillbrook
