/*
 * Shows one trace as a scrolling column: root-cause banner with pills, fix card, byte diff and
 * segment list. The constructor builds the fixed frame once, and the refresh methods then fill it
 * from trace_ and from the byte diff held by InspectorJobs. Signals from InspectorJobs and palette
 * changes go through scheduleRefresh(), which merges them into one pass, while setTrace()
 * refreshes at once. The banner is rewritten in place on each pass. The workspace body and the
 * segment rows are torn down and rebuilt, but only when their remembered Shown key differs from
 * the current inputs.
 */
#include "inspector/PrefixDiffInspectorView.h"

#include "inspector/DiffWorkspaceModel.h"
#include "inspector/MetricPillModel.h"
#include "inspector/RootCauseBannerModel.h"
#include "inspector/StyledTextBox.h"
#include "platform/Pasteboard.h"
#include "platform/SymbolIcons.h"
#include "state/ExportActions.h"
#include "state/InspectorJobs.h"
#include "widgets/AdaptiveGridLayout.h"
#include "widgets/BrowserStyle.h"
#include "widgets/CardFrame.h"
#include "widgets/ClickableCard.h"
#include "widgets/ElidedLabel.h"
#include "widgets/Spinner.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillbrook {
namespace {

using BrowserStyle::color;
using ViewPalette::TextStyle;

constexpr int kPillMinimumWidth = 150;
constexpr int kPillSpacing = 8;

// Starts from the platform's fixed-pitch font, so only size and weight are chosen here.
QFont monospaced(qreal pointSize, QFont::Weight weight = QFont::Normal) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  f.setPointSizeF(pointSize);
  f.setWeight(weight);
  return f;
}

QLabel* plain(const QString& text, TextStyle style, Ink ink, QFont::Weight weight = QFont::Normal, bool mono = false,
              bool wrap = false, QWidget* parent = nullptr) {
  return ViewPalette::label(text, style, color(ink), weight, mono, wrap, parent);
}

// The plain text format keeps any markup in the text literal instead of rendering it. The Ignored
// width policy drops the text's own width from the layout, so a long unbroken line can't widen the
// column, which has no horizontal scroll bar.
QLabel* selectableText(const QString& text, const QFont& font, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  l->setText(text);
  l->setFont(font);
  l->setWordWrap(true);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  ViewPalette::setLabelColor(l, color(Ink::primary));
  return l;
}

CardFrame* card(QWidget* parent, std::optional<Tint> fill, std::optional<Tint> border, qreal radius,
                qreal width = 0.75) {
  auto* c = new CardFrame(parent);
  c->setLook(fill, border, radius, width);
  return c;
}

CardFrame* dot(Ink ink, int size, QWidget* parent) {
  CardFrame* d = card(parent, Tint{ink, 1.0}, std::nullopt, -1, 0);
  d->setFixedSize(size, size);
  return d;
}

// The old widgets leave the screen at once: freed only on the next turn, they
// would otherwise show under the new ones until then.
void clearLayout(QLayout* layout) {
  // takeAt() hands over the item, which has to be deleted here, but a widget's item doesn't own
  // the widget, so that is released separately. A nested layout is its own item: it is emptied
  // first and then freed by the same delete.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      // Deferred because a rebuild can start inside a click on one of these widgets: the stable
      // prefix toggle calls toggleStablePrefix(), which clears the layout holding that same
      // toggle. Deleting it at once would destroy the callback while it is still running.
      w->deleteLater();
    }
    if (QLayout* l = item->layout()) {
      clearLayout(l);
    }
    delete item;
  }
}

// The badge colour also picks the text box's object name: red gives previousSide, any other ink
// currentSide.
QWidget* diffColumn(const QString& title, Ink badge, const StyledText& runs, QWidget* parent) {
  auto* column = new QWidget(parent);
  auto* v = new QVBoxLayout(column);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  auto* head = new QHBoxLayout();
  head->setSpacing(5);
  head->addWidget(dot(badge, 6, column));
  auto* heading = new ElidedLabel(title, Qt::ElideRight, column);
  heading->setFont(ViewPalette::font(TextStyle::caption2, QFont::DemiBold));
  heading->setTextColor(color(Ink::secondary));
  head->addWidget(heading, 1);
  v->addLayout(head);
  CardFrame* box = card(column, Tint{Ink::textBackground, 1.0}, Tint{badge, 0.24}, 7);
  auto* inner = new QVBoxLayout(box);
  inner->setContentsMargins(9, 9, 9, 9);
  auto* text = new StyledTextBox(box);
  text->setObjectName(badge == Ink::red ? QStringLiteral("previousSide") : QStringLiteral("currentSide"));
  text->setRuns(runs);
  inner->addWidget(text);
  v->addWidget(box);
  return column;
}

QWidget* snippetBox(const QString& caption, const QString& snippet, Ink tint, QWidget* parent) {
  CardFrame* box = card(parent, Tint{tint, 0.1}, std::nullopt, 6, 0);
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(8, 8, 8, 8);
  v->setSpacing(4);
  v->addWidget(plain(caption, TextStyle::caption2, Ink::secondary, QFont::DemiBold, false, false, box));
  v->addWidget(selectableText(snippet, monospaced(12), box));
  return box;
}

// The icon goes back through the reference so that the refresh methods can redraw it in the
// current palette's colour. The row has no parent layout yet; the caller has to add it to one.
QHBoxLayout* cardHeader(QLabel*& icon, const QString& iconName, const QString& title, Ink ink, QWidget* parent) {
  auto* row = new QHBoxLayout();
  row->setSpacing(6);
  icon = ViewPalette::symbol(iconName, color(ink), 14, parent);
  row->addWidget(icon);
  row->addWidget(plain(title, TextStyle::subheadline, ink, QFont::DemiBold, false, false, parent));
  return row;
}

} // namespace

// The build methods create the widgets that the refresh methods write to without checking, so the
// closing refresh() has to come last. Adding the cards to the column moves them from this view to
// content, which setWidget() then owns.
PrefixDiffInspectorView::PrefixDiffInspectorView(InspectorJobs& inspector, ExportActions& exports,
                                                 std::shared_ptr<const TraceRecord> trace, QWidget* parent)
    : QScrollArea(parent), inspector_(inspector), exports_(exports), trace_(std::move(trace)) {
  setObjectName(QStringLiteral("prefixDiffInspector"));
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A permanent vertical bar keeps the text width the same when the content grows past the
  // viewport, for instance when the stable prefix opens.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  auto* content = new QWidget(this);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(14);
  buildBanner(column);
  buildFixCard(column);
  buildWorkspace(column);
  buildSegmentsCard(column);
  column->addStretch(1);
  setWidget(content);

  connect(&inspector_, &InspectorJobs::currentByteDiffChanged, this, &PrefixDiffInspectorView::scheduleRefresh);
  connect(&inspector_, &InspectorJobs::isComputingDiffChanged, this, &PrefixDiffInspectorView::scheduleRefresh);
  connect(&inspector_, &InspectorJobs::diffDisplayModeChanged, this, &PrefixDiffInspectorView::scheduleRefresh);
  refresh();
}

// Creates the banner with empty texts; wording, colours and the spinner's visibility come from
// refreshBanner().
void PrefixDiffInspectorView::buildBanner(QVBoxLayout* column) {
  banner_ = new CardFrame(this);
  banner_->setObjectName(QStringLiteral("rootCauseBanner"));
  auto* v = new QVBoxLayout(banner_);
  v->setContentsMargins(12, 12, 12, 12);
  v->setSpacing(10);
  auto* header = new QHBoxLayout();
  header->setSpacing(10);
  bannerIcon_ = new QLabel(banner_);
  header->addWidget(bannerIcon_, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  bannerTitle_ = plain({}, TextStyle::headline, Ink::primary, QFont::DemiBold, false, true, banner_);
  bannerTitle_->setObjectName(QStringLiteral("bannerTitle"));
  bannerSubtitle_ = plain({}, TextStyle::caption, Ink::secondary, QFont::Normal, false, true, banner_);
  bannerSubtitle_->setObjectName(QStringLiteral("bannerSubtitle"));
  texts->addWidget(bannerTitle_);
  texts->addWidget(bannerSubtitle_);
  header->addLayout(texts, 1);
  bannerSpinner_ = new Spinner(14, banner_);
  header->addWidget(bannerSpinner_, 0, Qt::AlignTop);
  v->addLayout(header);

  pillHost_ = new QWidget(banner_);
  pillHost_->setObjectName(QStringLiteral("metricGrid"));
  pillGrid_ = new AdaptiveGridLayout(kPillMinimumWidth, kPillSpacing, pillHost_);
  // Count and order match the list from MetricPillModel::pillsFor(), since refreshBanner() pairs
  // the two by index.
  for (int i = 0; i < 4; ++i) {
    Pill pill;
    pill.card = new ClickableCard(pillHost_);
    pill.card->setObjectName(QStringLiteral("metricPill%1").arg(i));
    pill.card->setLook(Tint{Ink::controlBackground, 1.0}, Tint{Ink::primary, 0.08}, 7);
    auto* pv = new QVBoxLayout(pill.card);
    pv->setContentsMargins(9, 6, 9, 6);
    pv->setSpacing(2);
    pill.label = plain({}, TextStyle::caption2, Ink::secondary, QFont::Normal, false, false, pill.card);
    // One line, shortened in the middle when the column is too narrow.
    pill.value = new ElidedLabel(QString(), Qt::ElideMiddle, pill.card);
    pill.value->setFont(ViewPalette::font(TextStyle::caption, QFont::DemiBold, true));
    pill.value->setObjectName(QStringLiteral("metricValue%1").arg(i));
    pv->addWidget(pill.label);
    pv->addWidget(pill.value);
    pillGrid_->addWidget(pill.card);
    pills_.push_back(pill);
  }
  // Index 0 is the JSONPath pill. The handler stays in place for every trace, and copyJSONPath()
  // decides whether there is something to copy.
  pills_[0].card->setOnClick([this] { copyJSONPath(); });
  v->addWidget(pillHost_);
  column->addWidget(banner_);
}

// The snippet text and the button's icon are set in refreshBanner(), so this card has no refresh
// method of its own.
void PrefixDiffInspectorView::buildFixCard(QVBoxLayout* column) {
  fixCard_ = card(this, Tint{Ink::controlBackground, 1.0}, Tint{Ink::primary, 0.08}, 10);
  auto* v = new QVBoxLayout(fixCard_);
  v->setContentsMargins(12, 12, 12, 12);
  v->setSpacing(8);
  auto* header = cardHeader(fixHeaderIcon_, QStringLiteral("wrench.and.screwdriver.fill"),
                            QStringLiteral("Actionable Fix Recommendation"), Ink::accent, fixCard_);
  header->addStretch(1);
  copyFix_ = new QToolButton(fixCard_);
  copyFix_->setObjectName(QStringLiteral("copyFix"));
  copyFix_->setText(QStringLiteral("Copy Fix"));
  copyFix_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  copyFix_->setFont(ViewPalette::font(TextStyle::caption, QFont::Medium));
  copyFix_->setIconSize(QSize(12, 12));
  copyFix_->setToolTip(QStringLiteral("Copy remediation code snippet to clipboard"));
  connect(copyFix_, &QToolButton::clicked, this, &PrefixDiffInspectorView::copyFix);
  header->addWidget(copyFix_);
  v->addLayout(header);
  CardFrame* box = card(fixCard_, Tint{Ink::textBackground, 1.0}, Tint{Ink::primary, 0.09}, 7);
  auto* inner = new QVBoxLayout(box);
  inner->setContentsMargins(10, 10, 10, 10);
  fixText_ = selectableText({}, monospaced(11.5), box);
  fixText_->setObjectName(QStringLiteral("fixText"));
  inner->addWidget(fixText_);
  v->addWidget(box);
  column->addWidget(fixCard_);
}

void PrefixDiffInspectorView::buildWorkspace(QVBoxLayout* column) {
  workspace_ = card(this, Tint{Ink::controlBackground, 1.0}, Tint{Ink::primary, 0.08}, 10);
  workspace_->setObjectName(QStringLiteral("diffWorkspace"));
  auto* v = new QVBoxLayout(workspace_);
  v->setContentsMargins(12, 12, 12, 12);
  v->setSpacing(10);
  auto* header = cardHeader(workspaceIcon_, QStringLiteral("chevron.left.forwardslash.chevron.right"),
                            QStringLiteral("Byte-Level Prefix Diff"), Ink::primary, workspace_);
  // Replaces the spacing of 6 that cardHeader() set.
  header->setSpacing(10);
  header->addStretch(1);
  auto* picker = new QWidget(workspace_);
  picker->setObjectName(QStringLiteral("diffModePicker"));
  picker->setFixedWidth(150);
  picker->setToolTip(QStringLiteral("Switch between Side-by-Side Split Diff and Unified Inline Diff"));
  auto* segmented = new QHBoxLayout(picker);
  segmented->setContentsMargins(0, 0, 0, 0);
  segmented->setSpacing(0);
  auto* group = new QButtonGroup(picker);
  group->setExclusive(true);
  for (DiffDisplayMode mode : allDiffDisplayModes()) {
    auto* b = new QToolButton(picker);
    b->setText(label(mode));
    b->setCheckable(true);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    b->setFont(ViewPalette::font(TextStyle::caption, QFont::Medium));
    group->addButton(b);
    segmented->addWidget(b);
    // The mode lives in InspectorJobs, not in this view. A click only sets it there, and the view
    // redraws when diffDisplayModeChanged arrives.
    connect(b, &QToolButton::clicked, this, [this, mode] { inspector_.setDiffDisplayMode(mode); });
    (mode == DiffDisplayMode::split ? splitButton_ : inlineButton_) = b;
  }
  // Both pointers come from the loop above, so allDiffDisplayModes() has to yield split and one
  // other mode. A third mode would take over inlineButton_, as anything but split is stored there.
  splitButton_->setObjectName(QStringLiteral("splitMode"));
  inlineButton_->setObjectName(QStringLiteral("inlineMode"));
  header->addWidget(picker);
  v->addLayout(header);
  // What a rebuild discards sits in this inner widget, so the title and the mode buttons above it
  // survive clearLayout().
  workspaceBody_ = new QWidget(workspace_);
  auto* body = new QVBoxLayout(workspaceBody_);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(10);
  v->addWidget(workspaceBody_);
  column->addWidget(workspace_);
}

void PrefixDiffInspectorView::buildSegmentsCard(QVBoxLayout* column) {
  segmentsCard_ = card(this, Tint{Ink::controlBackground, 1.0}, Tint{Ink::primary, 0.08}, 10);
  segmentsCard_->setObjectName(QStringLiteral("segmentsCard"));
  auto* v = new QVBoxLayout(segmentsCard_);
  v->setContentsMargins(12, 12, 12, 12);
  v->setSpacing(8);
  auto* header = cardHeader(segmentsIcon_, QStringLiteral("square.stack.3d.up.fill"),
                            QStringLiteral("Canonical Prompt Segments"), Ink::primary, segmentsCard_);
  header->addStretch(1);
  segmentCount_ = plain({}, TextStyle::caption2, Ink::secondary, QFont::Normal, false, false, segmentsCard_);
  segmentCount_->setObjectName(QStringLiteral("segmentCount"));
  header->addWidget(segmentCount_);
  v->addLayout(header);
  // The rows have their own widget, so clearing them leaves the header and its count alone.
  segmentRows_ = new QWidget(segmentsCard_);
  auto* rows = new QVBoxLayout(segmentRows_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(5);
  v->addWidget(segmentRows_);
  column->addWidget(segmentsCard_);
}

// Compares pointers, not contents: an equal record in a new object still refreshes. The expanded
// state of the stable prefix carries over to the new trace. The refresh is immediate and also
// cancels a scheduled one by clearing its flag.
void PrefixDiffInspectorView::setTrace(std::shared_ptr<const TraceRecord> trace) {
  if (trace == trace_)
    return;
  trace_ = std::move(trace);
  refresh();
}

// The animation flag is up only while this rebuild runs, and only when opening on a visible view.
// Rebuilds for a new trace, mode or palette therefore show an expanded preview at full height,
// with no motion.
void PrefixDiffInspectorView::toggleStablePrefix() {
  showStablePrefix_ = !showStablePrefix_;
  animateStablePrefix_ = showStablePrefix_ && isVisible();
  refreshWorkspace();
  animateStablePrefix_ = false;
}

// Copies the path from the record rather than the pill's text, which can be a placeholder such as
// "prompt".
void PrefixDiffInspectorView::copyJSONPath() {
  if (!trace_ || !trace_->diff.divergentJsonPath)
    return; // no path: no copy and no toast
  const QString path = QString::fromStdString(*trace_->diff.divergentJsonPath);
  exports_.copyText(path, QStringLiteral("Copied JSONPath: ") + path);
}

void PrefixDiffInspectorView::copyFix() {
  if (!trace_)
    return;
  exports_.copyFixSuggestion(QString::fromStdString(trace_->diff.fixSuggestion));
}

// Merges bursts: if the diff and the computing flag both change in one turn of the event loop, the
// second call returns early and a single refresh follows. With this view as the timer's context,
// destroying the view drops the pending call.
void PrefixDiffInspectorView::scheduleRefresh() {
  if (refreshScheduled_)
    return;
  refreshScheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    // A direct refresh(), as from setTrace(), may have run since the timer was set. It cleared the
    // flag, so the work isn't repeated here.
    if (refreshScheduled_)
      refresh();
  });
}

void PrefixDiffInspectorView::refresh() {
  // Cleared before the trace check: if a pass without a trace left the flag up, scheduleRefresh()
  // would return early from then on.
  refreshScheduled_ = false;
  if (!trace_)
    return;
  refreshBanner();
  refreshWorkspace();
  refreshSegments();
}

// Has no early return, unlike the two rebuilding methods: it also depends on isComputingDiff(),
// which their keys leave out, and it only updates widgets that already exist.
void PrefixDiffInspectorView::refreshBanner() {
  const auto diff = inspector_.byteDiffFor(trace_->id);
  const RootCauseBannerModel m = RootCauseBannerModel::make(*trace_, diff.get(), inspector_.isComputingDiff());
  banner_->setLook(Tint{m.color, 0.09}, Tint{m.color, 0.35}, 10, 1);
  ViewPalette::setSymbol(bannerIcon_, m.icon, color(m.color), 22);
  // The object name includes the icon name, so it changes with the banner's state.
  bannerIcon_->setObjectName(QStringLiteral("bannerIcon:") + m.icon);
  bannerTitle_->setText(m.title);
  bannerSubtitle_->setText(m.subtitle);
  // A label keeps the colour value it was given, so the colours are set again on each pass to
  // follow a palette change.
  ViewPalette::setLabelColor(bannerTitle_, color(Ink::primary));
  ViewPalette::setLabelColor(bannerSubtitle_, color(Ink::secondary));
  bannerSpinner_->setVisible(m.showsProgress);

  const std::vector<MetricPillModel> pills = MetricPillModel::pillsFor(*trace_);
  // Stops at the shorter list, so a mismatch would leave surplus pills untouched instead of
  // reading past an end.
  for (size_t i = 0; i < pills.size() && i < pills_.size(); ++i) {
    pills_[i].label->setText(pills[i].label);
    ViewPalette::setLabelColor(pills_[i].label, color(Ink::secondary));
    pills_[i].value->setText(pills[i].value);
    pills_[i].value->setTextColor(color(pills[i].tint));
    pills_[i].card->setToolTip(pills[i].copyable ? pills[i].tooltip : QString());
  }
  // The fix text belongs to the trace as the banner does, so it is filled in the same pass.
  fixText_->setText(QString::fromStdString(trace_->diff.fixSuggestion));
  ViewPalette::setSymbol(fixHeaderIcon_, QStringLiteral("wrench.and.screwdriver.fill"), color(Ink::accent), 14);
  copyFix_->setIcon(SymbolIcons::icon(QStringLiteral("doc.on.doc"), color(Ink::primary)));
}

// Rebuilds the body only when the byte diff, trace, mode or expanded state has changed. A change
// of isComputingDiff() alone returns early, so the existing widgets stay, along with any text
// selected in their labels.
void PrefixDiffInspectorView::refreshWorkspace() {
  const auto diff = inspector_.byteDiffFor(trace_->id);
  const Shown shown{diff, trace_, static_cast<int>(inspector_.diffDisplayMode()), showStablePrefix_};
  if (shownWorkspace_ == shown)
    return;
  shownWorkspace_ = shown;
  const DiffWorkspaceModel m =
      DiffWorkspaceModel::make(*trace_, diff.get(), inspector_.diffDisplayMode(), showStablePrefix_);
  // setChecked() doesn't emit clicked, so this can't loop back into setDiffDisplayMode(). In an
  // exclusive group Qt ignores a request to uncheck the checked button; checking the other one is
  // what clears it. The two calls together therefore end in the right state whichever mode is new.
  splitButton_->setChecked(inspector_.diffDisplayMode() == DiffDisplayMode::split);
  inlineButton_->setChecked(inspector_.diffDisplayMode() == DiffDisplayMode::inlined);
  ViewPalette::setSymbol(workspaceIcon_, QStringLiteral("chevron.left.forwardslash.chevron.right"), color(Ink::primary),
                         14);

  // The cast relies on buildWorkspace() having installed a QVBoxLayout on this widget.
  auto* body = static_cast<QVBoxLayout*>(workspaceBody_->layout());
  clearLayout(body);
  QWidget* host = workspaceBody_;

  // Returns early with only the spinner row, without the stable prefix strip, so the computing
  // case in the switch below is never reached.
  if (m.body == DiffWorkspaceModel::Body::computing) {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 16, 0, 16);
    row->addStretch(1);
    row->addWidget(new Spinner(12, host));
    row->addWidget(plain(QStringLiteral("Computing byte-level diff\u2026"), TextStyle::caption, Ink::secondary,
                         QFont::Normal, false, false, host));
    row->addStretch(1);
    body->addLayout(row);
    return;
  }

  // The strip goes above whichever body follows. Its whole card is the click target, and a click
  // rebuilds the strip itself along with the body.
  if (m.showsStablePrefix) {
    auto* section = new QVBoxLayout();
    section->setSpacing(6);
    auto* toggle = new ClickableCard(host);
    toggle->setObjectName(QStringLiteral("stablePrefixToggle"));
    toggle->setLook(Tint{Ink::green, 0.1}, Tint{Ink::green, 0.28}, 7);
    toggle->setToolTip(QStringLiteral("Toggle identical shared prefix preview"));
    toggle->setOnClick([this] { toggleStablePrefix(); });
    auto* row = new QHBoxLayout(toggle);
    row->setContentsMargins(10, 7, 10, 7);
    row->setSpacing(6);
    row->addWidget(ViewPalette::symbol(m.stablePrefixChevron, color(Ink::primary), 10, toggle));
    row->addWidget(ViewPalette::symbol(QStringLiteral("checkmark.circle.fill"), color(Ink::green), 12, toggle));
    auto* title = new ElidedLabel(m.stablePrefixTitle, Qt::ElideRight, toggle);
    title->setObjectName(QStringLiteral("stablePrefixTitle"));
    title->setFont(ViewPalette::font(TextStyle::caption, QFont::DemiBold));
    row->addWidget(title, 1);
    QLabel* hint = plain(m.stablePrefixHint, TextStyle::caption2, Ink::secondary, QFont::Normal, false, false, toggle);
    hint->setObjectName(QStringLiteral("stablePrefixHint"));
    row->addWidget(hint);
    section->addWidget(toggle);
    if (m.stablePrefixExpanded) {
      CardFrame* box = card(host, Tint{Ink::green, 0.06}, Tint{Ink::green, 0.2}, 7);
      box->setObjectName(QStringLiteral("stablePrefixPreview"));
      auto* inner = new QVBoxLayout(box);
      inner->setContentsMargins(10, 10, 10, 10);
      inner->addWidget(selectableText(m.stablePrefixText, monospaced(11.5), box));
      section->addWidget(box);
      if (animateStablePrefix_) {
        // Opens with an ease-in-out of 0.15 s; the box then sizes freely again.
        auto* opening = new QPropertyAnimation(box, "maximumHeight", box);
        opening->setDuration(150);
        opening->setEasingCurve(QEasingCurve::InOutQuad);
        opening->setStartValue(0);
        // At least 1, so the end value differs from the start even if the size hint has no height.
        opening->setEndValue(std::max(1, box->sizeHint().height()));
        // Lifts the cap because wrapped text can need more height than the size hint, and a later
        // resize changes it again. QWIDGETSIZE_MAX is Qt's value for no limit.
        connect(opening, &QPropertyAnimation::finished, box, [box] { box->setMaximumHeight(QWIDGETSIZE_MAX); });
        box->setMaximumHeight(0);
        // The animation is a child of box, so a rebuild in the middle of the opening deletes it
        // along with the box. Otherwise it deletes itself when it stops.
        opening->start(QAbstractAnimation::DeleteWhenStopped);
      }
    }
    body->addLayout(section);
  }

  switch (m.body) {
  case DiffWorkspaceModel::Body::computing:
    break;
  // A header line comes first, then the comparison in one of two forms: a single merged text, or
  // the previous and current sides next to each other.
  case DiffWorkspaceModel::Body::exactDivergence: {
    auto* section = new QVBoxLayout();
    section->setSpacing(8);
    auto* header = new QHBoxLayout();
    header->setSpacing(6);
    header->addWidget(ViewPalette::symbol(QStringLiteral("arrowtriangle.down.fill"), color(Ink::red), 10, host));
    QLabel* title =
        plain(m.comparisonHeader, TextStyle::caption, Ink::red, QFont::Bold, m.headerIsMonospaced, false, host);
    title->setObjectName(QStringLiteral("comparisonHeader"));
    header->addWidget(title);
    if (m.comparisonPath) {
      QLabel* path = plain(*m.comparisonPath, TextStyle::caption, Ink::secondary, QFont::Normal, true, false, host);
      // Takes leftover width instead of asking for its own, so a long path is cut off and doesn't
      // push the column wider.
      path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      header->addWidget(path, 1);
    }
    // With a path, its label already absorbs the spare width, so the stretch is 0. Without one, a
    // stretch of 1 holds the title at the left.
    header->addStretch(m.comparisonPath ? 0 : 1);
    section->addLayout(header);
    if (m.showsInline) {
      CardFrame* box = card(host, Tint{Ink::textBackground, 1.0}, Tint{Ink::primary, 0.1}, 7);
      auto* inner = new QVBoxLayout(box);
      inner->setContentsMargins(10, 10, 10, 10);
      auto* text = new StyledTextBox(box);
      text->setObjectName(QStringLiteral("inlineDiff"));
      text->setRuns(m.inlineText);
      inner->addWidget(text);
      section->addWidget(box);
    } else {
      auto* split = new QHBoxLayout();
      split->setSpacing(10);
      // Equal stretch factors share the width evenly, and top alignment keeps both headings level
      // when one side's text is longer.
      split->addWidget(diffColumn(QStringLiteral("Previous Turn (Cached Baseline)"), Ink::red, m.previousSide, host), 1,
                       Qt::AlignTop);
      split->addWidget(diffColumn(QStringLiteral("Current Turn (Cache Broken)"), Ink::green, m.currentSide, host), 1,
                       Qt::AlignTop);
      section->addLayout(split);
    }
    body->addLayout(section);
    break;
  }
  case DiffWorkspaceModel::Body::healthyBanner: {
    CardFrame* banner = card(host, Tint{Ink::green, 0.08}, std::nullopt, 8, 0);
    banner->setObjectName(QStringLiteral("healthyBanner"));
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    row->addWidget(ViewPalette::symbol(QStringLiteral("checkmark.seal.fill"), color(Ink::green), 18, banner));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    QLabel* title = plain(m.healthyTitle, TextStyle::callout, Ink::primary, QFont::DemiBold, false, true, banner);
    title->setObjectName(QStringLiteral("healthyTitle"));
    texts->addWidget(title);
    texts->addWidget(plain(m.healthyDetail, TextStyle::caption, Ink::secondary, QFont::Normal, false, true, banner));
    row->addLayout(texts, 1);
    body->addWidget(banner);
    break;
  }
  case DiffWorkspaceModel::Body::metadataFallback: {
    // Needs both snippets; if either is missing, the fallback message takes the place of the pair.
    if (m.beforeSnippet && m.afterSnippet) {
      auto* row = new QHBoxLayout();
      row->setSpacing(10);
      row->addWidget(snippetBox(QStringLiteral("Before / Baseline"), *m.beforeSnippet, Ink::red, host), 1);
      row->addWidget(snippetBox(QStringLiteral("After / Observed"), *m.afterSnippet, Ink::orange, host), 1);
      body->addLayout(row);
    } else {
      QLabel* message = plain(m.fallbackMessage, TextStyle::callout, Ink::secondary, QFont::Normal, false, true, host);
      message->setObjectName(QStringLiteral("fallbackMessage"));
      body->addWidget(message);
    }
    break;
  }
  }
}

// The key holds constants in place of the mode and the expanded state, so switching mode or
// opening the prefix leaves these rows alone. That works as long as the model's segment fields
// don't depend on those two inputs; if one ever does, that input has to join the key.
void PrefixDiffInspectorView::refreshSegments() {
  const auto diff = inspector_.byteDiffFor(trace_->id);
  const Shown shown{diff, trace_, 0, false};
  if (shownSegments_ == shown)
    return;
  shownSegments_ = shown;
  // Makes the whole model again but reads only its segment fields.
  const DiffWorkspaceModel m =
      DiffWorkspaceModel::make(*trace_, diff.get(), inspector_.diffDisplayMode(), showStablePrefix_);
  segmentCount_->setText(m.segmentCountText);
  ViewPalette::setSymbol(segmentsIcon_, QStringLiteral("square.stack.3d.up.fill"), color(Ink::primary), 14);
  auto* rows = static_cast<QVBoxLayout*>(segmentRows_->layout());
  clearLayout(rows);
  if (m.segments.empty()) {
    QLabel* empty =
        plain(m.segmentsEmptyText, TextStyle::caption, Ink::secondary, QFont::Normal, false, true, segmentRows_);
    empty->setObjectName(QStringLiteral("segmentsEmpty"));
    rows->addWidget(empty);
    return;
  }
  for (const SegmentRowModel& s : m.segments) {
    CardFrame* row = card(segmentRows_, Tint{Ink::textBackground, 0.75}, std::nullopt, 6, 0);
    row->setObjectName(QStringLiteral("segment:") + s.id);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(8, 6, 8, 6);
    h->setSpacing(8);
    CardFrame* bar = card(row, Tint{s.statusColor, 1.0}, std::nullopt, 2, 0);
    bar->setFixedSize(3, 26);
    h->addWidget(bar);
    auto* middle = new QVBoxLayout();
    middle->setSpacing(2);
    auto* chips = new QHBoxLayout();
    chips->setSpacing(6);
    QLabel* path =
        ViewPalette::label(s.jsonPath, TextStyle::caption, color(Ink::primary), QFont::DemiBold, false, false, row);
    // Replaces the caption font set by label() with the fixed-pitch one at 11.5 points.
    path->setFont(monospaced(11.5, QFont::DemiBold));
    chips->addWidget(path);
    // Captures row and chips by reference, so it is valid only within this pass of the loop. Each
    // call appends to chips, which puts the capsules after the path in call order.
    auto chip = [&](const QString& text, Ink ink, Tint fill, QFont::Weight weight, bool mono, int hpad) {
      CardFrame* capsule = card(row, fill, std::nullopt, -1, 0);
      auto* l = new QHBoxLayout(capsule);
      l->setContentsMargins(hpad, 1, hpad, 1);
      l->addWidget(plain(text, TextStyle::caption2, ink, weight, mono, false, capsule));
      chips->addWidget(capsule);
    };
    if (s.subRoleChip)
      chip(*s.subRoleChip, Ink::secondary, Tint{Ink::primary, 0.06}, QFont::Normal, false, 5);
    if (s.cacheControlChip)
      chip(*s.cacheControlChip, Ink::green, Tint{Ink::green, 0.14}, QFont::DemiBold, true, 6);
    // Has to follow the last chip: it packs the path and chips to the left, and a chip added later
    // would land at the far side.
    chips->addStretch(1);
    middle->addLayout(chips);
    auto* preview = new ElidedLabel(s.preview, Qt::ElideRight, row);
    preview->setFont(ViewPalette::font(TextStyle::caption2, QFont::Normal, true));
    preview->setTextColor(color(Ink::secondary));
    middle->addWidget(preview);
    // The middle column takes the spare width, which leaves the status and token labels at the
    // right edge.
    h->addLayout(middle, 1);
    auto* right = new QVBoxLayout();
    right->setSpacing(2);
    QLabel* status = plain(s.statusLabel, TextStyle::caption2, s.statusColor, QFont::DemiBold, false, false, row);
    status->setAlignment(Qt::AlignRight);
    right->addWidget(status, 0, Qt::AlignRight);
    right->addWidget(plain(s.tokensText, TextStyle::caption2, Ink::tertiary, QFont::Normal, false, false, row), 0,
                     Qt::AlignRight);
    h->addLayout(right);
    rows->addWidget(row);
  }
}

// Widgets in the rebuilt parts hold colours resolved when they were made. A palette switch changes
// neither trace nor diff, so without clearing both keys the refresh would return early and keep
// the old colours. If both event types arrive in one turn, scheduleRefresh() makes one pass of
// them.
void PrefixDiffInspectorView::changeEvent(QEvent* event) {
  QScrollArea::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
    shownWorkspace_.reset(); // rebuilt with the new palette's colours
    shownSegments_.reset();
    scheduleRefresh();
  }
}

} // namespace quillbrook
