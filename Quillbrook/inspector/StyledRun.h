#pragma once

#include "widgets/Ink.h"

#include <QString>

#include <optional>
#include <vector>

namespace quillbrook {

// One run of plain diff text with its format; the diff boxes are built from
// these runs, never from markup.
struct StyledRun {
  QString text;
  bool bold = false;
  std::optional<Tint> background;
  std::optional<Tint> foreground; // absent: the default text colour
  friend bool operator==(const StyledRun&, const StyledRun&) = default;
};

using StyledText = std::vector<StyledRun>;

} // namespace quillbrook
