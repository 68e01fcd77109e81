#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace quillbrook::SymbolIcons {

// Small vector drawings behind the platform symbol names the views use
// ("doc.on.doc", "checkmark.seal.fill", ...), tinted with any colour and
// sharp at every size. An unknown name draws a visible placeholder.

[[nodiscard]] bool hasSymbol(const QString& name);
[[nodiscard]] QStringList knownNames();

// Normal mode uses `color`; Disabled mode the same at reduced opacity.
[[nodiscard]] QIcon icon(const QString& name, const QColor& color);
[[nodiscard]] QPixmap pixmap(const QString& name, const QColor& color, int logicalSize, qreal devicePixelRatio = 1.0);
// Draws into `target` (square, centred) on an existing painter, as delegates do.
void paint(QPainter& painter, const QString& name, const QColor& color, const QRectF& target);

} // namespace quillbrook::SymbolIcons
