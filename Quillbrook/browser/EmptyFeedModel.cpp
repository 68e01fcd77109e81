/*
 * Picks what stands in for the trace list by testing the visible count before the total, so 5
 * visible gives the list, 0 of 12 gives noMatch and 0 of 0 gives noTraces with its message and
 * buttons.
 */
#include "browser/EmptyFeedModel.h"

#include "state/ShortcutText.h"

namespace quillbrook {

EmptyFeedModel EmptyFeedModel::make(int64_t visibleCount, int64_t allCount, uint16_t configuredPort,
                                    bool isProxyRunning, bool isProxyTransitioning, bool isWorking) {
  EmptyFeedModel m;
  if (visibleCount > 0)
    return m;
  if (allCount > 0) {
    m.kind = Kind::noMatch;
    m.title = QStringLiteral("No Traces Match Current Filters");
    return m;
  }
  m.kind = Kind::noTraces;
  m.title = QStringLiteral("Ready to Catch Prompt Cache Killers");
  // Names the loopback address whatever the LAN setting.
  m.message = QStringLiteral("Start the Rivi-ZEVE proxy on 127.0.0.1:") + QString::number(configuredPort) +
              QStringLiteral(" and paste an env command, or load the 18-turn multi-provider demo.");
  m.startTitle = QStringLiteral("Start Proxy (") + shortcutText(Qt::Key_R) + QStringLiteral(")");
  // Off while the proxy is changing state too, not only while it runs.
  m.startEnabled = !isProxyRunning && !isProxyTransitioning;
  m.demoEnabled = !isWorking;
  return m;
}

} // namespace quillbrook
