#pragma once

#include <QKeySequence>
#include <QString>

namespace quillbrook {

// A Command/Control shortcut in the platform's own notation ("⌘R" on macOS,
// "Ctrl+R" elsewhere), as the hints and tooltips name them.
inline QString shortcutText(Qt::Key key) {
  return QKeySequence(QKeyCombination(Qt::ControlModifier, key)).toString(QKeySequence::NativeText);
}

} // namespace quillbrook
