#pragma once

#include <QLabel>

namespace quillbrook {

// One line of plain text that shrinks its font, down to a minimum scale, to
// fit its width; past that it ends in an ellipsis and its tooltip shows the
// whole text.
class FittingLabel final : public QLabel {
  Q_OBJECT
public:
  explicit FittingLabel(qreal minimumScale, QWidget* parent = nullptr);

  // The font at full size; the label picks the size it draws at.
  void setBaseFont(const QFont& font);
  void setFittedText(const QString& text);

  // Whether the text is shown shortened.
  bool isElided() const;

protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  void fit();

  qreal minimumScale_;
  QFont base_;
};

} // namespace quillbrook
