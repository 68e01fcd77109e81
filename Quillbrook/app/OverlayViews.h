#pragma once

// The error banner (top edge) and the toast (bottom edge) laid over the
// workbench. Both show plain text only, at most two lines.

#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QToolButton;

namespace quillbrook {

// Elides `text` to at most `lines` lines of `width` pixels in `font`.
QString elideToLines(const QString& text, const QFont& font, int width, int lines);

class ErrorBannerView final : public QWidget {
  Q_OBJECT
public:
  explicit ErrorBannerView(QWidget* parent = nullptr);
  // Absent hides the banner.
  void setMessage(const std::optional<QString>& message);
  QToolButton* dismissButton() const { return dismiss_; }
  // Lays the banner out over a parent of the given size.
  void placeIn(const QSize& parentSize);

signals:
  void dismissRequested();

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void refreshText();
  QString message_;
  QLabel* icon_ = nullptr;
  QLabel* label_ = nullptr;
  QToolButton* dismiss_ = nullptr;
  QGraphicsOpacityEffect* opacity_ = nullptr;
  QPropertyAnimation* fade_ = nullptr;
};

class ToastView final : public QWidget {
  Q_OBJECT
public:
  explicit ToastView(QWidget* parent = nullptr);
  void setMessage(const std::optional<QString>& message);
  void placeIn(const QSize& parentSize);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QString message_;
  QLabel* icon_ = nullptr;
  QLabel* label_ = nullptr;
  QGraphicsOpacityEffect* opacity_ = nullptr;
  QPropertyAnimation* fade_ = nullptr;
  // It slides up from below the bottom edge as it fades in, and back down as it fades out.
  QPropertyAnimation* slide_ = nullptr;
  QPoint rest_;
  bool leaving_ = false;
};

} // namespace quillbrook
