#pragma once

#include "replay/CIThresholdSteppers.h"

#include <QScrollArea>

#include <functional>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace quillbrook {

class TraceLibrary;
class InspectorJobs;
class ExportActions;
struct ShadowReplayReport;

// The inspector's "Shadow Replay" tab: the replay's options, its comparison of
// captured and simulated hit rate, the improved turns and the CI workflow.
// Every real change of an option starts exactly one run.
class ShadowReplayView : public QScrollArea {
  Q_OBJECT

public:
  explicit ShadowReplayView(TraceLibrary& library, InspectorJobs& inspector, ExportActions& exports,
                            QWidget* parent = nullptr);

  // What a run request calls; the default is InspectorJobs::runShadowReplay.
  void setReplayRunner(std::function<void()> runner) { runReplay_ = std::move(runner); }

private:
  QWidget* togglesPanel();
  QWidget* hitRateComparisonCard(const ShadowReplayReport& report);
  QWidget* hitRateBarRow(const QString& label, double pct, const QColor& color, const QString& costText,
                         const QString& pctText);
  QWidget* turnsImprovementCard(const ShadowReplayReport& report);
  QWidget* ciWorkflowYAMLCard();
  QWidget* emptyReplayNotice();
  QWidget* progressNotice();
  void rebuildBody();
  void followTraces();
  void refreshOptions();
  void refreshCICard();
  void copyYAML();
  void requestRun();

  TraceLibrary& library_;
  InspectorJobs& inspector_;
  ExportActions& exports_;
  std::function<void()> runReplay_;
  bool copiedYAML_ = false;
  QVBoxLayout* column_ = nullptr;
  QWidget* body_ = nullptr;
  bool shownHasTraces_ = false;
  QToolButton* allTracesSegment_ = nullptr;
  QToolButton* sessionSegment_ = nullptr;
  QToolButton* rerunButton_ = nullptr;
  QCheckBox* stripBox_ = nullptr;
  QCheckBox* sortBox_ = nullptr;
  QCheckBox* injectBox_ = nullptr;
  QPushButton* copyButton_ = nullptr;
  CIThresholdSteppers ciSteppers_;
  QLabel* workflowText_ = nullptr;
};

} // namespace quillbrook
