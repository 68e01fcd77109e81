/*
 * Lays out the main window's content, a sidebar beside either the home screen or the trace
 * columns, and keeps it in step with AppState. User actions go out as calls or flags on the state,
 * and the state's signals come back to drive the toolbar, the overlays, the detail page and the
 * sheets. Changes to the trace list and the selection are gathered and handled together in a later
 * turn of the event loop, so that the diff and the replay are recomputed only where needed.
 */
#include "app/WorkbenchView.h"

#include "app/OverlayViews.h"
#include "browser/SidebarView.h"
#include "browser/TraceWaterfallView.h"
#include "feedback/FeedbackView.h"
#include "inspector/InspectorView.h"
#include "platform/SymbolIcons.h"
#include "proxysetup/HomeQuickStartView.h"
#include "proxysetup/ProxyConfigSheet.h"
#include "state/AppState.h"
#include "state/CommandTexts.h"
#include "state/TraceQueries.h"
#include "widgets/TabOrder.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <utility>

namespace quillbrook {

namespace {
const QColor kGreen(52, 199, 89);
// Shared by the inspector's own minimum and the column arithmetic in distributeColumns, which have
// to agree.
constexpr int inspectorMinimumWidth = 440;

QColor accent(const QWidget* widget) { return widget->palette().color(QPalette::Highlight); }
QColor plain(const QWidget* widget) { return widget->palette().color(QPalette::WindowText); }

QAction* toolbarAction(QToolBar* toolbar, const QString& title, const char* name) {
  auto* action = new QAction(CommandTexts::escapedTitle(title), toolbar);
  action->setObjectName(QString::fromUtf8(name));
  // A toolbar button displays the icon text, which Qt would otherwise derive from the action's
  // text.
  action->setIconText(title);
  return action;
}

// A new icon repaints the action's toolbar button and lays the bar out: an
// unchanged one is not set anew.
void setActionSymbol(QAction* action, const QString& name, const QColor& tint) {
  // Name and tint together form the key, for example the symbol name followed by "#ff34c759" for
  // kGreen. The start/stop icon is thus redrawn when only its colour changes.
  const QString key = name + QLatin1Char(' ') + tint.name(QColor::HexArgb);
  if (action->property("symbolIcon").toString() == key)
    return;
  action->setProperty("symbolIcon", key);
  action->setIcon(SymbolIcons::icon(name, tint));
}
} // namespace

WorkbenchView::WorkbenchView(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setObjectName(QStringLiteral("workbench"));
  buildLayout();
  buildToolbar();

  // Created after the splitter, so both overlays stack above it as later siblings.
  banner_ = new ErrorBannerView(this);
  toast_ = new ToastView(this);
  connect(banner_, &ErrorBannerView::dismissRequested, this, [this] { state_.dismissBanner(); });
  connect(&state_, &AppState::bannerErrorChanged, this, [this] {
    // The text comes before the placement, because the banner's height depends on it.
    banner_->setMessage(state_.bannerError());
    banner_->placeIn(size());
  });
  connect(&state_, &AppState::toastMessageChanged, this, [this] {
    toast_->setMessage(state_.toastMessage());
    toast_->placeIn(size());
  });
  // The signals report later changes only, so messages that are already set are taken over here.
  banner_->setMessage(state_.bannerError());
  toast_->setMessage(state_.toastMessage());

  connect(&state_, &AppState::showingHomeChanged, this, &WorkbenchView::showDetail);
  showDetail();

  connect(&state_, &AppState::showingHomeChanged, this, &WorkbenchView::refreshToolbar);
  for (auto signal : {&ProxyController::isProxyRunningChanged, &ProxyController::isProxyTransitioningChanged,
                      &ProxyController::activeProxyPortChanged, &ProxyController::configuredProxyPortChanged})
    connect(&state_.proxy(), signal, this, &WorkbenchView::refreshToolbar);
  for (auto signal : {&TraceLibrary::isWorkingChanged, &TraceLibrary::allTracesChanged})
    connect(&state_.library(), signal, this, &WorkbenchView::refreshToolbar);
  refreshToolbar();

  connect(&state_, &AppState::showingProxyConfigSheetChanged, this, &WorkbenchView::presentProxyConfigSheet);
  connect(&state_, &AppState::showingFeedbackSheetChanged, this, &WorkbenchView::presentFeedbackSheet);
  connect(&state_, &AppState::showingClearConfirmationChanged, this, &WorkbenchView::presentClearAlert);

  // The starting values for runChangeHandlers: what the state holds now does not count as a
  // change.
  lastTraceCount_ = state_.library().allTraces().size();
  lastSelection_ = state_.selection().selectedTraceID();
  connect(&state_.library(), &TraceLibrary::traceInserted, this, [this](size_t index) {
    // The index holds for this moment, as a later insertion may shift it, so the session is looked
    // up now and not in the delayed handler.
    std::string session = sessionBucketID(*state_.library().allTraces()[index]);
    // One entry per session is enough, however many of its traces arrive before the handler runs.
    if (std::find(grownSessions_.begin(), grownSessions_.end(), session) == grownSessions_.end())
      grownSessions_.push_back(std::move(session));
  });
  // A replaced list cannot be described by the sessions that grew, so this mark makes the handler
  // recompute regardless of session.
  connect(&state_.library(), &TraceLibrary::tracesReplaced, this, [this] { listReplaced_ = true; });
  connect(&state_.library(), &TraceLibrary::allTracesChanged, this, &WorkbenchView::scheduleChangeHandlers);
  connect(&state_.selection(), &BrowserSelection::selectedTraceIDChanged, this, &WorkbenchView::scheduleChangeHandlers);
}

WorkbenchView::~WorkbenchView() = default;

// Two splitters are nested: the outer one parts the sidebar from a stack of pages, and the trace
// page is itself a splitter of waterfall and inspector. Their minimum widths, 270 + 380 + 440 =
// 1090 plus the handles, have to fit the 1180 that MainWindow sets as the workbench's minimum.
void WorkbenchView::buildLayout() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);

  auto* mainSplitter = new QSplitter(Qt::Horizontal, this);
  mainSplitter_ = mainSplitter;
  mainSplitter->setObjectName(QStringLiteral("sidebarSplit"));
  auto* sidebar = new SidebarView(state_, mainSplitter);
  sidebar_ = sidebar;
  sidebar->setMinimumWidth(270);
  sidebar->setMaximumWidth(355);

  detail_ = new QStackedWidget(mainSplitter);
  homeScreen_ = new HomeQuickStartView(state_, detail_);
  homeScreen_->setMinimumWidth(720);

  traceSplitter_ = new QSplitter(Qt::Horizontal, detail_);
  traceSplitter_->setObjectName(QStringLiteral("traceSplit"));
  auto* waterfall = new TraceWaterfallView(state_.library(), state_.selection(), state_.proxy(), traceSplitter_);
  waterfall_ = waterfall;
  waterfall->setMinimumWidth(380);
  waterfall->setMaximumWidth(580);
  auto* inspector =
      new InspectorView(state_.library(), state_.selection(), state_.inspector(), state_.exports(), traceSplitter_);
  inspector_ = inspector;
  inspector->setMinimumWidth(inspectorMinimumWidth);
  traceSplitter_->addWidget(waterfall);
  traceSplitter_->addWidget(inspector);
  traceSplitter_->setChildrenCollapsible(false);
  // A stretch of 0 against 1 gives extra width to the inspector when the window grows.
  traceSplitter_->setStretchFactor(0, 0);
  traceSplitter_->setStretchFactor(1, 1);
  // Provisional: distributeColumns sets the real sizes at the first resize.
  traceSplitter_->setSizes({455, 700});

  // Stands in for both real pages while holdDetailUntilLoaded is in force.
  blank_ = new QWidget(detail_);
  blank_->setObjectName(QStringLiteral("blankDetail"));
  detail_->addWidget(homeScreen_);
  detail_->addWidget(traceSplitter_);
  detail_->addWidget(blank_);

  mainSplitter->addWidget(sidebar);
  mainSplitter->addWidget(detail_);
  // Only the sidebar column can be folded away, by dragging the divider.
  mainSplitter->setCollapsible(0, true);
  mainSplitter->setCollapsible(1, false);
  mainSplitter->setStretchFactor(0, 0);
  mainSplitter->setStretchFactor(1, 1);
  mainSplitter->setSizes({300, 1000});
  layout->addWidget(mainSplitter);
}

void WorkbenchView::buildToolbar() {
  toolbar_ = new QToolBar(QStringLiteral("Workbench"), this);
  toolbar_->setObjectName(QStringLiteral("workbenchToolbar"));
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

  homeAction_ = toolbarAction(toolbar_, QStringLiteral("Home"), "toolbarHome");
  connect(homeAction_, &QAction::triggered, this, [this] { CommandTexts::toggleHome(state_); });
  toolbar_->addAction(homeAction_);

  // The expanding spacer takes the free width, leaving Home at the left and pushing the later
  // actions to the right.
  auto* spacer = new QWidget(toolbar_);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  toolbar_->addWidget(spacer);

  // A placeholder title: refreshToolbar sets the one that fits the state before the constructor
  // ends.
  startStopAction_ = toolbarAction(toolbar_, QStringLiteral("Start Proxy"), "toolbarStartStop");
  connect(startStopAction_, &QAction::triggered, this, [this] { state_.proxy().toggleProxy(); });
  loadDemoAction_ = toolbarAction(toolbar_, QStringLiteral("Load Demo"), "toolbarLoadDemo");
  // This icon and those of the three actions below are set once; refreshToolbar renews only the
  // Home and start/stop icons.
  loadDemoAction_->setIcon(SymbolIcons::icon(QStringLiteral("sparkles"), plain(this)));
  loadDemoAction_->setToolTip(CommandTexts::loadDemoToolbarTooltip());
  connect(loadDemoAction_, &QAction::triggered, this, [this] { state_.library().loadDemoDataset(); });
  clearAction_ = toolbarAction(toolbar_, QStringLiteral("Clear Traces"), "toolbarClear");
  clearAction_->setIcon(SymbolIcons::icon(QStringLiteral("trash"), plain(this)));
  clearAction_->setToolTip(QStringLiteral("Clear captured traces & demo data"));
  connect(clearAction_, &QAction::triggered, this, [this] { state_.setShowingClearConfirmation(true); });
  exportAction_ = toolbarAction(toolbar_, QStringLiteral("Export"), "toolbarExport");
  exportAction_->setIcon(SymbolIcons::icon(QStringLiteral("square.and.arrow.up"), plain(this)));
  exportAction_->setToolTip(CommandTexts::exportToolbarTooltip());
  connect(exportAction_, &QAction::triggered, this, [this] { state_.exports().exportRedactedBundle(); });
  feedbackAction_ = toolbarAction(toolbar_, QStringLiteral("Feedback"), "toolbarFeedback");
  feedbackAction_->setIcon(
      SymbolIcons::icon(QStringLiteral("bubble.left.and.exclamationmark.bubble.right"), plain(this)));
  feedbackAction_->setToolTip(QStringLiteral("Send Feedback or Report a Bug"));
  connect(feedbackAction_, &QAction::triggered, this, [this] { state_.setShowingFeedbackSheet(true); });

  // The order in this list is the order on the bar.
  for (QAction* action : {startStopAction_, loadDemoAction_, clearAction_, exportAction_, feedbackAction_}) {
    toolbar_->addAction(action);
  }
}

// Reads everything afresh from the state, so it does not matter which signal called it or how
// often. The theme colours for Home and start/stop are read on each call too.
void WorkbenchView::refreshToolbar() {
  const bool home = state_.showingHome();
  setActionSymbol(homeAction_, CommandTexts::homeToolbarIcon(state_), home ? accent(this) : plain(this));
  homeAction_->setToolTip(CommandTexts::homeToolbarTooltip(state_));

  const bool running = state_.proxy().isProxyRunning();
  const QString title = CommandTexts::startStopToolbarTitle(state_);
  startStopAction_->setText(CommandTexts::escapedTitle(title));
  // Once set explicitly, the icon text no longer follows setText, so both are updated together.
  startStopAction_->setIconText(title);
  setActionSymbol(startStopAction_, CommandTexts::startStopToolbarIcon(state_), running ? kGreen : accent(this));
  startStopAction_->setToolTip(CommandTexts::startStopToolbarTooltip(state_));
  startStopAction_->setEnabled(CommandTexts::toolbarStartStopEnabled(state_));

  loadDemoAction_->setEnabled(CommandTexts::toolbarLoadDemoEnabled(state_));
  clearAction_->setEnabled(CommandTexts::toolbarClearEnabled(state_));
  exportAction_->setEnabled(CommandTexts::toolbarExportEnabled(state_));
}

bool WorkbenchView::showsHomeScreen() const { return detail_->currentWidget() == homeScreen_; }

// The single place that picks the visible page. A hold wins over the home flag; without one the
// flag decides.
void WorkbenchView::showDetail() {
  if (holding_)
    detail_->setCurrentWidget(blank_);
  else
    detail_->setCurrentWidget(state_.showingHome() ? homeScreen_ : traceSplitter_);
}

// Shows the blank page until there is something to decide on. It has to be called before loading
// starts, because the end of a load is recognised by having seen its beginning.
void WorkbenchView::holdDetailUntilLoaded() {
  holding_ = true;
  showDetail();
  // Several signals lead here. The first ends the hold, and later ones find holding_ false and do
  // nothing.
  const auto release = [this] {
    if (!holding_)
      return;
    holding_ = false;
    showDetail();
  };
  connect(&state_.library(), &TraceLibrary::isLoadingDatabaseChanged, this, [this, release] {
    // A false value counts only after a true one, so a signal that comes before the load has begun
    // does not end the hold.
    if (state_.library().isLoadingDatabase())
      sawLoading_ = true;
    else if (sawLoading_)
      release(); // also after a failed load: its banner shows over the workbench
  });
  // A change to the traces or a switch of the home flag ends the wait as well, whether or not a
  // load was seen.
  connect(&state_.library(), &TraceLibrary::allTracesChanged, this, release);
  connect(&state_, &AppState::showingHomeChanged, this, release);
}

// The first real width decides the columns: the inspector keeps its minimum,
// the sidebar gets what its content asks for (270 to 300), the waterfall the
// rest up to its ideal. Later growth goes to the inspector.
void WorkbenchView::distributeColumns(int width) {
  constexpr int sidebarMinimum = 270, sidebarIdeal = 300, waterfallMinimum = 380, waterfallIdeal = 455;
  // With handles of 5 pixels, a width of 1180 and a sidebar that wants 300, the sidebar gets
  // min(350, 300) = 300 and the detail 875. The waterfall gets 875 - 5 - 440 = 430, which leaves
  // the inspector its minimum of 440. At 1400 the waterfall stops at 455 and the inspector takes
  // 635.
  const int handles = mainSplitter_->handleWidth() + traceSplitter_->handleWidth();
  // The result is never below 270, which keeps the bounds of the next clamp in order, as
  // std::clamp requires.
  const int wanted = std::clamp(sidebar_->widget()->sizeHint().width(), sidebarMinimum, sidebarIdeal);
  const int sidebar = std::clamp(width - handles - waterfallMinimum - inspectorMinimumWidth, sidebarMinimum, wanted);
  const int detail = width - sidebar - mainSplitter_->handleWidth();
  const int waterfall =
      std::clamp(detail - traceSplitter_->handleWidth() - inspectorMinimumWidth, waterfallMinimum, waterfallIdeal);
  mainSplitter_->setSizes({sidebar, detail});
  traceSplitter_->setSizes({waterfall, detail - traceSplitter_->handleWidth() - waterfall});
}

void WorkbenchView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Done once: a repeat on later resizes would undo the divider positions the user has dragged.
  if (!columnsDistributed_) {
    columnsDistributed_ = true;
    distributeColumns(event->size().width());
  }
  // The overlays are in no layout, so they are moved by hand and put back on top of the splitter.
  banner_->placeIn(event->size());
  toast_->placeIn(event->size());
  banner_->raise();
  toast_->raise();
}

// Tab follows the layout, sidebar, filter bar, list, inspector, whatever order
// the views built their widgets in, and wraps around inside the workbench.
bool WorkbenchView::focusNextPrevChild(bool next) {
  // The list follows the page: with the home screen in front, the trace columns drop out of the
  // tab order.
  const QList<QWidget*> panes =
      showsHomeScreen() ? QList<QWidget*>{sidebar_, homeScreen_} : QList<QWidget*>{sidebar_, waterfall_, inspector_};
  // Without a target in these panes, Qt's own focus handling takes over.
  QWidget* target = TabOrder::next(panes, QApplication::focusWidget(), next);
  if (!target)
    return QWidget::focusNextPrevChild(next);
  target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  // A scroll area reveals the focused widget when it moves the focus itself, which is bypassed
  // here. So each area between the target and the workbench is told to scroll, the innermost
  // first.
  for (QWidget* w = target->parentWidget(); w && w != this; w = w->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(w))
      area->ensureWidgetVisible(target);
  return true;
}

// ---- Change handlers -------------------------------------------------------------

void WorkbenchView::scheduleChangeHandlers() {
  // One pending run covers all changes up to then, because it compares the state with the last
  // values seen.
  if (handlersScheduled_)
    return;
  handlersScheduled_ = true;
  // Queued, so a live trace that is appended and then selected is seen whole.
  QTimer::singleShot(0, this, &WorkbenchView::runChangeHandlers);
}

void WorkbenchView::runChangeHandlers() {
  // Cleared first, so that a change made by the calls below can schedule another run.
  handlersScheduled_ = false;
  const size_t count = state_.library().allTraces().size();
  const std::optional<UUID> selection = state_.selection().selectedTraceID();
  const bool countChanged = count != lastTraceCount_;
  const bool selectionChanged = selection != lastSelection_;
  // The collected marks are taken and emptied in one step, so the next run starts with none and
  // nothing is counted twice.
  const bool replaced = std::exchange(listReplaced_, false);
  const std::vector<std::string> grown = std::exchange(grownSessions_, {});
  lastTraceCount_ = count;
  lastSelection_ = selection;
  const auto grew = [&grown](const std::string& session) {
    return std::find(grown.begin(), grown.end(), session) != grown.end();
  };
  // Say a trace of session B arrives while one of session A is selected: the count differs and
  // grown holds only B, so the diff stays as it is. Had it been of session A, the diff would be
  // computed again.
  if (countChanged) {
    // Comes first, since the diff and the comparison below must work with a selection that has
    // been repaired.
    state_.selection().ensureValidSelection();
    // A trace of another session changes neither the selected trace's diff nor
    // a replay of one session: live intake recomputes only what it touched.
    const TracePtr selected = state_.selection().selectedTrace();
    // The third test catches a repair made just now: the current ID then differs from the one read
    // at the top.
    if (replaced || selectionChanged || state_.selection().selectedTraceID() != selection ||
        (selected && grew(sessionBucketID(*selected))))
      state_.inspector().computeByteDiffForSelection();
    // The replay runs again only while its tab is selected. Without a session scope, every change
    // in the count leads to a new run.
    if (state_.inspector().selectedInspectorTab() == InspectorTab::shadowReplay) {
      const std::optional<std::string> scope = state_.inspector().replaySessionScope();
      if (replaced || !scope || grew(*scope))
        state_.inspector().runShadowReplay();
    }
    // The diff just computed is that of the repaired selection.
    lastSelection_ = state_.selection().selectedTraceID();
  } else if (selectionChanged) {
    // The list kept its size and only the selection moved, so the diff is enough and the replay is
    // left alone.
    state_.inspector().computeByteDiffForSelection();
  }
}

// ---- Sheets and alert ------------------------------------------------------------

namespace {
// The flag goes back to false however the sheet closes: its own buttons, the
// window's close button or its deletion.
void presentSheet(QObject* context, QPointer<QDialog>& slot, QDialog* dialog, const std::function<void()>& onClosed) {
  // Set before the dialog opens, so a repeated request already finds it. The guarded pointer
  // empties itself when the dialog is deleted.
  slot = dialog;
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  // A normal close reaches onClosed twice, through finished and then destroyed, so the callback
  // must bear repetition; setting a flag to false does. Both connections end when the context is
  // destroyed.
  QObject::connect(dialog, &QDialog::finished, context, onClosed);
  QObject::connect(dialog, &QObject::destroyed, context, onClosed);
  dialog->open();
}
} // namespace

// The flag in the state decides: true opens a sheet unless one exists, false closes the one that
// is there. Menu entries and other code therefore need only the flag, not the dialog.
void WorkbenchView::presentProxyConfigSheet() {
  if (state_.showingProxyConfigSheet()) {
    if (proxySheet_)
      return;
    // Parented to the top-level window, so the window modality covers the toolbar and not just the
    // workbench.
    presentSheet(this, proxySheet_, new ProxyConfigSheet(state_.proxy(), state_.exports(), window()),
                 [this] { state_.setShowingProxyConfigSheet(false); });
  } else if (proxySheet_) {
    proxySheet_->close();
  }
}

// Follows the same pattern as the proxy sheet: the pointer prevents a second dialog, and closing
// resets the flag.
void WorkbenchView::presentFeedbackSheet() {
  if (state_.showingFeedbackSheet()) {
    if (feedbackSheet_)
      return;
    presentSheet(this, feedbackSheet_, new FeedbackView(window()), [this] { state_.setShowingFeedbackSheet(false); });
  } else if (feedbackSheet_) {
    feedbackSheet_->close();
  }
}

// Driven by its flag like the sheets, but built here as a message box, whose buttons decide
// whether anything is deleted.
void WorkbenchView::presentClearAlert() {
  if (!state_.showingClearConfirmation()) {
    if (clearAlert_)
      clearAlert_->close();
    return;
  }
  if (clearAlert_)
    return;
  auto* alert = new QMessageBox(window());
  alert->setObjectName(QStringLiteral("clearAlert"));
  alert->setIcon(QMessageBox::Warning);
  alert->setWindowTitle(CommandTexts::clearAlertTitle());
  alert->setText(CommandTexts::clearAlertTitle());
  alert->setTextFormat(Qt::PlainText);
  // Qt creates the informative label in this call, so the lookup by its internal object name has
  // to come after it. If the name is not found, the alert keeps Qt's default format and width.
  alert->setInformativeText(CommandTexts::clearAlertMessage(state_));
  // The message names a file path: never let it be read as rich text.
  if (auto* informative = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    informative->setTextFormat(Qt::PlainText);
    // Wide enough for the database path on one line, within reason for the screen.
    const int path = QFontMetrics(informative->font()).horizontalAdvance(state_.library().databasePath());
    const QScreen* screen = window()->screen();
    const int cap = screen ? screen->availableGeometry().width() * 2 / 3 : 900;
    // A path 300 pixels wide gives max(420, 308) = 420. One of 1200 on a screen with 1440
    // available is cut from 1208 to the cap, 1440 * 2 / 3 = 960.
    informative->setMinimumWidth(std::min(std::max(420, path + 8), cap));
  }
  QPushButton* cancel = alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  QPushButton* confirm = alert->addButton(QStringLiteral("Clear All Traces"), QMessageBox::DestructiveRole);
  confirm->setObjectName(QStringLiteral("clearAllTracesButton"));
  cancel->setObjectName(QStringLiteral("cancelClearButton"));
  // Cancel is both the default and the escape button, so a hasty Return or Escape leaves the
  // traces in place.
  alert->setDefaultButton(cancel);
  alert->setEscapeButton(cancel);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setWindowModality(Qt::WindowModal);
  clearAlert_ = alert;
  // The clicked button is compared by pointer, because the result code of a custom button has no
  // defined meaning. Closing the alert in any other way deletes nothing.
  connect(alert, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton* button) {
    if (button == confirm)
      state_.library().clearAllTraces();
  });
  connect(alert, &QMessageBox::finished, this, [this] { state_.setShowingClearConfirmation(false); });
  // Covers an alert that is deleted without finishing, for example with its parent window; the
  // flag would otherwise stay true with nothing on screen.
  connect(alert, &QObject::destroyed, this, [this] { state_.setShowingClearConfirmation(false); });
  alert->open();
}

} // namespace quillbrook
