/*
 * Derives colours and fonts from the application's palette and font, and builds labels and icons
 * with them. Each colour is worked out at the time of the call, so widgets coloured earlier need
 * their setter called again after a palette change. The symbol and style sheet setters compare
 * with what the widget already carries and skip equal values, which makes repeated refreshes
 * cheap.
 */
#include "ViewPalette.h"

#include "platform/SymbolIcons.h"
#include "widgets/InlineMarkup.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QPalette>
#include <QTextDocument>

namespace quillbrook::ViewPalette {
namespace {

// Lightness runs from 0 to 255, so a window background in the lower half counts as dark.
bool isDark() { return QApplication::palette().color(QPalette::Window).lightness() < 128; }

QColor pick(const char* light, const char* dark) { return QColor(isDark() ? dark : light); }

} // namespace

QColor color(NamedColor named) {
  switch (named) {
  case NamedColor::green:
    return pick("#28a745", "#30d158");
  case NamedColor::red:
    return pick("#e0352b", "#ff453a");
  case NamedColor::orange:
    return pick("#e07b00", "#ff9f0a");
  case NamedColor::blue:
    return pick("#0a6cff", "#0a84ff");
  case NamedColor::purple:
    return pick("#9b45c9", "#bf5af2");
  case NamedColor::accent:
    return accent();
  case NamedColor::secondary:
    break;
  }
  // Reached for secondary and for a value that no case names, so a colour comes back either way.
  return secondary();
}

QColor primary() { return QApplication::palette().color(QPalette::WindowText); }
QColor secondary() { return withAlpha(primary(), 0.55); }
QColor tertiary() { return withAlpha(primary(), 0.35); }
QColor accent() { return QApplication::palette().color(QPalette::Highlight); }
QColor controlBackground() { return QApplication::palette().color(QPalette::Button); }
QColor textBackground() { return QApplication::palette().color(QPalette::Base); }

QColor withAlpha(QColor c, double opacity) {
  // The opacity scales the alpha already there instead of replacing it: 0.4 applied to
  // secondary(), at 0.55 of an opaque text colour, gives 0.22.
  c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
  return c;
}

QFont font(TextStyle style, QFont::Weight weight, bool monospaced) {
  QFont f = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
  // pointSizeF() is -1 for a font sized in pixels, so 10 stands in. The base comes from the
  // application font even for monospaced text, which keeps both faces at the same point size.
  const double base = QApplication::font().pointSizeF() > 0 ? QApplication::font().pointSizeF() : 10.0;
  double size = base;
  switch (style) {
  case TextStyle::title2:
    size = base + 5;
    break;
  case TextStyle::title3:
    size = base + 3;
    break;
  case TextStyle::headline:
    size = base + 1;
    // A headline is at least DemiBold; a heavier weight from the caller is kept.
    if (weight < QFont::DemiBold)
      weight = QFont::DemiBold;
    break;
  case TextStyle::subheadline:
    size = base;
    break;
  case TextStyle::body:
    size = base + 0.5;
    break;
  case TextStyle::callout:
    size = base;
    break;
  case TextStyle::caption:
    size = base - 1;
    break;
  case TextStyle::caption2:
    size = base - 1.5;
    break;
  }
  f.setPointSizeF(size);
  f.setWeight(weight);
  return f;
}

void setLabelColor(QLabel* l, const QColor& c) {
  QPalette p = l->palette();
  // QLabel draws in the WindowText role by default; Text gets the same colour so that both roles
  // agree.
  p.setColor(QPalette::WindowText, c);
  p.setColor(QPalette::Text, c);
  l->setPalette(p);
}

QLabel* label(const QString& text, TextStyle style, const QColor& c, QFont::Weight weight, bool monospaced, bool wrap,
              QWidget* parent) {
  auto* l = new QLabel(parent);
  // The default format guesses from the content, and text that looks like HTML would be rendered
  // as markup.
  l->setTextFormat(Qt::PlainText);
  l->setText(text);
  l->setFont(font(style, weight, monospaced));
  l->setWordWrap(wrap);
  setLabelColor(l, c);
  return l;
}

void setSymbol(QLabel* l, const QString& name, const QColor& c, int size) {
  // A new pixmap repaints the label and asks for a layout: the same one is left alone.
  const qreal ratio = l->devicePixelRatioF();
  // The key holds everything the pixmap depends on, including the pixel ratio, so a call after a
  // move to a screen with another scale draws it afresh.
  const QString key = name + QLatin1Char(' ') + c.name(QColor::HexArgb) + QLatin1Char(' ') + QString::number(size) +
                      QLatin1Char(' ') + QString::number(ratio);
  if (l->property("symbolPixmap").toString() == key)
    return;
  // The property stands for the pixmap now shown. Code that sets another pixmap directly must
  // change it too, or a later call with the old arguments would be skipped.
  l->setProperty("symbolPixmap", key);
  l->setPixmap(SymbolIcons::pixmap(name, c, size, ratio));
  l->setFixedSize(size, size);
}

void setButtonSymbol(QAbstractButton* button, const QString& name, const QColor& c) {
  // Size and pixel ratio are left out because the icon is requested without them.
  const QString key = name + QLatin1Char(' ') + c.name(QColor::HexArgb);
  if (button->property("symbolIcon").toString() == key)
    return;
  button->setProperty("symbolIcon", key);
  button->setIcon(SymbolIcons::icon(name, c));
}

void setStyleSheetIfChanged(QWidget* widget, const QString& sheet) {
  if (widget->styleSheet() != sheet)
    widget->setStyleSheet(sheet);
}

QLabel* symbol(const QString& name, const QColor& c, int size, QWidget* parent) {
  auto* l = new QLabel(parent);
  // The object name keeps the symbol given at creation; a later setSymbol does not update it.
  l->setObjectName(QStringLiteral("symbol:") + name);
  setSymbol(l, name, c, size);
  return l;
}

QString plainTooltip(const QString& text) {
  // Tooltips guess rich text from the content; wrapping the escaped text makes the guess certain.
  return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap);
}

QLabel* markupLabel(const QString& fixedText, TextStyle style, const QColor& c, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::RichText);
  // Rich text is acceptable here because toRichText escapes the input and adds just the code tags.
  l->setText(InlineMarkup::toRichText(fixedText));
  l->setFont(font(style));
  l->setWordWrap(true);
  // Without text interaction the label offers no selection and leaves mouse clicks to its parent.
  l->setTextInteractionFlags(Qt::NoTextInteraction);
  setLabelColor(l, c);
  return l;
}

} // namespace quillbrook::ViewPalette
