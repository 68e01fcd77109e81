#pragma once

#include "widgets/PaintedCard.h"

class QPushButton;

namespace quillbrook {

class ElidedLabel;

// The orange box shown while LAN access is on: what turning it on exposes,
// the LAN URL and a button to copy it. Its owner fills the URL and handles
// the copy.
class LANAccessBox : public PaintedCard {
  Q_OBJECT

public:
  explicit LANAccessBox(QWidget* parent = nullptr);

  ElidedLabel* urlLabel() const { return url_; }
  QPushButton* copyButton() const { return copy_; }

private:
  ElidedLabel* url_;
  QPushButton* copy_;
};

} // namespace quillbrook
