#pragma once

#include "analysis/TraceRecord.h"

#include <QScrollArea>

#include <memory>
#include <optional>
#include <vector>

class QButtonGroup;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace quillbrook {

class AdaptiveGridLayout;
class InspectorJobs;
class ExportActions;
class CardFrame;
class ClickableCard;
class ElidedLabel;
class Spinner;

// The Prefix Diff tab: root-cause banner with metric pills, the fix card, the
// byte-level diff workspace and the canonical segment list of one trace. It
// draws the diff the state publishes for this trace and computes nothing.
class PrefixDiffInspectorView final : public QScrollArea {
  Q_OBJECT
public:
  PrefixDiffInspectorView(InspectorJobs& inspector, ExportActions& exports, std::shared_ptr<const TraceRecord> trace,
                          QWidget* parent = nullptr);

  // Another trace in the same view: the view state (expanded prefix) stays.
  void setTrace(std::shared_ptr<const TraceRecord> trace);
  const std::shared_ptr<const TraceRecord>& trace() const { return trace_; }
  bool showStablePrefix() const { return showStablePrefix_; }
  void toggleStablePrefix();
  void copyJSONPath();
  void copyFix();

protected:
  void changeEvent(QEvent* event) override;

private:
  void buildBanner(QVBoxLayout* column);
  void buildFixCard(QVBoxLayout* column);
  void buildWorkspace(QVBoxLayout* column);
  void buildSegmentsCard(QVBoxLayout* column);
  void scheduleRefresh();
  void refresh();
  void refreshBanner();
  void refreshWorkspace();
  void refreshSegments();

  InspectorJobs& inspector_;
  ExportActions& exports_;
  std::shared_ptr<const TraceRecord> trace_;
  bool showStablePrefix_ = false;
  bool animateStablePrefix_ = false; // the next build opens the preview with an animation
  bool refreshScheduled_ = false;

  CardFrame* banner_ = nullptr;
  QLabel* bannerIcon_ = nullptr;
  QLabel* bannerTitle_ = nullptr;
  QLabel* bannerSubtitle_ = nullptr;
  Spinner* bannerSpinner_ = nullptr;
  QWidget* pillHost_ = nullptr;
  AdaptiveGridLayout* pillGrid_ = nullptr;
  struct Pill {
    ClickableCard* card = nullptr;
    QLabel* label = nullptr;
    ElidedLabel* value = nullptr;
  };
  std::vector<Pill> pills_;

  CardFrame* fixCard_ = nullptr;
  QLabel* fixHeaderIcon_ = nullptr;
  QToolButton* copyFix_ = nullptr;
  QLabel* fixText_ = nullptr;

  CardFrame* workspace_ = nullptr;
  QLabel* workspaceIcon_ = nullptr;
  QToolButton* splitButton_ = nullptr;
  QToolButton* inlineButton_ = nullptr;
  QWidget* workspaceBody_ = nullptr;

  // What the workspace and the segment list were last built from: they are
  // rebuilt only when that changes (a long prompt has hundreds of segments).
  // Held, not just pointed at, so a freed address is never mistaken for the same value.
  struct Shown {
    std::shared_ptr<const void> diff;
    std::shared_ptr<const void> trace;
    int mode = -1;
    bool expanded = false;
    bool operator==(const Shown&) const = default;
  };
  std::optional<Shown> shownWorkspace_;
  std::optional<Shown> shownSegments_;

  CardFrame* segmentsCard_ = nullptr;
  QLabel* segmentsIcon_ = nullptr;
  QLabel* segmentCount_ = nullptr;
  QWidget* segmentRows_ = nullptr;
};

} // namespace quillbrook
