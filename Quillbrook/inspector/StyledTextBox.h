#pragma once

#include "inspector/StyledRun.h"

#include <QTextEdit>

namespace quillbrook {

// Read-only, selectable diff text built from plain-text runs with formats
// (never markup). Its height follows the wrapped text, so it sits in a
// scrolling column without scrolling itself.
class StyledTextBox final : public QTextEdit {
  Q_OBJECT
public:
  explicit StyledTextBox(QWidget* parent = nullptr);

  // Monospaced at `pointSize`.
  void setRuns(const StyledText& runs, qreal pointSize = 11.5);
  QString plainText() const { return toPlainText(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void fitHeight();
};

} // namespace quillbrook
