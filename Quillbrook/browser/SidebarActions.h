#pragma once

#include "analysis/ProviderKind.h"
#include "state/UIModelTypes.h"

#include <optional>

namespace quillbrook {

class AppState;

// What the sidebar's rows do, as operations on the state.
namespace SidebarActions {

void openHome(AppState& state);
// Absent provider: "All Providers".
void chooseProvider(AppState& state, std::optional<ProviderKind> provider);
void showAllSessions(AppState& state);
// A selected row clears the session filter and shows home; any other row
// filters to the session and selects its first miss (else its first trace).
void tapSession(AppState& state, const SessionSummary& session);

} // namespace SidebarActions
} // namespace quillbrook
