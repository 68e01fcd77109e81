/*
 * Turns the current filter values into the texts, icons and check marks of the filter bar, and
 * holds the action that clears the filters on the selection.
 */
#include "browser/FilterBarModel.h"

#include "state/BrowserSelection.h"
#include "state/ShortcutText.h"
#include "state/UIModelTypes.h"

namespace quillbrook {

FilterBarModel FilterBarModel::make(const QString& searchText, bool missesOnly, std::optional<RootCause> selectedCause,
                                    bool sortAscending) {
  FilterBarModel m;
  m.searchPlaceholder =
      QStringLiteral("Search model, session, JSONPath, diff\u2026 (") + shortcutText(Qt::Key_K) + QStringLiteral(")");
  m.showsClearSearch = !searchText.isEmpty();
  m.missesOnly = missesOnly;
  m.causeMenuIcon = selectedCause ? QStringLiteral("line.3.horizontal.decrease.circle.fill")
                                  : QStringLiteral("line.3.horizontal.decrease.circle");
  m.causeMenuTooltip = selectedCause ? QStringLiteral("Filtered: ") + compactBadgeLabel(*selectedCause)
                                     : QStringLiteral("Filter by Root Cause");
  // An absent selectedCause is unequal to every cause, so without a cause filter no entry is
  // checked.
  for (RootCause cause : RootCause::allCases())
    m.causeEntries.push_back({cause, compactBadgeLabel(cause), selectedCause == cause});
  m.sortColor = sortAscending ? Ink::accent : Ink::secondary;
  // Each tooltip names the order in force first and then what a click switches to.
  m.sortTooltip = sortAscending ? QStringLiteral("Sorted oldest \u2192 newest (click for newest first)")
                                : QStringLiteral("Sorted newest \u2192 oldest (click for turn order)");
  return m;
}

namespace WaterfallActions {

void resetFilters(BrowserSelection& selection) {
  // An empty text and empty optionals mean "no filter", the same values for which make() hides the
  // clear button and checks no cause.
  selection.setSearchText(QString());
  selection.setMissesOnly(false);
  selection.setSelectedRootCause(std::nullopt);
  selection.setSelectedProvider(std::nullopt);
  selection.setSelectedSessionID(std::nullopt);
}

} // namespace WaterfallActions
} // namespace quillbrook
