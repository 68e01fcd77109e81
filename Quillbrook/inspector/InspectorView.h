#pragma once

#include "inspector/InspectorModel.h"

#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace quillbrook {

class TraceLibrary;
class BrowserSelection;
class InspectorJobs;
class ExportActions;
class CardFrame;
class InspectorTabButton;
class PrefixDiffInspectorView;

// The right-hand pane: the three inspector tabs with the selected trace's
// provider, and the selected tab's content. Switching to the replay tab while
// the inspector is shown runs the shadow replay once.
class InspectorView final : public QWidget {
  Q_OBJECT
public:
  explicit InspectorView(TraceLibrary& library, BrowserSelection& selection, InspectorJobs& inspector,
                         ExportActions& exports, QWidget* parent = nullptr);

  // The content now shown (a prefix diff view, replay view, usage view or placeholder).
  QWidget* content() const { return content_; }
  InspectorModel::Content contentKind() const { return contentKind_; }
  const std::vector<InspectorTabButton*>& tabButtons() const { return tabButtons_; }

protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QWidget* makeContent(const InspectorModel& model, const std::shared_ptr<const TraceRecord>& trace);
  QWidget* makePlaceholderView(const QString& title, const QString& subtitle);
  void onTabChanged();
  void refresh();
  void followTraces();
  void fitTabBar();

  TraceLibrary& library_;
  BrowserSelection& selection_;
  InspectorJobs& inspector_;
  ExportActions& exports_;
  QWidget* bar_ = nullptr;
  bool wantsCapsule_ = false;
  std::vector<InspectorTabButton*> tabButtons_;
  CardFrame* capsule_ = nullptr;
  QLabel* capsuleText_ = nullptr;
  QVBoxLayout* contentLayout_ = nullptr;
  QWidget* content_ = nullptr;
  InspectorModel::Content contentKind_ = InspectorModel::Content::placeholder;
  InspectorTab contentTab_ = InspectorTab::prefixDiff;
  std::shared_ptr<const TraceRecord> shownTrace_;
};

} // namespace quillbrook
