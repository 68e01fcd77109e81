#pragma once

#include "analysis/RootCause.h"
#include "widgets/Ink.h"

#include <QString>

#include <optional>
#include <vector>

namespace quillbrook {

class BrowserSelection;

// The filter bar between the telemetry strip and the trace list.
struct FilterBarModel {
  struct CauseEntry {
    RootCause cause = RootCause::cacheHit;
    QString title;
    bool checked = false;
    friend bool operator==(const CauseEntry&, const CauseEntry&) = default;
  };

  QString searchPlaceholder;
  bool showsClearSearch = false;
  bool missesOnly = false;
  QString causeMenuIcon;
  QString causeMenuTooltip;
  std::vector<CauseEntry> causeEntries; // after "All Root Causes" and a separator
  Ink sortColor = Ink::secondary;
  QString sortTooltip;

  static FilterBarModel make(const QString& searchText, bool missesOnly, std::optional<RootCause> selectedCause,
                             bool sortAscending);
};

namespace WaterfallActions {
// "Reset Filters": search, misses only, cause, provider and session, in that
// order; the selection, the sort order and the home flag stay.
void resetFilters(BrowserSelection& selection);
} // namespace WaterfallActions

} // namespace quillbrook
