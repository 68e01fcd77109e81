#pragma once

#include "analysis/TraceRecord.h"
#include "state/UIModelTypes.h"

#include <QString>

#include <optional>
#include <vector>

namespace quillbrook {

// The inspector's tab bar and which content fills the pane.
struct InspectorModel {
  struct TabButton {
    InspectorTab tab = InspectorTab::prefixDiff;
    QString title;
    QString icon;
    QString hint;
    QString tooltip; // "Switch to " + title + " (" + hint + ")"
    bool selected = false;
    friend bool operator==(const TabButton&, const TabButton&) = default;
  };
  enum class Content { prefixDiff, shadowReplay, usageAndExport, placeholder };

  std::vector<TabButton> tabs;
  std::optional<QString> providerCapsule; // the selected trace's provider
  Content content = Content::placeholder;
  QString placeholderTitle;
  QString placeholderSubtitle;

  static InspectorModel make(InspectorTab selectedTab, const TraceRecord* selectedTrace);
};

} // namespace quillbrook
