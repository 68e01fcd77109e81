#pragma once

#include <QString>
#include <QStringList>

namespace quillbrook {

// The system clipboard as the copy actions use it: clear, then set plain text.
// Tests replace it with RecordingPasteboard.
class Pasteboard {
public:
  virtual ~Pasteboard() = default;
  virtual void setPlainText(const QString& text) = 0;
};

class SystemPasteboard final : public Pasteboard {
public:
  void setPlainText(const QString& text) override;
};

class RecordingPasteboard final : public Pasteboard {
public:
  void setPlainText(const QString& text) override { texts.append(text); }
  QString last() const { return texts.isEmpty() ? QString() : texts.last(); }
  QStringList texts;
};

} // namespace quillbrook
