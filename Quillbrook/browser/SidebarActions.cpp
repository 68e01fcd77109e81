#include "browser/SidebarActions.h"

#include "state/AppState.h"
#include "state/TraceQueries.h"

namespace quillbrook::SidebarActions {

void openHome(AppState& state) { state.setShowingHome(true); }

void chooseProvider(AppState& state, std::optional<ProviderKind> provider) {
  state.setSelectedProvider(provider);
  state.setSelectedSessionID(std::nullopt);
  state.setShowingHome(false);
  state.ensureValidSelection();
  state.computeByteDiffForSelection();
}

void showAllSessions(AppState& state) { state.setSelectedSessionID(std::nullopt); }

void tapSession(AppState& state, const SessionSummary& session) {
  const bool selected = !state.showingHome() && state.selectedSessionID() == session.id;
  if (selected) {
    state.setSelectedSessionID(std::nullopt);
    state.setShowingHome(true);
    return;
  }
  state.setSelectedSessionID(session.id);
  state.setShowingHome(false);
  const TraceList& listed = state.filteredTraces();
  TracePtr pick;
  for (const TracePtr& trace : listed) {
    if (isMiss(*trace)) {
      pick = trace;
      break;
    }
  }
  if (!pick && !listed.empty())
    pick = listed.front();
  if (pick)
    state.setSelectedTraceID(pick->id);
}

} // namespace quillbrook::SidebarActions
