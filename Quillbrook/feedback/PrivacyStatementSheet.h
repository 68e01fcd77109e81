#pragma once

#include <QDialog>

namespace quillbrook {

// Two sentences on how the application treats traffic and data; needs
// nothing from its presenter. Fixed at 460 × 300; "Close" and Escape dismiss it.
class PrivacyStatementSheet : public QDialog {
  Q_OBJECT

public:
  explicit PrivacyStatementSheet(QWidget* parent = nullptr);

  static QString title();
  static QString firstStatement();
  static QString secondStatement();
};

} // namespace quillbrook
