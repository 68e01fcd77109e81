/*
 * Builds the LAN warning card: a row with an icon and the warning text, then a row with the URL
 * and its copy button. It only lays the widgets out; the URL, the button's caption, its enabled
 * state and the click are supplied from outside through the two accessors.
 */
#include "LANAccessBox.h"

#include "widgets/ElidedLabel.h"
#include "widgets/ViewPalette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillbrook {

using namespace ViewPalette;

// The button starts without text or icon; ProxyConfigSheet::refresh() sets both, switching between
// Copy and Copied.
LANAccessBox::LANAccessBox(QWidget* parent)
    : PaintedCard(PaintedCard::tinted(color(NamedColor::orange), 8, 10, 8), parent),
      url_(new ElidedLabel(QString(), Qt::ElideMiddle)), copy_(new QPushButton) {
  setObjectName(QStringLiteral("lanBox"));
  auto* warning = new QHBoxLayout;
  warning->setSpacing(8);
  warning->addWidget(symbol(QStringLiteral("exclamationmark.triangle.fill"), color(NamedColor::orange), 13), 0,
                     Qt::AlignTop);
  warning->addWidget(
      label(QStringLiteral("Exposes proxy port on local Wi-Fi / LAN. Use only on trusted networks or for "
                           "Docker/VM testing."),
            TextStyle::caption, primary(), QFont::Normal, false, true),
      1);
  stack()->addLayout(warning);
  auto* urlRow = new QHBoxLayout;
  urlRow->setSpacing(8);
  url_->setObjectName(QStringLiteral("lanURL"));
  url_->setFont(ViewPalette::font(TextStyle::caption, QFont::Normal, true));
  url_->setCopyable(true);
  // The stretch of 1 gives the URL the width the button leaves over. Eliding in the middle keeps
  // the scheme at the start and the port at the end readable.
  urlRow->addWidget(url_, 1);
  copy_->setObjectName(QStringLiteral("copyLANButton"));
  copy_->setToolTip(QStringLiteral("Copy detected LAN endpoint URL to clipboard"));
  copy_->setFont(ViewPalette::font(TextStyle::caption, QFont::Medium));
  urlRow->addWidget(copy_);
  stack()->addLayout(urlRow);
}

} // namespace quillbrook
