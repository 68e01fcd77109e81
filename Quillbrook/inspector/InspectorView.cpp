/*
 * Keeps a tab bar, a provider capsule and one content widget in step with the selected tab and
 * trace. A click on a tab only changes the selection in InspectorJobs; its signal comes back
 * through onTabChanged to refresh, which trace changes reach too. refresh builds an
 * InspectorModel, then either updates the content in place or replaces it. It decides by comparing
 * content_, contentKind_ and contentTab_, which must therefore change together. fitTabBar shares
 * out the bar's width after each refresh and each resize of the bar.
 */
#include "inspector/InspectorView.h"

#include "inspector/InspectorTabButton.h"
#include "inspector/InspectorTabContent.h"
#include "inspector/PrefixDiffInspectorView.h"
#include "state/BrowserSelection.h"
#include "state/ExportActions.h"
#include "state/InspectorJobs.h"
#include "state/TraceLibrary.h"
#include "widgets/BrowserStyle.h"
#include "widgets/CardFrame.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace quillbrook {
namespace {

using BrowserStyle::color;
using ViewPalette::TextStyle;

} // namespace

InspectorView::InspectorView(TraceLibrary& library, BrowserSelection& selection, InspectorJobs& inspector,
                             ExportActions& exports, QWidget* parent)
    : QWidget(parent), library_(library), selection_(selection), inspector_(inspector), exports_(exports) {
  setObjectName(QStringLiteral("inspector"));
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("inspectorTabBar"));
  bar_ = bar;
  // The tab widths depend on the bar's own width, so its resize events are watched rather than the
  // view's.
  bar->installEventFilter(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(6);
  // Only the list of tabs is used here, and that does not depend on a trace; highlight and
  // provider follow in the first refresh.
  const InspectorModel initial = InspectorModel::make(inspector_.selectedInspectorTab(), nullptr);
  for (const InspectorModel::TabButton& tab : initial.tabs) {
    auto* button = new InspectorTabButton(tab.icon, tab.title, tab.hint, bar);
    button->setObjectName(QStringLiteral("inspectorTab%1").arg(static_cast<int>(tab.tab)));
    button->setToolTip(tab.tooltip);
    // Copied for the lambda, because the loop variable refers into a model that is gone once the
    // constructor returns.
    const InspectorTab which = tab.tab;
    connect(button, &InspectorTabButton::clicked, this, [this, which] { inspector_.setSelectedInspectorTab(which); });
    row->addWidget(button);
    tabButtons_.push_back(button);
  }
  row->addStretch(1);
  capsule_ = new CardFrame(bar);
  capsule_->setObjectName(QStringLiteral("providerCapsule"));
  capsule_->setLook(Tint{Ink::primary, 0.06}, std::nullopt, -1, 0);
  auto* capsuleRow = new QHBoxLayout(capsule_);
  capsuleRow->setContentsMargins(7, 3, 7, 3);
  capsuleText_ =
      ViewPalette::label({}, TextStyle::caption2, color(Ink::secondary), QFont::DemiBold, false, false, capsule_);
  capsuleRow->addWidget(capsuleText_);
  row->addWidget(capsule_);
  column->addWidget(bar);

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFixedHeight(1);
  column->addWidget(line);

  contentLayout_ = new QVBoxLayout();
  contentLayout_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(contentLayout_, 1);

  connect(&inspector_, &InspectorJobs::selectedInspectorTabChanged, this, &InspectorView::onTabChanged);
  connect(&selection_, &BrowserSelection::selectedTraceIDChanged, this, &InspectorView::refresh);
  connect(&library_, &TraceLibrary::allTracesChanged, this, &InspectorView::followTraces);
  // Builds the first content, since the signals above report only later changes.
  refresh();
}

// The bar and the content show the selected trace only: a change of the list
// that leaves it as it was (live intake of other traces) rebuilds nothing.
void InspectorView::followTraces() {
  // Compares pointers, not contents: a selected trace replaced by a new object counts as a change,
  // even with equal values.
  if (selection_.selectedTrace() != shownTrace_)
    refresh();
}

void InspectorView::onTabChanged() {
  // Only a change while the inspector is displayed runs the replay.
  if (isVisible() && inspector_.selectedInspectorTab() == InspectorTab::shadowReplay)
    inspector_.runShadowReplay();
  // Runs on every tab change, also while hidden, so the bar and content are already right when the
  // view appears.
  refresh();
}

QWidget* InspectorView::makePlaceholderView(const QString& title, const QString& subtitle) {
  auto* w = new QWidget(this);
  w->setObjectName(QStringLiteral("inspectorPlaceholder"));
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(16, 16, 16, 16);
  v->setSpacing(10);
  v->addStretch(1);
  v->addWidget(ViewPalette::symbol(QStringLiteral("scope"), color(Ink::secondary), 36, w), 0, Qt::AlignHCenter);
  QLabel* t = ViewPalette::label(title, TextStyle::headline, color(Ink::primary), QFont::DemiBold, false, false, w);
  t->setObjectName(QStringLiteral("placeholderTitle"));
  v->addWidget(t, 0, Qt::AlignHCenter);
  QLabel* s = ViewPalette::label(subtitle, TextStyle::callout, color(Ink::secondary), QFont::Normal, false, true, w);
  s->setAlignment(Qt::AlignHCenter);
  s->setMaximumWidth(360);
  // Centred by stretches: a label placed with an alignment gets the height of
  // two lines and loses the rest.
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  // The large stretch gives the label nearly all the width up to its maximum of 360; the sides
  // share the rest. In a view 600 wide, 568 remain inside the margins, so about 104 fall on either
  // side.
  row->addWidget(s, 100);
  row->addStretch(1);
  v->addLayout(row);
  v->addStretch(1);
  return w;
}

// Creates the widget for the model's content kind, with this view as its parent. The replay view
// is given no trace; only the placeholder case reaches the last line.
QWidget* InspectorView::makeContent(const InspectorModel& model, const std::shared_ptr<const TraceRecord>& trace) {
  switch (model.content) {
  case InspectorModel::Content::prefixDiff:
    return new PrefixDiffInspectorView(inspector_, exports_, trace, this);
  case InspectorModel::Content::shadowReplay:
    return makeShadowReplayContent(library_, inspector_, exports_, this);
  case InspectorModel::Content::usageAndExport:
    return makeUsageContent(library_, inspector_, exports_, trace, this);
  case InspectorModel::Content::placeholder:
    break;
  }
  return makePlaceholderView(model.placeholderTitle, model.placeholderSubtitle);
}

void InspectorView::refresh() {
  const std::shared_ptr<const TraceRecord> trace = selection_.selectedTrace();
  // Recorded before any early return, so followTraces compares with the trace last handled here.
  shownTrace_ = trace;
  const InspectorTab tab = inspector_.selectedInspectorTab();
  const InspectorModel model = InspectorModel::make(tab, trace.get());
  // Buttons and model entries are matched by position, which holds because the constructor made
  // the buttons from the same tab list.
  for (size_t i = 0; i < tabButtons_.size() && i < model.tabs.size(); ++i)
    tabButtons_[i]->setSelected(model.tabs[i].selected);
  wantsCapsule_ = model.providerCapsule.has_value();
  capsuleText_->setText(model.providerCapsule.value_or(QString()));
  // Has to follow the two steps above: a selected title is set bolder and the capsule text varies,
  // so both change the widths measured here.
  fitTabBar();
  ViewPalette::setLabelColor(capsuleText_, color(Ink::secondary));

  // The view in place gets the new trace; a change of tab or content kind builds a new one.
  if (content_ && contentKind_ == model.content && contentTab_ == tab &&
      model.content != InspectorModel::Content::placeholder) {
    if (auto* diff = qobject_cast<PrefixDiffInspectorView*>(content_))
      diff->setTrace(trace);
    else if (model.content == InspectorModel::Content::usageAndExport)
      updateUsageContent(content_, trace);
    return;
  }
  // Placeholder texts depend on the tab alone, so an equal tab and kind mean equal texts. The tab
  // has to be compared as well, because two tabs share the placeholder kind with different
  // wording.
  if (content_ && contentKind_ == model.content && contentTab_ == tab)
    return; // same placeholder
  if (content_) {
    contentLayout_->removeWidget(content_);
    // Deletion waits for the event loop, so a refresh set off from within the old content does not
    // destroy it while its code is still running.
    content_->deleteLater();
  }
  content_ = makeContent(model, trace);
  contentKind_ = model.content;
  contentTab_ = tab;
  contentLayout_->addWidget(content_);
}

// The tab titles get the bar's room first, then the provider capsule, then
// the shortcut hints; only when the titles alone do not fit are they elided.
void InspectorView::fitTabBar() {
  // The cast relies on the constructor having given the bar a QHBoxLayout.
  const auto* row = static_cast<QHBoxLayout*>(bar_->layout());
  const QMargins margins = row->contentsMargins();
  const int gap = row->spacing();
  // Tabs, their gaps and the gap before the flexible space.
  const int room = bar_->width() - margins.left() - margins.right() - gap * static_cast<int>(tabButtons_.size());
  int least = 0, full = 0;
  for (const InspectorTabButton* tab : tabButtons_) {
    least += tab->minimumSizeHint().width();
    full += tab->sizeHint().width();
  }
  const int capsule = wantsCapsule_ ? capsule_->sizeHint().width() + gap : 0;
  // Hints appear only if everything wanted fits beside them. In a room of 458, tabs of 400 with
  // hints and a capsule of 66 with its gap need 466, so the hints go; at 300 without hints the
  // total is 366 and the capsule stays. Below 366 the capsule goes too.
  const bool withHints = full + capsule <= room || (!wantsCapsule_ && full <= room);
  const bool withCapsule = wantsCapsule_ && (withHints ? full : least) + capsule <= room;
  for (InspectorTabButton* tab : tabButtons_) {
    // The width also steers the painting: a tab given its preferred width shows its hint, one
    // given the minimum does not.
    int width = withHints ? tab->sizeHint().width() : tab->minimumSizeHint().width();
    // Shrinks the tabs in proportion when the titles alone are too wide: with 300 needed and 240
    // available, a tab of 100 gets 80. Division rounds down, so the shares do not add up to more
    // than the room; the floor of 1 below keeps a tab from vanishing.
    if (!withHints && least > room && least > 0)
      width = width * std::max(0, room) / least;
    tab->setFixedWidth(std::max(1, width));
  }
  capsule_->setVisible(withCapsule);
}

// The event is passed on to the base class rather than consumed, so the bar still handles its own
// resize.
bool InspectorView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == bar_ && event->type() == QEvent::Resize)
    fitTabBar();
  return QWidget::eventFilter(watched, event);
}

void InspectorView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
    update();
}

} // namespace quillbrook
