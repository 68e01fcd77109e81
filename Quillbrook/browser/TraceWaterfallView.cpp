/*
 * Builds a column of KPI cards, a filter bar and a body that shows either the trace list or an
 * empty state, and keeps it in step with the selection, library and proxy objects. User input goes
 * to those objects first; their change signals come back through scheduleRefresh, which merges
 * them into one throttled refresh that rewrites the widgets. While refresh runs, syncing_ keeps
 * the widgets' own signals from being written back as user input. The scroll position is noted
 * before the rows change and restored afterwards, and a newly selected trace is then brought into
 * sight.
 */
#include "browser/TraceWaterfallView.h"

#include "browser/EmptyFeedModel.h"
#include "browser/FilterBarModel.h"
#include "browser/KpiCardModel.h"
#include "browser/TraceListModel.h"
#include "browser/TraceWaterfallRow.h"
#include "browser/TraceWaterfallRowLayout.h"
#include "platform/SymbolIcons.h"
#include "state/BrowserSelection.h"
#include "state/ProxyController.h"
#include "state/TraceLibrary.h"
#include "widgets/BrowserStyle.h"
#include "widgets/CardFrame.h"
#include "widgets/ElidedLabel.h"
#include "widgets/FittingLabel.h"
#include "widgets/FrameThrottle.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>

namespace quillbrook {
namespace {

using BrowserStyle::color;
using ViewPalette::TextStyle;

// One column of rows of one height. A table rather than a list view: a list
// view lays out every row again on each insert (100,000 model lookups per
// live frame), while a table's rows are a fixed-size header's sections.
// Up and Down move the state's selection (no wrap-around) and are always
// consumed, so the list's own arrow handling never runs as well. Other
// navigation keys move the list's current row, which becomes the selection;
// focus alone never selects anything.
class TraceListView final : public QTableView {
public:
  // The callbacks are called without a check, so all three must be set: calling an empty
  // std::function throws.
  TraceListView(std::function<void()> up, std::function<void()> down, std::function<void(int)> moved, QWidget* parent)
      : QTableView(parent), up_(std::move(up)), down_(std::move(down)), moved_(std::move(moved)) {
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    // Tab leaves the list for the next control, as in a list.
    setTabKeyNavigation(false);
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    // With fixed sections the header never asks the delegate for a height, so a row's position is
    // its number times the default size: row 100 starts at 5200.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(static_cast<int>(TraceWaterfallRowLayout::kRowHeight));
  }

protected:
  // Home and End go to the first and last row, as in a list, not along the row.
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override {
    // QTableView takes plain Home as the first cell of the current row and Ctrl+Home as the first
    // cell of the table, so adding the Control modifier is enough to change the meaning.
    if (action == MoveHome || action == MoveEnd)
      modifiers |= Qt::ControlModifier;
    return QTableView::moveCursor(action, modifiers);
  }

  void keyPressEvent(QKeyEvent* event) override {
    // Shift and the keypad flag are masked out, so an arrow key that arrives with either still
    // counts as plain; macOS sets the keypad flag on its arrow keys. With Control, Alt or Meta
    // held the key goes on to the table view.
    const auto modifiers = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (modifiers == Qt::NoModifier && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
      (event->key() == Qt::Key_Up ? up_ : down_)();
      event->accept();
      return;
    }
    // Comparing the current index before and after covers whichever keys the base class handles,
    // without naming them. A key that leaves the row where it was, such as End on the last row,
    // reports nothing.
    const QModelIndex before = currentIndex();
    QTableView::keyPressEvent(event);
    if (currentIndex().isValid() && currentIndex() != before)
      moved_(currentIndex().row());
  }

private:
  std::function<void()> up_;
  std::function<void()> down_;
  std::function<void(int)> moved_;
};

// Holds one label at a fixed height and the width its layout gives it. The
// label's new texts and fonts stay inside: without it each new figure would
// lay the whole window out again.
class LabelSlot final : public QWidget {
public:
  // The ignored width policy takes the slot's size hint out of the layout's reckoning, so the card
  // alone decides how wide the label is.
  explicit LabelSlot(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setMinimumWidth(0);
  }

  // Takes ownership of the label by reparenting it. The label is placed by hand and not through a
  // layout, because a layout would pass each change of its size hint up to the window.
  void hold(QWidget* label, int height) {
    label_ = label;
    label_->setParent(this);
    setFixedHeight(height);
    label_->setGeometry(rect());
  }

protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (label_)
      label_->setGeometry(rect());
  }

private:
  // Null until hold is called, which is why resizeEvent tests it.
  QWidget* label_ = nullptr;
};

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setFixedHeight(1);
  return line;
}

// Sets a palette role and not a fixed colour, so the fill follows the palette when the theme
// changes.
void fillBackground(QWidget* w, QPalette::ColorRole role) {
  w->setAutoFillBackground(true);
  w->setBackgroundRole(role);
}

} // namespace

// The three state objects are kept by reference and must outlive the view. The widgets are built
// before the signals are connected, and the first refresh comes after both because it writes to
// nearly all of them.
TraceWaterfallView::TraceWaterfallView(TraceLibrary& library, BrowserSelection& selection, ProxyController& proxy,
                                       QWidget* parent)
    : QWidget(parent), library_(library), selection_(selection), proxy_(proxy) {
  // The flag is tested again when the throttle fires, so a request that comes due after a refresh
  // has already run does nothing.
  refreshThrottle_ = new FrameThrottle(
      [this] {
        if (refreshScheduled_)
          refresh();
      },
      this);
  setObjectName(QStringLiteral("traceWaterfall"));
  fillBackground(this, QPalette::Base);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildKpiStrip());
  column->addWidget(divider(this));
  column->addWidget(buildFilterBar());
  column->addWidget(divider(this));

  model_ = new TraceListModel(this);
  delegate_ = new TraceWaterfallRow(this);
  list_ = new TraceListView([this] { selection_.selectPreviousTrace(); }, [this] { selection_.selectNextTrace(); },
                            [this](int row) { onCurrentRowChanged(row); }, this);
  list_->setObjectName(QStringLiteral("traceList"));
  // A Tab stop, so Up and Down can move the selection without a click first.
  list_->setFocusPolicy(Qt::StrongFocus);
  list_->setModel(model_);
  list_->setItemDelegate(delegate_);
  // The rows draw the state's selection themselves; the view keeps only a
  // current row for the keyboard (a selected table cell would be filled with
  // the highlight under the row).
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  // The scroll anchor and the scroll animation count in pixels. With scrolling per item the bar's
  // value would be a row number, and the sums in restoreScrollAnchor would no longer fit.
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->viewport()->setBackgroundRole(QPalette::Base);
  // A press writes its row even if that row is already the current one, whereas the key path
  // reports only a change. The selection can thus be set again by clicking the same row.
  connect(list_, &QAbstractItemView::pressed, this,
          [this](const QModelIndex& index) { onCurrentRowChanged(index.row()); });

  body_ = new QStackedWidget(this);
  body_->addWidget(list_);
  body_->addWidget(buildEmptyState());
  column->addWidget(body_, 1);

  // All these signals lead to the same slot, so changes that arrive close together end in one
  // refresh.
  const auto refreshOn = [this](auto* sender, auto signal) {
    connect(sender, signal, this, &TraceWaterfallView::scheduleRefresh);
  };
  refreshOn(&library_, &TraceLibrary::allTracesChanged);
  refreshOn(&selection_, &BrowserSelection::selectedProviderChanged);
  refreshOn(&selection_, &BrowserSelection::selectedSessionIDChanged);
  refreshOn(&selection_, &BrowserSelection::searchTextChanged);
  refreshOn(&selection_, &BrowserSelection::missesOnlyChanged);
  refreshOn(&selection_, &BrowserSelection::selectedRootCauseChanged);
  refreshOn(&selection_, &BrowserSelection::sortAscendingChanged);
  refreshOn(&proxy_, &ProxyController::configuredProxyPortChanged);
  refreshOn(&proxy_, &ProxyController::isProxyRunningChanged);
  refreshOn(&proxy_, &ProxyController::isProxyTransitioningChanged);
  refreshOn(&library_, &TraceLibrary::isWorkingChanged);
  // The highlight moves at once, but scrolling waits for the refresh, since the model may not hold
  // the selected trace yet. Clearing the selection also cancels a scroll that is still pending.
  connect(&selection_, &BrowserSelection::selectedTraceIDChanged, this, [this] {
    model_->setSelectedID(selection_.selectedTraceID());
    scrollPending_ = selection_.selectedTraceID().has_value();
    scheduleRefresh();
  });
  // Only later changes of the trigger focus the field, and only while shown.
  connect(&selection_, &BrowserSelection::searchFocusTriggerChanged, this, [this] {
    if (isVisible())
      search_->setFocus(Qt::ShortcutFocusReason);
  });

  // Called directly and not through the throttle, so the view has its contents before it is first
  // shown.
  refresh();
  // The list, not the search field, takes the keyboard first: a new waterfall
  // starts with its search unfocused.
  list_->setFocus(Qt::OtherFocusReason);
}

TraceWaterfallView::~TraceWaterfallView() = default;

// Creates four cards without texts and keeps their labels in kpis_. The refresh fills them by the
// same index, so the order of the strip's model is the order of the grid columns.
QWidget* TraceWaterfallView::buildKpiStrip() {
  auto* strip = new QWidget(this);
  fillBackground(strip, QPalette::Window);
  auto* grid = new QGridLayout(strip);
  // Tight margins leave the captions the room they need in a narrow column.
  grid->setContentsMargins(6, 8, 6, 8);
  grid->setHorizontalSpacing(6);
  for (int i = 0; i < 4; ++i) {
    KpiCard& card = kpis_[static_cast<size_t>(i)];
    card.frame = new CardFrame(strip);
    card.frame->setObjectName(QStringLiteral("kpiCard%1").arg(i));
    card.frame->setLook(Tint{Ink::controlBackground, 1.0}, Tint{Ink::primary, 0.08}, 8);
    card.frame->setMinimumWidth(10);
    auto* v = new QVBoxLayout(card.frame);
    v->setContentsMargins(6, 6, 6, 6);
    v->setSpacing(2);
    // Texts that do not fit end in an ellipsis and show whole in their tooltip;
    // the value first shrinks to 75 % of its size.
    card.title = new ElidedLabel(QString(), Qt::ElideRight, card.frame);
    card.title->setObjectName(QStringLiteral("kpiTitle%1").arg(i));
    card.title->setFont(ViewPalette::font(TextStyle::caption2, QFont::Medium));
    card.value = new FittingLabel(0.75, card.frame);
    card.value->setBaseFont(ViewPalette::font(TextStyle::title3, QFont::Bold));
    card.value->setObjectName(QStringLiteral("kpiValue%1").arg(i));
    card.subtitle = new ElidedLabel(QString(), Qt::ElideRight, card.frame);
    card.subtitle->setObjectName(QStringLiteral("kpiSubtitle%1").arg(i));
    card.subtitle->setFont(ViewPalette::font(TextStyle::caption2, QFont::Normal));
    auto* valueSlot = new LabelSlot(card.frame);
    const QMargins margins = card.value->contentsMargins();
    // The height is measured once, here, and stays fixed when the value later shrinks to fit: 20
    // of text with margins of 2 above and below gives a slot of 24.
    valueSlot->hold(card.value, card.value->fontMetrics().height() + margins.top() + margins.bottom());
    // The slot is passed over when the policies are set, because it would lose its own fixed
    // vertical one. The captions get an ignored width, so a long text cannot widen its card and
    // the equal column stretches keep the four cards even.
    for (QWidget* l : std::initializer_list<QWidget*>{card.title, valueSlot, card.subtitle}) {
      l->setMinimumWidth(0);
      if (l != valueSlot)
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      v->addWidget(l);
    }
    grid->addWidget(card.frame, 0, i);
    grid->setColumnStretch(i, 1);
  }
  return strip;
}

// Connects each control to the selection. Icons, tooltips, the field's text and the check marks in
// the menu are left to refresh, which derives them from the state.
QWidget* TraceWaterfallView::buildFilterBar() {
  auto* bar = new QWidget(this);
  fillBackground(bar, QPalette::Window);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(10, 7, 10, 7);
  row->setSpacing(8);

  searchBox_ = new CardFrame(bar);
  auto* box = new QHBoxLayout(searchBox_);
  box->setContentsMargins(8, 4, 6, 4);
  box->setSpacing(6);
  searchIcon_ = ViewPalette::symbol(QStringLiteral("magnifyingglass"), color(Ink::secondary), 12, searchBox_);
  search_ = new QLineEdit(searchBox_);
  search_->setObjectName(QStringLiteral("searchField"));
  search_->setFrame(false);
  search_->setFont(ViewPalette::font(TextStyle::callout));
  search_->setAttribute(Qt::WA_MacShowFocusRect, false);
  // Its box turns the accent colour instead of a ring.
  search_->setProperty("drawsOwnFocus", true);
  // Lets eventFilter recolour the box as soon as focus moves; a focus change alone triggers no
  // refresh.
  search_->installEventFilter(this);
  // The textEdited signal reports typing but not setText, so the text that refresh puts in the
  // field does not come back as a new search.
  connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) { selection_.setSearchText(text); });
  clearSearch_ = new QToolButton(searchBox_);
  clearSearch_->setObjectName(QStringLiteral("clearSearch"));
  clearSearch_->setAutoRaise(true);
  clearSearch_->setToolTip(QStringLiteral("Clear search query"));
  clearSearch_->setIconSize(QSize(12, 12));
  // Only the state is cleared here; the field itself empties in the refresh that follows.
  connect(clearSearch_, &QToolButton::clicked, this, [this] { selection_.setSearchText(QString()); });
  box->addWidget(searchIcon_);
  box->addWidget(search_, 1);
  box->addWidget(clearSearch_);
  row->addWidget(searchBox_, 1);

  missesToggle_ = new QToolButton(bar);
  missesToggle_->setObjectName(QStringLiteral("missesOnly"));
  missesToggle_->setCheckable(true);
  missesToggle_->setText(QStringLiteral("Misses Only"));
  missesToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  missesToggle_->setFont(ViewPalette::font(TextStyle::caption, QFont::Medium));
  missesToggle_->setIconSize(QSize(11, 11));
  missesToggle_->setToolTip(QStringLiteral("Show only cache-miss and regression traces"));
  // Unlike textEdited, toggled also fires when code calls setChecked, so the guard is needed to
  // tell a click from refresh's own update.
  connect(missesToggle_, &QToolButton::toggled, this, [this](bool on) {
    if (!syncing_)
      selection_.setMissesOnly(on);
  });
  row->addWidget(missesToggle_);

  causeButton_ = new QToolButton(bar);
  causeButton_->setObjectName(QStringLiteral("rootCauseMenu"));
  causeButton_->setAutoRaise(true);
  causeButton_->setPopupMode(QToolButton::InstantPopup);
  causeButton_->setFixedWidth(24);
  causeButton_->setIconSize(QSize(16, 16));
  causeButton_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
  causeMenu_ = new QMenu(causeButton_);
  causeMenu_->addAction(QStringLiteral("All Root Causes"), this,
                        [this] { selection_.setSelectedRootCause(std::nullopt); });
  causeMenu_->addSeparator();
  // One action and one separator come first, so the cause at position k becomes action k + 2. The
  // refresh relies on this offset when it sets the check marks; another fixed entry above the
  // causes means changing it there too.
  for (RootCause cause : RootCause::allCases()) {
    causeMenu_->addAction(compactBadgeLabel(cause), this, [this, cause] { selection_.setSelectedRootCause(cause); });
  }
  causeButton_->setMenu(causeMenu_);
  row->addWidget(causeButton_);

  sortButton_ = new QToolButton(bar);
  sortButton_->setObjectName(QStringLiteral("sortOrder"));
  sortButton_->setAutoRaise(true);
  sortButton_->setIconSize(QSize(13, 13));
  connect(sortButton_, &QToolButton::clicked, this,
          [this] { selection_.setSortAscending(!selection_.sortAscending()); });
  row->addWidget(sortButton_);
  return bar;
}

// One page serves both an empty library and a filter that matches nothing. All its parts are
// created here, and refresh shows or hides them according to the feed's kind.
QWidget* TraceWaterfallView::buildEmptyState() {
  empty_ = new QWidget(this);
  empty_->setObjectName(QStringLiteral("emptyFeed"));
  auto* v = new QVBoxLayout(empty_);
  v->setContentsMargins(20, 20, 20, 20);
  v->setSpacing(10);
  v->addStretch(1);
  emptyIcon_ =
      ViewPalette::symbol(QStringLiteral("waveform.path.ecg.rectangle"), color(Tint{Ink::accent, 0.85}), 42, empty_);
  v->addWidget(emptyIcon_, 0, Qt::AlignHCenter);
  emptyTitle_ = ViewPalette::label({}, TextStyle::headline, color(Ink::primary), QFont::DemiBold, false, false, empty_);
  emptyTitle_->setObjectName(QStringLiteral("emptyTitle"));
  v->addWidget(emptyTitle_, 0, Qt::AlignHCenter);
  emptyMessage_ = ViewPalette::label({}, TextStyle::callout, color(Ink::secondary), QFont::Normal, false, true, empty_);
  emptyMessage_->setAlignment(Qt::AlignHCenter);
  emptyMessage_->setMaximumWidth(340);
  // Centred by stretches, not by the layout's alignment: an aligned label gets
  // its narrow size hint and the height of two lines, cutting the rest.
  auto* messageRow = new QHBoxLayout();
  messageRow->addStretch(1);
  // With 100 of 102 stretch parts the label gets nearly the whole width until it reaches its
  // maximum of 340; beyond that the two sides share the rest.
  messageRow->addWidget(emptyMessage_, 100);
  messageRow->addStretch(1);
  v->addLayout(messageRow);

  resetFilters_ = new QPushButton(QStringLiteral("Reset Filters"), empty_);
  resetFilters_->setObjectName(QStringLiteral("resetFilters"));
  connect(resetFilters_, &QPushButton::clicked, this, [this] { WaterfallActions::resetFilters(selection_); });
  v->addWidget(resetFilters_, 0, Qt::AlignHCenter);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  startProxy_ = new QPushButton(empty_);
  startProxy_->setObjectName(QStringLiteral("emptyStartProxy"));
  connect(startProxy_, &QPushButton::clicked, this, [this] { proxy_.startProxy(); });
  loadDemo_ = new QPushButton(QStringLiteral("Load 18-Turn Demo"), empty_);
  loadDemo_->setObjectName(QStringLiteral("emptyLoadDemo"));
  loadDemo_->setDefault(true);
  connect(loadDemo_, &QPushButton::clicked, this, [this] { library_.loadDemoDataset(); });
  buttons->addStretch(1);
  buttons->addWidget(startProxy_);
  buttons->addWidget(loadDemo_);
  buttons->addStretch(1);
  v->addLayout(buttons);
  v->addStretch(1);
  return empty_;
}

// Further calls return early until the refresh has begun. It lowers the flag as its first step, so
// a change signalled while it is running schedules another one and is not lost.
void TraceWaterfallView::scheduleRefresh() {
  if (refreshScheduled_)
    return;
  refreshScheduled_ = true;
  refreshThrottle_->request();
}

// Reads the current state afresh and writes it to the widgets, whichever signal asked for it. The
// order matters in the second half: the rows must be in the model before the selection is looked
// up among them.
void TraceWaterfallView::refresh() {
  refreshScheduled_ = false;
  const TraceList& visible = selection_.filteredTraces();

  const auto cards = KpiCardModel::strip(selection_.visibleKPIs());
  // The bound is the number of cards in the model, so the strip must not return more than the four
  // that buildKpiStrip created.
  for (size_t i = 0; i < cards.size(); ++i) {
    kpis_[i].title->setText(cards[i].title);
    kpis_[i].value->setFittedText(cards[i].value);
    ViewPalette::setLabelColor(kpis_[i].value, color(cards[i].accent));
    kpis_[i].subtitle->setText(cards[i].subtitle);
    kpis_[i].title->setTextColor(color(Ink::secondary));
    kpis_[i].subtitle->setTextColor(color(Ink::tertiary));
  }

  const FilterBarModel bar = FilterBarModel::make(selection_.searchText(), selection_.missesOnly(),
                                                  selection_.selectedRootCause(), selection_.sortAscending());
  // Stays raised to the end of the function, covering the toggle's setChecked as well as the
  // changes of rows and current row, whose handlers would otherwise write to the selection.
  syncing_ = true;
  search_->setPlaceholderText(bar.searchPlaceholder);
  // Equal text is left alone because setText moves the cursor to the end, which would disturb
  // someone typing in the middle of the query.
  if (search_->text() != selection_.searchText())
    search_->setText(selection_.searchText());
  clearSearch_->setVisible(bar.showsClearSearch);
  ViewPalette::setButtonSymbol(clearSearch_, QStringLiteral("xmark.circle.fill"), color(Ink::secondary));
  // The focus is asked for again here; otherwise a refresh during typing would take the accent
  // border away.
  searchBox_->setLook(Tint{Ink::controlBackground, 1.0},
                      search_->hasFocus() ? Tint{Ink::accent, 0.6} : Tint{Ink::primary, 0.1}, 7);
  missesToggle_->setChecked(bar.missesOnly);
  const QColor red = color(Ink::red);
  ViewPalette::setButtonSymbol(missesToggle_, QStringLiteral("exclamationmark.triangle.fill"),
                               bar.missesOnly ? red : color(Ink::secondary));
  // The colours are written into the style sheet as hex values and do not follow the palette by
  // themselves, so the string is built anew on each refresh and applied only if it differs.
  const QString missesStyle =
      QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 5px; padding: 2px 6px; color: %2; }"
                     "QToolButton:checked { background: %3; border-color: %4; color: %4; }")
          .arg(color(Tint{Ink::primary, 0.15}).name(QColor::HexArgb), color(Ink::primary).name(QColor::HexArgb),
               color(Tint{Ink::red, 0.16}).name(QColor::HexArgb), red.name(QColor::HexArgb));
  ViewPalette::setStyleSheetIfChanged(missesToggle_, missesStyle);
  ViewPalette::setButtonSymbol(causeButton_, bar.causeMenuIcon,
                               color(selection_.selectedRootCause() ? Ink::accent : Ink::secondary));
  causeButton_->setToolTip(bar.causeMenuTooltip);
  const QList<QAction*> actions = causeMenu_->actions();
  // Action 0 is the entry for all causes and action 1 the separator, so entry 0 marks action 2.
  // The second condition stops the loop if the menu has fewer actions than the model has entries.
  for (size_t i = 0; i < bar.causeEntries.size() && i + 2 < static_cast<size_t>(actions.size()); ++i) {
    actions[static_cast<qsizetype>(i + 2)]->setIcon(
        bar.causeEntries[i].checked ? SymbolIcons::icon(QStringLiteral("checkmark"), color(Ink::primary)) : QIcon());
  }
  ViewPalette::setButtonSymbol(sortButton_, QStringLiteral("arrow.up.arrow.down"), color(bar.sortColor));
  sortButton_->setToolTip(bar.sortTooltip);

  // Must be read before setTraces, while the view still shows the old rows. The trace at the top
  // is remembered along with its row number, because that number changes when rows go in above it.
  const ScrollAnchor anchor = scrollAnchor();
  const TracePtr topTrace = anchor.topRow >= 0 ? model_->traceAt(anchor.topRow) : nullptr;
  if (model_->setTraces(visible)) {
    // The new rows' geometry now, in this frame's repaint, rather than on the
    // view's own deferred layout a turn later, which repaints the rows again.
    list_->doItemsLayout();
    restoreScrollAnchor(anchor, topTrace.get());
  }
  model_->setSelectedID(selection_.selectedTraceID());

  const EmptyFeedModel feed = EmptyFeedModel::make(
      static_cast<int64_t>(visible.size()), static_cast<int64_t>(library_.allTraces().size()),
      proxy_.configuredProxyPort(), proxy_.isProxyRunning(), proxy_.isProxyTransitioning(), library_.isWorking());
  body_->setCurrentWidget(feed.kind == EmptyFeedModel::Kind::list ? static_cast<QWidget*>(list_) : empty_);
  emptyTitle_->setText(feed.title);
  emptyMessage_->setText(feed.message);
  // The noTraces kind shows the message with the start and demo buttons, while noMatch shows the
  // title with the reset button alone.
  emptyMessage_->setVisible(feed.kind == EmptyFeedModel::Kind::noTraces);
  resetFilters_->setVisible(feed.kind == EmptyFeedModel::Kind::noMatch);
  startProxy_->setVisible(feed.kind == EmptyFeedModel::Kind::noTraces);
  loadDemo_->setVisible(feed.kind == EmptyFeedModel::Kind::noTraces);
  startProxy_->setText(feed.startTitle);
  ViewPalette::setButtonSymbol(startProxy_, QStringLiteral("play.fill"), color(Ink::primary));
  startProxy_->setEnabled(feed.startEnabled);
  ViewPalette::setButtonSymbol(loadDemo_, QStringLiteral("sparkles"), color(Ink::primary));
  loadDemo_->setEnabled(feed.demoEnabled);
  ViewPalette::setSymbol(emptyIcon_, QStringLiteral("waveform.path.ecg.rectangle"), color(Tint{Ink::accent, 0.85}), 42);

  // Comes after the rows are in place, so the row numbers are the new ones. The pending flag is
  // then dropped, or each later batch of live traces would pull the list back to the selected row.
  syncCurrentRow(scrollPending_);
  scrollPending_ = false;
  syncing_ = false;
}

// Moves the view's current row to the state's selection, so the navigation keys start from there.
// It puts back the earlier value of syncing_ and not false, because refresh calls it with its own
// guard still raised.
void TraceWaterfallView::syncCurrentRow(bool scroll) {
  const bool wasSyncing = syncing_;
  syncing_ = true;
  const std::optional<UUID>& id = selection_.selectedTraceID();
  const TracePtr selected = id ? selection_.selectedTrace() : nullptr;
  // The record is used if the state can supply it, and the bare ID otherwise. Without an ID the
  // row is -1, which leads to the branch that clears the current row as well as any selection.
  const int row = selected ? model_->rowOf(*selected) : (id ? model_->rowOf(*id) : -1);
  if (row >= 0) {
    const QModelIndex index = model_->index(row);
    // NoUpdate moves the current index without selecting the cell.
    if (list_->selectionModel()->currentIndex() != index)
      list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    if (scroll)
      scrollToRow(row);
  } else {
    // A hidden or absent selection shows no row selected; the state keeps it.
    list_->selectionModel()->clear();
  }
  syncing_ = wasSyncing;
}

TraceWaterfallView::ScrollAnchor TraceWaterfallView::scrollAnchor() const {
  ScrollAnchor anchor;
  const QScrollBar* bar = list_->verticalScrollBar();
  // The newest row is the top one newest first, the bottom one oldest first.
  anchor.atNewest = selection_.sortAscending() ? bar->value() >= bar->maximum() : bar->value() <= bar->minimum();
  // The probe finds the row cut by the viewport's top edge. Scrolled down by 70 with rows of 52,
  // that is row 1 with a top of -18. An empty list gives an invalid index, and the row fields keep
  // their defaults.
  const QModelIndex top = list_->indexAt(QPoint(1, 1));
  if (top.isValid()) {
    anchor.topRow = top.row();
    const QRect rect = list_->visualRect(top);
    anchor.topOffset = rect.top();
    anchor.rowHeight = rect.height();
  }
  return anchor;
}

void TraceWaterfallView::restoreScrollAnchor(const TraceWaterfallView::ScrollAnchor& anchor,
                                             const TraceRecord* topTrace) {
  // As a log view does: new rows at the newest end stay in sight while the
  // list shows that end; anywhere else the rows in sight stay where they are.
  // Rows are all one height: the rows that went in above the top one say how
  // far it moved, without laying out 100,000 rows at once.
  QScrollBar* bar = list_->verticalScrollBar();
  // The top end is a fixed value, but the bottom depends on the new number of rows, so it is left
  // to scrollToBottom to find.
  if (anchor.atNewest) {
    if (selection_.sortAscending())
      list_->scrollToBottom();
    else
      bar->setValue(bar->minimum());
    return;
  }
  if (!topTrace || anchor.rowHeight <= 0)
    return;
  // A top trace that kept its row, moved up or is no longer listed needs no correction, and the
  // bar stays as it is.
  const int row = model_->rowOf(*topTrace);
  if (row <= anchor.topRow)
    return;
  // If the top trace was row 10 and three rows went in above it, it is now row 13 and the bar
  // moves on by 3 × 52 = 156 pixels.
  bar->setValue(bar->value() + (row - anchor.topRow) * anchor.rowHeight);
}

// Lets scrollTo work out the target, then sets the bar back and animates to it. A row already in
// full view gives the same value before and after, so nothing moves. In a hidden view the bar
// simply stays at the target.
void TraceWaterfallView::scrollToRow(int row) {
  QScrollBar* bar = list_->verticalScrollBar();
  const int from = bar->value();
  list_->scrollTo(model_->index(row), QAbstractItemView::EnsureVisible);
  const int to = bar->value();
  if (from == to || !isVisible())
    return;
  bar->setValue(from);
  // The bar is the animation's parent, so the animation cannot outlive the object it drives;
  // normally it deletes itself when it stops.
  auto* animation = new QPropertyAnimation(bar, "value", bar);
  animation->setDuration(120);
  animation->setEasingCurve(QEasingCurve::InOutQuad);
  animation->setStartValue(from);
  animation->setEndValue(to);
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void TraceWaterfallView::onCurrentRowChanged(int row) {
  // Model resets and programmatic changes never write back; "no row" is never written.
  if (syncing_ || row < 0 || row >= model_->rowCount())
    return;
  // Just the ID is written. The highlight and any scrolling follow from the selection's change
  // signal, the same way as for a change made elsewhere.
  selection_.setSelectedTraceID(model_->traceAt(row)->id);
}

// Takes the look from the event's type, since the filter runs before the field has handled the
// event. The event is then passed on, so the field still receives it.
bool TraceWaterfallView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == search_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    searchBox_->setLook(Tint{Ink::controlBackground, 1.0},
                        event->type() == QEvent::FocusIn ? Tint{Ink::accent, 0.6} : Tint{Ink::primary, 0.1}, 7);
  }
  return QWidget::eventFilter(watched, event);
}

// Cached rows hold widths measured in the old font, so a font change drops them. A palette change
// needs a refresh because the symbols and the toggle's style sheet were made with the old colours.
void TraceWaterfallView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange)
    delegate_->clearCache();
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
    scheduleRefresh();
}

} // namespace quillbrook
