/*
 * Carries out sidebar clicks as ordered calls on the shared state, where choosing a provider or
 * session sets the filters first and settles the selected trace afterwards.
 */
#include "browser/SidebarActions.h"

#include "state/AppState.h"
#include "state/TraceQueries.h"

namespace quillbrook::SidebarActions {

void openHome(AppState& state) { state.setShowingHome(true); }

void chooseProvider(AppState& state, std::optional<ProviderKind> provider) {
  state.selection().setSelectedProvider(provider);
  state.selection().setSelectedSessionID(std::nullopt);
  state.setShowingHome(false);
  state.selection().ensureValidSelection();
  // Comes last, so that the diff is made for the selection that the check above leaves.
  state.inspector().computeByteDiffForSelection();
}

void showAllSessions(AppState& state) { state.selection().setSelectedSessionID(std::nullopt); }

void tapSession(AppState& state, const SessionSummary& session) {
  // While home is showing, the filtered session does not count as selected, so a tap on it opens
  // its traces instead of clearing the filter.
  const bool selected = !state.showingHome() && state.selection().selectedSessionID() == session.id;
  if (selected) {
    state.selection().setSelectedSessionID(std::nullopt);
    state.setShowingHome(true);
    return;
  }
  state.selection().setSelectedSessionID(session.id);
  state.setShowingHome(false);
  const TraceList& listed = state.selection().filteredTraces();
  TracePtr pick;
  for (const TracePtr& trace : listed) {
    if (isMiss(*trace)) {
      pick = trace;
      break;
    }
  }
  if (!pick && !listed.empty())
    pick = listed.front();
  // With an empty list there is nothing to pick, and the selected trace is not set here.
  if (pick)
    state.selection().setSelectedTraceID(pick->id);
}

} // namespace quillbrook::SidebarActions
