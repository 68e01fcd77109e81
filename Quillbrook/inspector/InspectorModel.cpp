/*
 * Works out the tab bar and the kind of content from the selected tab and trace alone. Every known
 * tab gets a button whether or not a trace is selected, while the provider is filled in only with
 * one. The replay tab needs no trace; the other two fall back to a placeholder with their own
 * wording.
 */
#include "inspector/InspectorModel.h"

namespace quillbrook {

InspectorModel InspectorModel::make(InspectorTab selectedTab, const TraceRecord* selectedTrace) {
  InspectorModel m;
  for (InspectorTab tab : allInspectorTabs()) {
    TabButton b;
    b.tab = tab;
    b.title = title(tab);
    b.icon = systemImage(tab);
    b.hint = shortcutHint(tab);
    b.tooltip = QStringLiteral("Switch to ") + b.title + QStringLiteral(" (") + b.hint + QStringLiteral(")");
    b.selected = tab == selectedTab;
    m.tabs.push_back(std::move(b));
  }
  if (selectedTrace) {
    // A string_view need not end in a null character, so its length is passed along.
    const std::string_view name = selectedTrace->provider.displayName();
    m.providerCapsule = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  }
  // Content starts as placeholder, so the branches without a trace set only the texts. A tab with
  // no case here would show an empty placeholder.
  switch (selectedTab) {
  case InspectorTab::prefixDiff:
    if (selectedTrace) {
      m.content = Content::prefixDiff;
    } else {
      m.placeholderTitle = QStringLiteral("Select a Trace to Inspect Byte Diff");
      m.placeholderSubtitle = QStringLiteral("Pick any turn from the timeline (\u2191/\u2193) to pinpoint exact byte "
                                             "offsets, JSONPath mutations, and remediation code.");
    }
    break;
  case InspectorTab::shadowReplay:
    m.content = Content::shadowReplay;
    break;
  case InspectorTab::usageAndExport:
    if (selectedTrace) {
      m.content = Content::usageAndExport;
    } else {
      m.placeholderTitle = QStringLiteral("Select a Trace for Token & Cost Telemetry");
      m.placeholderSubtitle = QStringLiteral("Pick a trace to inspect uncached/cache_write/cache_read/output splits, "
                                             "latency breakdown, and redacted export.");
    }
    break;
  }
  return m;
}

} // namespace quillbrook
