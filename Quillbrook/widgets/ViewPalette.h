#pragma once

// Colours, text styles and plain-text labels of the setup, telemetry and
// feedback screens. Colours follow the application palette (light or dark).

#include "state/UIModelTypes.h"

#include <QColor>
#include <QFont>
#include <QString>

class QAbstractButton;
class QLabel;
class QWidget;

namespace quillbrook::ViewPalette {

enum class TextStyle { title2, title3, headline, subheadline, body, callout, caption, caption2 };

QColor color(NamedColor named);
QColor primary();
QColor secondary();
QColor tertiary();
QColor accent();
QColor controlBackground();
QColor textBackground();
QColor withAlpha(QColor c, double opacity);

QFont font(TextStyle style, QFont::Weight weight = QFont::Normal, bool monospaced = false);

// A label that never interprets its text as markup.
QLabel* label(const QString& text, TextStyle style, const QColor& color, QFont::Weight weight = QFont::Normal,
              bool monospaced = false, bool wrap = false, QWidget* parent = nullptr);
void setLabelColor(QLabel* label, const QColor& color);
// A label showing one symbol image at `size` points.
QLabel* symbol(const QString& name, const QColor& color, int size, QWidget* parent = nullptr);
void setSymbol(QLabel* label, const QString& name, const QColor& color, int size);
// Gives a button a symbol icon. A new icon lays the window out again, so an
// unchanged one is not set anew.
void setButtonSymbol(QAbstractButton* button, const QString& name, const QColor& color);
// Setting a style sheet re-polishes, relays out and repaints the widget even
// when the text is the same: this sets it only when it differs.
void setStyleSheetIfChanged(QWidget* widget, const QString& sheet);
// A tooltip that shows `text` as written, whatever characters it holds.
QString plainTooltip(const QString& text);
// A label with inline `code` spans shown in a monospaced face.
QLabel* markupLabel(const QString& fixedText, TextStyle style, const QColor& color, QWidget* parent = nullptr);

} // namespace quillbrook::ViewPalette
