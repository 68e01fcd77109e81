/*
 * Builds the proxy configuration dialog, handing on the caller's state and parent.
 */
#include "views/ProxyConfigSheet.h"
#include "views/WorkbenchSlots.h"

namespace quillbrook {

QDialog* makeProxyConfigSheet(AppState& state, QWidget* parent) { return new ProxyConfigSheet(state, parent); }

} // namespace quillbrook
