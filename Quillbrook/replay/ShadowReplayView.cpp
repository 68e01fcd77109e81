/*
 * Shows the shadow replay tab: a fixed panel of options above a body that is replaced as a whole.
 * A click on an option writes to InspectorJobs, whose change signal then refreshes the panel and
 * asks for a run. The body is rebuilt when the report changes or the trace list turns empty or
 * non-empty, and ReplayViewModel decides which of its three forms appears. The threshold card is
 * different: refreshCICard() updates it in place and does nothing while the card is absent.
 */
#include "ShadowReplayView.h"

#include "platform/SymbolIcons.h"
#include "replay/CIThresholds.h"
#include "replay/HitRateBar.h"
#include "replay/ReplayViewModel.h"
#include "state/ExportActions.h"
#include "state/InspectorJobs.h"
#include "state/TraceLibrary.h"
#include "store/ShadowReplayReport.h"
#include "widgets/AdaptiveGridLayout.h"
#include "widgets/ElidedLabel.h"
#include "widgets/PaintedCard.h"
#include "widgets/Spinner.h"
#include "widgets/ViewPalette.h"
#include "widgets/WrappingRowLayout.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillbrook {

using namespace ViewPalette;

namespace {

// Returns a layout without a parent; the caller hands it to a header, which places it in a widget.
QHBoxLayout* titleRow(const QString& symbolName, const QString& title, const QColor& tint) {
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  row->addWidget(symbol(symbolName, tint, 14));
  row->addWidget(label(title, TextStyle::subheadline, tint, QFont::DemiBold));
  return row;
}

} // namespace

// Keeps references to the library, inspector and exports, which must outlive the view. The panel
// and the first body are built before any signal is connected, so the handlers find their widgets
// in place.
ShadowReplayView::ShadowReplayView(TraceLibrary& library, InspectorJobs& inspector, ExportActions& exports,
                                   QWidget* parent)
    : QScrollArea(parent), library_(library), inspector_(inspector), exports_(exports),
      runReplay_([&inspector] { inspector.runShadowReplay(); }) {
  setObjectName(QStringLiteral("ShadowReplayView"));
  // The content takes the width of the viewport, which lets the wrapping and adaptive layouts
  // below react to a narrow pane.
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  column_ = new QVBoxLayout(content);
  column_->setContentsMargins(14, 14, 14, 14);
  column_->setSpacing(14);
  // The panel stays at index 0 and the stretch at the end; rebuildBody() puts the body between
  // them.
  column_->addWidget(togglesPanel());
  column_->addStretch(1);
  setWidget(content);
  // Reads the current state directly, so a report that already exists appears without waiting for
  // a signal.
  rebuildBody();

  // Runs follow the state's change signals only: they fire once per real
  // change, so re-selecting the chosen segment starts nothing.
  for (auto signal :
       {&InspectorJobs::stripDynamicTimestampsChanged, &InspectorJobs::sortToolsDeterministicallyChanged,
        &InspectorJobs::injectMissingBreakpointsChanged, &InspectorJobs::replayScopeCurrentSessionOnlyChanged})
    connect(&inspector_, signal, this, [this] {
      refreshOptions();
      requestRun();
    });
  // The start or end of a run changes only the panel, where the rerun button is switched off or
  // on. The result arrives through the separate report signal.
  connect(&inspector_, &InspectorJobs::isSimulatingReplayChanged, this, [this] { refreshOptions(); });
  // Builds new cards for each report; no widget of the old results is reused.
  connect(&inspector_, &InspectorJobs::replayReportChanged, this, [this] { rebuildBody(); });
  connect(&library_, &TraceLibrary::allTracesChanged, this, &ShadowReplayView::followTraces);
  for (auto signal : {&InspectorJobs::ciMinHitRateChanged, &InspectorJobs::ciMaxWastedUSDChanged})
    connect(&inspector_, signal, this, [this] { refreshCICard(); });
}

// Both the option signals and the rerun button come through here. An empty runReplay_ makes it do
// nothing, where calling an empty std::function would throw.
void ShadowReplayView::requestRun() {
  if (runReplay_)
    runReplay_();
}

// Builds the option panel once. Its controls write to the inspector and are set back from it by
// refreshOptions(), so the inspector remains the one source of their state.
QWidget* ShadowReplayView::togglesPanel() {
  auto* card = new PaintedCard(PaintedCard::inspectorCard(10));
  card->setObjectName(QStringLiteral("togglesPanel"));
  auto* header = new WrappingRowLayout(6);
  header->setLead(titleRow(QStringLiteral("wand.and.stars"), QStringLiteral("Shadow Replay Optimizations"), accent()));

  auto* scope = new QWidget;
  scope->setObjectName(QStringLiteral("scopeControl"));
  scope->setFixedWidth(210);
  scope->setToolTip(QStringLiteral("Simulate across all captured traces or only the currently selected session"));
  auto* scopeRow = new QHBoxLayout(scope);
  scopeRow->setContentsMargins(0, 0, 0, 0);
  scopeRow->setSpacing(0);
  auto* group = new QButtonGroup(scope);
  // Choosing one segment unchecks the other, so the scope has exactly one choice once
  // refreshOptions() has run.
  group->setExclusive(true);
  allTracesSegment_ = new QToolButton;
  allTracesSegment_->setObjectName(QStringLiteral("allTracesSegment"));
  allTracesSegment_->setText(QStringLiteral("All Traces"));
  sessionSegment_ = new QToolButton;
  sessionSegment_->setObjectName(QStringLiteral("currentSessionSegment"));
  sessionSegment_->setText(QStringLiteral("Current Session"));
  for (QToolButton* b : {allTracesSegment_, sessionSegment_}) {
    b->setCheckable(true);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    scopeRow->addWidget(b);
  }
  group->addButton(allTracesSegment_, 0);
  group->addButton(sessionSegment_, 1);
  // idClicked comes from clicks and not from setChecked(), so refreshOptions() can set the
  // segments without writing the scope back. Id 1 is the session segment.
  connect(group, &QButtonGroup::idClicked, this,
          [this](int id) { inspector_.setReplayScopeCurrentSessionOnly(id == 1); });
  header->addTrailing(scope);

  rerunButton_ = new QToolButton;
  rerunButton_->setObjectName(QStringLiteral("rerunButton"));
  rerunButton_->setAutoRaise(true);
  rerunButton_->setIcon(SymbolIcons::icon(QStringLiteral("arrow.clockwise"), primary()));
  rerunButton_->setToolTip(QStringLiteral("Re-run offline Shadow Replay simulation"));
  // Asks for a run directly, since no option has changed and no change signal would come.
  connect(rerunButton_, &QToolButton::clicked, this, [this] { requestRun(); });
  header->addTrailing(rerunButton_);
  card->stack()->addLayout(header);

  auto* boxes = new QVBoxLayout;
  boxes->setSpacing(7);
  // "&&" shows one ampersand instead of making a mnemonic.
  stripBox_ = new QCheckBox(QStringLiteral("Strip Dynamic Timestamps && Session Nonces"));
  stripBox_->setObjectName(QStringLiteral("stripTimestampsBox"));
  sortBox_ = new QCheckBox(QStringLiteral("Canonicalize Tool Array Order (Sort by Name)"));
  sortBox_->setObjectName(QStringLiteral("sortToolsBox"));
  injectBox_ = new QCheckBox(QStringLiteral("Auto-Insert cache_control Breakpoints (>1,024 tok)"));
  injectBox_->setObjectName(QStringLiteral("injectBreakpointsBox"));
  for (QCheckBox* b : {stripBox_, sortBox_, injectBox_}) {
    b->setFont(ViewPalette::font(TextStyle::callout));
    boxes->addWidget(b);
  }
  // The handler only stores the option. The run follows from the inspector's change signal, so a
  // change made elsewhere has the same effect as a click here.
  connect(stripBox_, &QCheckBox::toggled, this, [this](bool v) { inspector_.setStripDynamicTimestamps(v); });
  connect(sortBox_, &QCheckBox::toggled, this, [this](bool v) { inspector_.setSortToolsDeterministically(v); });
  connect(injectBox_, &QCheckBox::toggled, this, [this](bool v) { inspector_.setInjectMissingBreakpoints(v); });
  card->stack()->addLayout(boxes);
  // Needs all the controls created above, so it comes last. Until then the boxes do not reflect
  // the inspector.
  refreshOptions();
  return card;
}

// Copies the inspector's options into the panel. It is safe to call from the inspector's own
// signals because it writes nothing back.
void ShadowReplayView::refreshOptions() {
  // Without the blockers setChecked() would emit toggled and call the setters again from inside a
  // refresh.
  const QSignalBlocker a(stripBox_), b(sortBox_), c(injectBox_);
  stripBox_->setChecked(inspector_.stripDynamicTimestamps());
  sortBox_->setChecked(inspector_.sortToolsDeterministically());
  injectBox_->setChecked(inspector_.injectMissingBreakpoints());
  // An exclusive group ignores unchecking its checked button, so on a change to the session scope
  // this line may do nothing; checking the session segment below then clears this one.
  allTracesSegment_->setChecked(!inspector_.replayScopeCurrentSessionOnly());
  sessionSegment_->setChecked(inspector_.replayScopeCurrentSessionOnly());
  rerunButton_->setEnabled(!inspector_.isSimulatingReplay());
}

// The body reads the list only for whether it is empty; the report has its own signal.
void ShadowReplayView::followTraces() {
  // Equal values mean the body is out of date. If it was built with traces (true) and the list is
  // now empty (true), it is rebuilt; if traces were shown and more arrive, false differs from true
  // and nothing happens.
  if (library_.allTraces().empty() == shownHasTraces_)
    rebuildBody();
}

// Discards the old body and builds the one that fits the current traces and report. The option
// panel is untouched, so its controls keep their state and focus.
void ShadowReplayView::rebuildBody() {
  // Remembered for followTraces(), which compares it with the list on each change.
  shownHasTraces_ = !library_.allTraces().empty();
  if (body_) {
    // Out of the tree at once, freed on the next turn.
    column_->removeWidget(body_);
    body_->setParent(nullptr);
    // Deferred because the rebuild may have been started by a button inside this body: the demo
    // button loads traces, and the list's signal can lead here while its click is still being
    // handled.
    body_->deleteLater();
    body_ = nullptr;
    // The card's widgets go with the old body. The null copyButton_ also tells refreshCICard() to
    // keep away from the pointers in ciSteppers_, which are not reset here.
    copyButton_ = nullptr;
    workflowText_ = nullptr;
  }
  body_ = new QWidget;
  auto* stack = new QVBoxLayout(body_);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(14);
  const auto& report = inspector_.replayReport();
  // The order of the tests lies in ReplayViewModel::body(): an empty list shows the notice even if
  // an older report is still held.
  switch (ReplayViewModel::body(shownHasTraces_, report != nullptr)) {
  case ReplayViewModel::Body::emptyNotice:
    body_->setObjectName(QStringLiteral("emptyReplayBody"));
    stack->addWidget(emptyReplayNotice());
    break;
  case ReplayViewModel::Body::progress:
    body_->setObjectName(QStringLiteral("progressReplayBody"));
    stack->addWidget(progressNotice());
    break;
  case ReplayViewModel::Body::results:
    body_->setObjectName(QStringLiteral("resultsReplayBody"));
    // Results are chosen only when the report is non-null, so it can be dereferenced here.
    stack->addWidget(hitRateComparisonCard(*report));
    stack->addWidget(turnsImprovementCard(*report));
    stack->addWidget(ciWorkflowYAMLCard());
    break;
  }
  // Index 1 is the place after the option panel and before the stretch, which the removal above
  // has left free.
  column_->insertWidget(1, body_);
}

// Appears whenever there are traces but no report. It depends on the missing report, not on
// isSimulatingReplay().
QWidget* ShadowReplayView::progressNotice() {
  auto* w = new QWidget;
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 24, 0, 24);
  row->addStretch(1);
  row->addWidget(new Spinner(16));
  row->addWidget(label(QStringLiteral("Simulating deterministic prefix fixes\u2026"), TextStyle::callout, secondary()));
  row->addStretch(1);
  return w;
}

// Shown when the trace list is empty, with the demo as a way to fill it.
QWidget* ShadowReplayView::emptyReplayNotice() {
  auto* w = new QWidget;
  w->setObjectName(QStringLiteral("emptyReplayNotice"));
  auto* stack = new QVBoxLayout(w);
  stack->setContentsMargins(24, 24, 24, 24);
  stack->setSpacing(10);
  stack->setAlignment(Qt::AlignHCenter);
  QLabel* title = label(QStringLiteral("No Traces Captured Yet"), TextStyle::headline, primary());
  title->setAlignment(Qt::AlignHCenter);
  stack->addWidget(title);
  QLabel* text =
      label(QStringLiteral("Load the 18-turn demo or route traffic through the proxy to simulate cache savings."),
            TextStyle::callout, secondary(), QFont::Normal, false, true);
  text->setAlignment(Qt::AlignHCenter);
  stack->addWidget(text);
  auto* demo = new QPushButton(QStringLiteral("Load 18-Turn Demo"));
  demo->setObjectName(QStringLiteral("loadDemoButton"));
  // The handler does not change the view. The new traces raise allTracesChanged, and
  // followTraces() replaces this notice.
  connect(demo, &QPushButton::clicked, this, [this] { library_.loadDemoDataset(); });
  stack->addWidget(demo, 0, Qt::AlignHCenter);
  return w;
}

// Puts the label, cost and percentage on one line above the bar. The number in pct drives only the
// bar; the visible percentage is the text already formatted by the view model.
QWidget* ShadowReplayView::hitRateBarRow(const QString& text, double pct, const QColor& barColor,
                                         const QString& costText, const QString& pctText) {
  auto* w = new QWidget;
  auto* stack = new QVBoxLayout(w);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(4);
  auto* row = new QHBoxLayout;
  row->addWidget(label(text, TextStyle::caption, primary(), QFont::Medium));
  row->addStretch(1);
  row->addWidget(label(costText, TextStyle::caption2, secondary()));
  QLabel* value = label(pctText, TextStyle::caption, barColor, QFont::Bold);
  value->setObjectName(QStringLiteral("barPercent"));
  // A fixed width with right alignment keeps the percentages of both rows in one column, whatever
  // their number of digits.
  value->setFixedWidth(52);
  value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(value);
  stack->addLayout(row);
  auto* bar = new HitRateBar;
  bar->setObjectName(QStringLiteral("hitRateBar"));
  bar->setValue(pct, barColor);
  stack->addWidget(bar);
  return w;
}

// Lays out the figures from ReplayViewModel::hitRateCard() and calculates none itself. The labels
// receive finished texts, so the card does not need the report after it is built.
QWidget* ShadowReplayView::hitRateComparisonCard(const ShadowReplayReport& report) {
  const ReplayViewModel::HitRateCard model = ReplayViewModel::hitRateCard(report);
  auto* card = new PaintedCard(PaintedCard::inspectorCard(12));
  card->setObjectName(QStringLiteral("hitRateCard"));
  auto* header = new WrappingRowLayout(6);
  header->setLead(
      titleRow(QStringLiteral("chart.bar.fill"), QStringLiteral("Before vs After Cache Hit Rate"), primary()));
  // Absent for a loss or a negligible gain, and then the header has only its title.
  if (model.gainBadge) {
    PaintedCard::Look look{withAlpha(color(NamedColor::green), 0.14), QColor(Qt::transparent), 0, 0, 8, 0, true};
    auto* badge = new PaintedCard(look);
    badge->setObjectName(QStringLiteral("gainBadge"));
    QLabel* text = label(*model.gainBadge, TextStyle::caption, color(NamedColor::green), QFont::Bold);
    text->setObjectName(QStringLiteral("gainBadgeText"));
    badge->stack()->addWidget(text);
    header->addTrailing(badge);
  }
  card->stack()->addLayout(header);
  auto* bars = new QVBoxLayout;
  bars->setSpacing(10);
  for (const auto& bar : model.bars)
    bars->addWidget(hitRateBarRow(bar.label, bar.pct, color(bar.color), bar.costText, bar.pctText));
  card->stack()->addLayout(bars);
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  card->stack()->addWidget(line);

  // Side by side while they fit, stacked in a narrow pane.
  auto* grid = new AdaptiveGridLayout(0, 8);
  // Each box becomes its own cell, so the grid can rearrange them as whole units.
  for (const auto& box : model.boxes) {
    auto* cell = new PaintedCard(PaintedCard::innerBox(7, 9, 2));
    cell->setObjectName(QStringLiteral("statBox"));
    cell->stack()->addWidget(label(box.title, TextStyle::caption2, secondary()));
    QLabel* value = label(box.value, TextStyle::headline, color(box.tint), QFont::Bold);
    value->setObjectName(QStringLiteral("statValue"));
    cell->stack()->addWidget(value);
    QLabel* subtitle = label(box.subtitle, TextStyle::caption2, tertiary());
    subtitle->setObjectName(QStringLiteral("statSubtitle"));
    cell->stack()->addWidget(subtitle);
    grid->addWidget(cell);
  }
  card->stack()->addLayout(grid);

  auto* chips = new QHBoxLayout;
  chips->setSpacing(8);
  // A chip with a count of zero is still shown; only its colour differs, so the row keeps the same
  // three entries for each report.
  for (const auto& chip : model.chips) {
    PaintedCard::Look look{textBackground(), QColor(Qt::transparent), 0, 0, 8, 0, true};
    auto* capsule = new PaintedCard(look);
    capsule->setObjectName(QStringLiteral("fixChip"));
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    QLabel* count = label(chip.countText, TextStyle::caption2, color(chip.countColor), QFont::Bold);
    count->setObjectName(QStringLiteral("chipCount"));
    row->addWidget(count);
    row->addWidget(label(chip.label, TextStyle::caption2, secondary()));
    capsule->stack()->addLayout(row);
    chips->addWidget(capsule);
  }
  // Takes up the remaining width, so the capsules keep their natural size at the left.
  chips->addStretch(1);
  card->stack()->addLayout(chips);
  return card;
}

// Lists the turns that the replay improved, or a hint when there are none. The header with its
// count appears in both cases.
QWidget* ShadowReplayView::turnsImprovementCard(const ShadowReplayReport& report) {
  // These pointers lead into the report and are used only during this call. The rows keep copied
  // texts, not pointers.
  const auto improved = ReplayViewModel::improvedTurns(report);
  auto* card = new PaintedCard(PaintedCard::inspectorCard(8));
  card->setObjectName(QStringLiteral("turnsCard"));
  auto* header = new WrappingRowLayout(6);
  header->setLead(
      titleRow(QStringLiteral("list.bullet.rectangle"), QStringLiteral("Replayed Turn Improvements"), primary()));
  QLabel* count = label(ReplayViewModel::improvedCountText(improved.size()), TextStyle::caption2, secondary());
  count->setObjectName(QStringLiteral("improvedCount"));
  header->addTrailing(count);
  card->stack()->addLayout(header);
  // Returning here leaves out the empty row layout, and the header already reads "0 turns
  // improved".
  if (improved.empty()) {
    QLabel* hint = label(QStringLiteral("Enable one or more stabilization passes above to rescue cache misses."),
                         TextStyle::caption, secondary(), QFont::Normal, false, true);
    hint->setObjectName(QStringLiteral("noImprovementHint"));
    card->stack()->addWidget(hint);
    return card;
  }
  auto* rows = new QVBoxLayout;
  rows->setSpacing(5);
  for (const ShadowReplayTurnResult* turn : improved) {
    const ReplayViewModel::TurnRow model = ReplayViewModel::turnRow(*turn);
    auto* box = new PaintedCard(PaintedCard::innerBox(6, 9, 0));
    box->setObjectName(QStringLiteral("turnRow"));
    // Overrides the margins of the box's inner layout so that the rows stay compact: 9 at the
    // sides, 6 above and below.
    box->stack()->setContentsMargins(9, 6, 9, 6);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Cutting in the middle keeps the start of the session key and the end of the model name
    // visible.
    auto* title = new ElidedLabel(model.title, Qt::ElideMiddle);
    title->setFont(ViewPalette::font(TextStyle::caption, QFont::Medium));
    title->setObjectName(QStringLiteral("turnTitle"));
    texts->addWidget(title);
    auto* causes = new QHBoxLayout;
    causes->setSpacing(4);
    // The original cause has a fixed red, while the colour of the new one depends on the cause
    // that remains.
    QLabel* from = label(model.fromLabel, TextStyle::caption2, color(NamedColor::red), QFont::DemiBold);
    from->setObjectName(QStringLiteral("fromCause"));
    causes->addWidget(from);
    causes->addWidget(label(QStringLiteral("\u2192"), TextStyle::caption2, secondary(), QFont::DemiBold));
    QLabel* to = label(model.toLabel, TextStyle::caption2, color(model.toColor), QFont::DemiBold);
    to->setObjectName(QStringLiteral("toCause"));
    causes->addWidget(to);
    causes->addStretch(1);
    texts->addLayout(causes);
    // The texts take the spare width, which pushes the saving to the right edge and lets long
    // titles shorten.
    row->addLayout(texts, 1);
    QLabel* saving = label(model.saving, TextStyle::caption, color(NamedColor::green), QFont::Bold);
    saving->setObjectName(QStringLiteral("turnSaving"));
    row->addWidget(saving);
    box->stack()->addLayout(row);
    rows->addWidget(box);
  }
  card->stack()->addLayout(rows);
  return card;
}

// Builds the card with the thresholds and the workflow text, then leaves its changing parts to
// refreshCICard(). It stores new widget pointers in the members, so it may be called only for a
// body that replaces the old one.
QWidget* ShadowReplayView::ciWorkflowYAMLCard() {
  auto* card = new PaintedCard(PaintedCard::inspectorCard(10));
  card->setObjectName(QStringLiteral("ciWorkflowCard"));
  auto* heading = new QHBoxLayout;
  heading->setSpacing(6);
  heading->addWidget(symbol(QStringLiteral("checkmark.shield.fill"), primary(), 14));
  QLabel* title = markupLabel(QStringLiteral("GitHub Actions Cache Gate (`quillbrook ci-check`)"),
                              TextStyle::subheadline, primary());
  title->setWordWrap(false);
  // Changes the weight on a copy of the label's own font, so its size and family are kept.
  QFont bold = title->font();
  bold.setWeight(QFont::DemiBold);
  title->setFont(bold);
  heading->addWidget(title);
  heading->addStretch(1);
  auto* header = new WrappingRowLayout(6);
  header->setLead(heading);
  copyButton_ = new QPushButton;
  copyButton_->setObjectName(QStringLiteral("copyYAMLButton"));
  copyButton_->setToolTip(
      QStringLiteral("Copy GitHub Actions workflow YAML enforcing cache hit-rate and waste thresholds"));
  connect(copyButton_, &QPushButton::clicked, this, &ShadowReplayView::copyYAML);
  header->addTrailing(copyButton_);
  card->stack()->addLayout(header);

  // The two steppers side by side, or one above the other in a narrow pane.
  auto* steppers = new AdaptiveGridLayout(0, 14);
  // Overwrites the pointers from the previous body. The old buttons lose their connections when
  // they are destroyed, so each click steps a threshold once.
  ciSteppers_ = CIThresholdSteppers::build(inspector_, this, {TextStyle::caption, 4, false});
  for (QHBoxLayout* row : {ciSteppers_.minHitRateRow, ciSteppers_.maxWasteRow}) {
    auto* cell = new QWidget;
    // The rows are built without a stretch, so one is added here to keep the buttons next to their
    // label when the cell is wide.
    row->addStretch(1);
    cell->setLayout(row);
    // As the top layout of a widget the row would otherwise take its margins from the style, and
    // the two steppers would sit apart from the rest of the card.
    row->setContentsMargins(0, 0, 0, 0);
    steppers->addWidget(cell);
  }
  card->stack()->addLayout(steppers);

  PaintedCard::Look look = PaintedCard::innerBox(7, 10, 0);
  look.border = withAlpha(primary(), 0.09);
  look.borderWidth = 0.75;
  auto* box = new PaintedCard(look);
  workflowText_ = new QLabel;
  workflowText_->setObjectName(QStringLiteral("workflowText"));
  // With the default format Qt guesses whether a text is rich text; plain text makes sure the YAML
  // is shown literally.
  workflowText_->setTextFormat(Qt::PlainText);
  // Allows part of the workflow to be selected and copied by mouse or keyboard, besides the button
  // that copies it whole.
  workflowText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QFont mono = ViewPalette::font(TextStyle::body, QFont::Normal, true);
  mono.setPointSizeF(11);
  workflowText_->setFont(mono);
  // Long lines wrap rather than widen the pane; the copy is the exact text.
  workflowText_->setWordWrap(true);
  box->stack()->addWidget(workflowText_);
  card->stack()->addWidget(box);
  // Comes last because it writes to the button, the steppers and the workflow text made above.
  refreshCICard();
  return card;
}

// Brings the copy button, the steppers and the workflow text up to date without building a new
// card. Runs after a threshold change, after a copy and after its reset.
void ShadowReplayView::refreshCICard() {
  // The thresholds can change, or a copy reset can fire, while the notice or the progress body is
  // showing. The card does not exist then, and the steppers' pointers must not be used.
  if (!copyButton_)
    return;
  copyButton_->setText(copiedYAML_ ? QStringLiteral("Copied YAML") : QStringLiteral("Copy CI YAML"));
  copyButton_->setIcon(
      SymbolIcons::icon(copiedYAML_ ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), primary()));
  const double rate = inspector_.ciMinHitRate();
  const double waste = inspector_.ciMaxWastedUSD();
  // The numbers decide which buttons are on, and the texts are this card's own shorter wording of
  // the same values.
  ciSteppers_.show(rate, waste, CIThresholds::cardMinHitRateLabel(rate), CIThresholds::cardMaxWasteLabel(waste));
  // The text is generated again on each refresh, so it follows a threshold change as well.
  workflowText_->setText(exports_.generateGitHubActionsYAML());
}

// Copies the workflow and shows the confirmation on the button for 1.8 seconds.
void ShadowReplayView::copyYAML() {
  exports_.copyCIWorkflowYAML();
  // The flag belongs to the view, not to the button. If the body is rebuilt within that time, the
  // new button also starts with the confirmation.
  copiedYAML_ = true;
  refreshCICard();
  // Each press has its own reset.
  QTimer::singleShot(1800, this, [this] {
    // The view is the timer's context, so this does not run once the view is gone.
    copiedYAML_ = false;
    refreshCICard();
  });
}

} // namespace quillbrook
