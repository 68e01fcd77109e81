/*
 * Builds the sidebar once as a fixed column of sections, then keeps it in step with AppState.
 * State signals do not touch the widgets directly: they queue one refresh, which derives a new
 * SidebarModel, updates the fixed widgets and rebuilds the provider or session rows only where
 * they differ from those last shown. Clicks go the other way, through SidebarActions or AppState,
 * and come back as signals. A palette change forces both row lists to be rebuilt, because their
 * labels were given finished colours.
 */
#include "views/SidebarView.h"

#include "platform/SymbolIcons.h"
#include "state/AppState.h"
#include "state/ShortcutText.h"
#include "state/SidebarActions.h"
#include "views/BrowserStyle.h"
#include "views/CardFrame.h"
#include "views/ClickableCard.h"
#include "views/ElidedLabel.h"
#include "views/ProxyStatusCard.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace quillbrook {
namespace {

using ViewPalette::TextStyle;
using BrowserStyle::color;

// The ink becomes a colour value here, so the label receives the palette's colour as it stands at
// the time of the call.
QLabel* plain(const QString& text, TextStyle style, Ink ink, QFont::Weight weight, bool mono, QWidget* parent,
              bool wrap = false)
{
  return ViewPalette::label(text, style, color(ink), weight, mono, wrap, parent);
}

// A pill with a short text, sized by its label and padding. The radius of -1 selects the capsule
// shape, and the border width drops to 0 when no border tint is given.
CardFrame* capsule(const QString& text, Ink ink, Tint fill, std::optional<Tint> border, QFont::Weight weight, int hpad,
                   QWidget* parent)
{
  auto* c = new CardFrame(parent);
  c->setLook(fill, border, -1, border ? 0.6 : 0);
  auto* row = new QHBoxLayout(c);
  row->setContentsMargins(hpad, 2, hpad, 2);
  row->addWidget(plain(text, TextStyle::caption2, ink, weight, false, c));
  return c;
}

// A negative radius means half the shorter side, so the 7 by 7 frame gets a radius of 3.5 and
// appears as a circle.
CardFrame* dot(Ink ink, QWidget* parent)
{
  auto* d = new CardFrame(parent);
  d->setLook(Tint{ink, 1.0}, std::nullopt, -1, 0);
  d->setFixedSize(7, 7);
  return d;
}

// Empties a list before its rows are made again. It deals with widgets placed directly in the
// layout, which is how both row lists are filled; a nested layout's widgets would not be deleted.
void clearLayout(QVBoxLayout* layout)
{
  while (QLayoutItem* item = layout->takeAt(0)) {
    // Deferred deletion keeps a row alive until control is back in the event loop, so a rebuild
    // reached from the row's own click handler does not destroy it while that handler runs.
    if (QWidget* w = item->widget()) w->deleteLater();
    // takeAt hands the layout item to the caller, and deleting the item does not delete its
    // widget.
    delete item;
  }
}

} // namespace

SidebarView::SidebarView(AppState& state, QWidget* parent) : QScrollArea(parent), state_(state)
{
  setObjectName(QStringLiteral("sidebar"));
  // The content follows the viewport's width, so wrapped labels reflow instead of needing the
  // horizontal bar that is switched off below.
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A permanent vertical bar keeps the viewport's width the same when rows come and go; otherwise
  // the cards would change width as the list outgrows the view.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setBackgroundRole(QPalette::Window);

  auto* content = new QWidget(this);
  content->setBackgroundRole(QPalette::Window);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(14);

  home_ = new ClickableCard(content);
  home_->setObjectName(QStringLiteral("homeRow"));
  home_->setToolTip(QStringLiteral("Open Quick Start & Proxy Setup Home (") + shortcutText(Qt::Key_0) + QStringLiteral(")"));
  home_->setOnClick([this] { SidebarActions::openHome(state_); });
  auto* homeRow = new QHBoxLayout(home_);
  homeRow->setContentsMargins(10, 8, 10, 8);
  homeRow->setSpacing(8);
  homeIcon_ = new QLabel(home_);
  homeTitle_ = plain(QStringLiteral("Home & Quick Start"), TextStyle::callout, Ink::primary, QFont::Medium, false, home_);
  homeRow->addWidget(homeIcon_);
  homeRow->addWidget(homeTitle_);
  homeRow->addStretch(1);
  homeRow->addWidget(plain(shortcutText(Qt::Key_0), TextStyle::caption2, Ink::tertiary, QFont::Normal, true, home_));
  column->addWidget(home_);

  proxyCard_ = new ProxyStatusCard(state_, content);
  column->addWidget(proxyCard_);

  promo_ = new CardFrame(content);
  promo_->setObjectName(QStringLiteral("demoPromo"));
  promo_->setLook(Tint{Ink::accent, 0.1}, Tint{Ink::accent, 0.28}, 10);
  auto* promoColumn = new QVBoxLayout(promo_);
  promoColumn->setContentsMargins(11, 11, 11, 11);
  promoColumn->setSpacing(8);
  auto* promoTitle = new QHBoxLayout();
  promoTitle->setSpacing(6);
  promoTitle->addWidget(ViewPalette::symbol(QStringLiteral("sparkles"), color(Ink::accent), 12, promo_));
  promoTitle->addWidget(plain(QStringLiteral("No Traces Captured Yet"), TextStyle::caption, Ink::primary, QFont::DemiBold,
                              false, promo_));
  promoTitle->addStretch(1);
  promoColumn->addLayout(promoTitle);
  promoColumn->addWidget(plain(QStringLiteral("Load an 18-turn multi-provider session (Claude Code, OpenAI, Gemini) to "
                                              "inspect real byte-level cache kills in 3 seconds."),
                               TextStyle::caption, Ink::secondary, QFont::Normal, false, promo_, true));
  demoButton_ = new QPushButton(QStringLiteral("Load 18-Turn Demo"), promo_);
  demoButton_->setObjectName(QStringLiteral("sidebarLoadDemo"));
  demoButton_->setDefault(true);
  demoButton_->setFont(ViewPalette::font(TextStyle::caption, QFont::DemiBold));
  demoButton_->setToolTip(QStringLiteral("Populate ~/.quillbrook/traces.sqlite with 18 realistic multi-provider turns"));
  connect(demoButton_, &QPushButton::clicked, this, [this] { state_.loadDemoDataset(); });
  promoColumn->addWidget(demoButton_);
  column->addWidget(promo_);

  auto* providers = new QVBoxLayout();
  providers->setSpacing(6);
  QLabel* providersHeading = plain(QStringLiteral("Providers"), TextStyle::caption, Ink::secondary, QFont::DemiBold, false, content);
  providersHeading->setContentsMargins(4, 0, 4, 0);
  providers->addWidget(providersHeading);
  // The heading stays in the outer layout and the rows get a layout of their own, so clearing the
  // rows leaves the heading in place.
  providerList_ = new QVBoxLayout();
  providerList_->setSpacing(2);
  providers->addLayout(providerList_);
  column->addLayout(providers);

  auto* sessions = new QVBoxLayout();
  sessions->setSpacing(6);
  auto* sessionsHeader = new QHBoxLayout();
  sessionsHeader->setContentsMargins(4, 0, 4, 0);
  sessionsHeader->addWidget(plain(QStringLiteral("Sessions"), TextStyle::caption, Ink::secondary, QFont::DemiBold, false, content));
  sessionsHeader->addStretch(1);
  showAll_ = new QPushButton(QStringLiteral("Show All"), content);
  showAll_->setObjectName(QStringLiteral("showAllSessions"));
  showAll_->setFlat(true);
  showAll_->setCursor(Qt::PointingHandCursor);
  showAll_->setFont(ViewPalette::font(TextStyle::caption2));
  showAll_->setToolTip(QStringLiteral("Show traces across all sessions"));
  connect(showAll_, &QPushButton::clicked, this, [this] { SidebarActions::showAllSessions(state_); });
  sessionsHeader->addWidget(showAll_);
  sessions->addLayout(sessionsHeader);
  sessionList_ = new QVBoxLayout();
  sessionList_->setSpacing(5);
  sessions->addLayout(sessionList_);
  sessionsEmpty_ = plain(QStringLiteral("Sessions appear automatically when traces are captured."), TextStyle::caption,
                         Ink::tertiary, QFont::Normal, false, content, true);
  sessionsEmpty_->setObjectName(QStringLiteral("sessionsEmpty"));
  sessionsEmpty_->setContentsMargins(6, 8, 6, 8);
  sessions->addWidget(sessionsEmpty_);
  column->addLayout(sessions);
  // The stretch takes up spare height, which keeps the sections packed at the top.
  column->addStretch(1);
  // This must come before the first refresh(), because the rebuild methods create their rows under
  // widget(), which is null until now.
  setWidget(content);

  // The auto parameter accepts signal pointers of different types. The slot takes no arguments, so
  // whatever a signal carries is dropped and the refresh reads the state itself.
  const auto refreshOn = [this](auto signal) { connect(&state_, signal, this, &SidebarView::scheduleRefresh); };
  refreshOn(&AppState::showingHomeChanged);
  refreshOn(&AppState::selectedProviderChanged);
  refreshOn(&AppState::selectedSessionIDChanged);
  refreshOn(&AppState::allTracesChanged);
  refreshOn(&AppState::isWorkingChanged);
  // Called directly rather than scheduled, so the model and rows are filled when the constructor
  // returns.
  refresh();
}

// Merges bursts of changes into one refresh. If an action changes the home flag, the provider and
// the session in one go, the first signal sets the flag and queues a timer, the other two return
// early, and the rows are compared once against the final state.
void SidebarView::scheduleRefresh()
{
  if (refreshScheduled_) return;
  refreshScheduled_ = true;
  // With this view as the timer's context object, the pending call is dropped if the view is
  // destroyed first.
  QTimer::singleShot(0, this, [this] {
    // refreshNow() may have run in the meantime and cleared the flag, in which case the queued
    // call has nothing left to do.
    if (refreshScheduled_) refresh();
  });
}

// Takes a fresh snapshot of the state and applies it. The fixed widgets are set on each pass,
// while the row lists are replaced only when their models changed, so unchanged rows keep their
// widgets and keyboard focus.
void SidebarView::refresh()
{
  // Cleared before the state is read, so a change signalled during this refresh can queue another
  // one instead of being swallowed.
  refreshScheduled_ = false;
  model_ = SidebarModel::make(SidebarInputs::from(state_));

  home_->setLook(model_.homeSelected ? Tint{Ink::accent, 0.16} : Tint{Ink::controlBackground, 0.65},
                 model_.homeSelected ? Tint{Ink::accent, 0.45} : Tint{Ink::primary, 0.08}, 8);
  // Icon and label colours are resolved again on each pass, which is how these fixed widgets pick
  // up a new palette.
  ViewPalette::setSymbol(homeIcon_, model_.homeIcon, color(model_.homeSelected ? Ink::accent : Ink::secondary), 14);
  homeTitle_->setFont(ViewPalette::font(TextStyle::callout, model_.homeSelected ? QFont::DemiBold : QFont::Medium));
  ViewPalette::setLabelColor(homeTitle_, color(Ink::primary));

  promo_->setVisible(model_.showsDemoPromo);
  demoButton_->setEnabled(model_.demoEnabled);
  demoButton_->setIcon(SymbolIcons::icon(QStringLiteral("play.fill"), color(Ink::primary)));
  showAll_->setVisible(model_.showsShowAll);
  // Hint and rows exclude each other: the hint is visible exactly when the model has no session
  // rows.
  sessionsEmpty_->setVisible(model_.sessionRows.empty());

  // The model is compared with the copy the current widgets were built from. built_ is false on
  // the first pass and after a palette change, and then both lists are rebuilt even if the rows
  // are equal.
  if (!built_ || model_.providerRows != shownProviders_) rebuildProviderRows();
  if (!built_ || model_.sessionRows != shownSessions_) rebuildSessionRows();
  built_ = true;
}

// Recreates the provider rows from the model. shownProviders_ and providerRows_ are replaced
// together, so index i in both refers to the same row until the next rebuild.
void SidebarView::rebuildProviderRows()
{
  clearLayout(providerList_);
  providerRows_.clear();
  shownProviders_ = model_.providerRows;
  for (const ProviderRowModel& r : shownProviders_) {
    auto* row = new ClickableCard(widget());
    row->setObjectName(QStringLiteral("providerRow:") + r.title);
    row->setToolTip(r.tooltip);
    // An unselected row has neither fill nor border and so draws no box. The explicit optional
    // gives both branches of the conditional a common type.
    row->setLook(r.selected ? std::optional<Tint>(Tint{Ink::accent, 0.16}) : std::nullopt, std::nullopt, 7, 0);
    row->setProperty("selected", r.selected);
    // Copied for the handler because r refers into shownProviders_, which the next rebuild
    // overwrites.
    const std::optional<ProviderKind> provider = r.provider;
    row->setOnClick([this, provider] { SidebarActions::chooseProvider(state_, provider); });
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(8, 6, 8, 6);
    h->setSpacing(8);
    h->addWidget(dot(r.dotColor, row));
    QLabel* title = plain(r.title, TextStyle::callout, Ink::primary, r.selected ? QFont::DemiBold : QFont::Normal, false, row);
    h->addWidget(title);
    h->addStretch(1);
    if (r.percentText) h->addWidget(plain(*r.percentText, TextStyle::caption2, Ink::secondary, QFont::Normal, false, row));
    h->addWidget(capsule(r.countText, Ink::primary, Tint{Ink::primary, r.selected ? 0.14 : 0.07}, std::nullopt,
                         QFont::DemiBold, 6, row));
    providerList_->addWidget(row);
    providerRows_.push_back(row);
  }
}

// Recreates the session rows. The model rows carry what is displayed, while the click needs the
// full summary, so row i is paired with summary i. This relies on the model listing sessions in
// the order of sessionSummaries().
void SidebarView::rebuildSessionRows()
{
  clearLayout(sessionList_);
  sessionRows_.clear();
  shownSessions_ = model_.sessionRows;
  const std::vector<SessionSummary> summaries = state_.sessionSummaries();
  for (size_t i = 0; i < shownSessions_.size(); ++i) {
    const SessionRowModel& r = shownSessions_[i];
    auto* row = new ClickableCard(widget());
    row->setObjectName(QStringLiteral("sessionRow:") + QString::fromStdString(r.id));
    row->setToolTip(r.tooltip);
    row->setLook(r.selected ? Tint{Ink::accent, 0.16} : Tint{Ink::controlBackground, 0.65},
                 r.selected ? Tint{Ink::accent, 0.55} : Tint{Ink::primary, 0.07}, 8);
    row->setProperty("selected", r.selected);
    // A row without a matching summary gets no handler: it is still displayed, but takes no focus
    // and does not react to clicks.
    if (i < summaries.size()) {
      // Captured by value, since the summaries vector is gone when this method returns and the row
      // lives on.
      const SessionSummary summary = summaries[i];
      row->setOnClick([this, summary] { SidebarActions::tapSession(state_, summary); });
    }
    auto* v = new QVBoxLayout(row);
    v->setContentsMargins(9, 7, 9, 7);
    v->setSpacing(5);
    auto* first = new QHBoxLayout();
    first->setSpacing(6);
    // Eliding in the middle keeps both ends of a long key readable, and the stretch factor below
    // gives the key the width the percent pill leaves over.
    auto* key = new ElidedLabel(r.sessionKey, Qt::ElideMiddle, row);
    key->setFont(ViewPalette::font(TextStyle::callout, QFont::Medium));
    key->setTextColor(color(Ink::primary));
    first->addWidget(key, 1);
    first->addSpacing(4);
    // One rate colour serves three times: solid for the text, at 0.15 for the fill and at 0.35 for
    // the border.
    first->addWidget(capsule(r.percentText, r.rateColor, Tint{r.rateColor, 0.15}, Tint{r.rateColor, 0.35}, QFont::Bold, 7, row));
    v->addLayout(first);
    auto* second = new QHBoxLayout();
    second->setSpacing(6);
    second->addWidget(plain(r.providerName, TextStyle::caption2, r.providerColor, QFont::Medium, false, row));
    second->addWidget(plain(QStringLiteral("\u00B7"), TextStyle::caption2, Ink::tertiary, QFont::Normal, false, row));
    second->addWidget(plain(r.turnsText, TextStyle::caption2, Ink::secondary, QFont::Normal, false, row));
    second->addStretch(1);
    second->addWidget(plain(r.moneyText, TextStyle::caption2, r.moneyColor, r.moneyEmphasized ? QFont::DemiBold : QFont::Normal,
                            false, row));
    v->addLayout(second);
    sessionList_->addWidget(row);
    sessionRows_.push_back(row);
  }
}

// Rows hold colours resolved when they were built, and their models do not change with the
// palette, so the comparison in refresh() alone would keep the old colours. Clearing built_ forces
// the rebuild.
void SidebarView::changeEvent(QEvent* event)
{
  QScrollArea::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
    built_ = false;
    // Scheduled rather than run at once, so several palette events in a row lead to one rebuild.
    scheduleRefresh();
  }
}

} // namespace quillbrook
