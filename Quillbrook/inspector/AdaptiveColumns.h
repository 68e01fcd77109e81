#pragma once

namespace quillbrook {

// How many equal columns of at least `minimumWidth` fit into `width` with
// `spacing` between them; at least one.
constexpr int adaptiveColumnCount(int width, int minimumWidth, int spacing) {
  if (minimumWidth + spacing <= 0)
    return 1;
  const int columns = (width + spacing) / (minimumWidth + spacing);
  return columns < 1 ? 1 : columns;
}

} // namespace quillbrook
