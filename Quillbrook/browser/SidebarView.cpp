/*
 * Shows the sidebar column and keeps it in step with the state. The constructor builds the fixed
 * parts once; change signals then go through scheduleRefresh() and a throttle to refresh(), which
 * makes a new SidebarModel and applies it. Provider and session rows are matched to the new model
 * by key, so a card survives an update and is refilled only when its model differs. Clicks do not
 * alter the view directly: they change the state, whose signals lead back to a refresh.
 */
#include "browser/SidebarView.h"

#include "browser/SidebarActions.h"
#include "proxysetup/ProxyStatusCard.h"
#include "state/AppState.h"
#include "state/ShortcutText.h"
#include "widgets/BrowserStyle.h"
#include "widgets/CardFrame.h"
#include "widgets/ClickableCard.h"
#include "widgets/ElidedLabel.h"
#include "widgets/FrameThrottle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace quillbrook {
namespace {

using BrowserStyle::color;
using ViewPalette::TextStyle;

// Resolves the ink to a concrete colour at the moment of the call, so the label does not follow a
// later palette change by itself.
QLabel* plain(const QString& text, TextStyle style, Ink ink, QFont::Weight weight, bool mono, QWidget* parent,
              bool wrap = false) {
  return ViewPalette::label(text, style, color(ink), weight, mono, wrap, parent);
}

// Sets what a plain label shows, touching only what differs so unchanged rows cost no relayout.
void setPlain(QLabel* label, const QString& text, TextStyle style, Ink ink, QFont::Weight weight) {
  if (label->text() != text)
    label->setText(text);
  const QFont font = ViewPalette::font(style, weight);
  if (label->font() != font)
    label->setFont(font);
  const QColor c = color(ink);
  if (label->palette().color(QPalette::WindowText) != c)
    ViewPalette::setLabelColor(label, c);
}

// A rounded tag around one label; `text` receives the label so the row can change it later.
CardFrame* capsule(TextStyle style, int hpad, QWidget* parent, QLabel*& text) {
  // The frame is the parent of the label, so the caller may keep the plain pointer in `text` for
  // as long as the frame lives.
  auto* c = new CardFrame(parent);
  auto* row = new QHBoxLayout(c);
  row->setContentsMargins(hpad, 2, hpad, 2);
  text = plain(QString(), style, Ink::primary, QFont::Normal, false, c);
  row->addWidget(text);
  return c;
}

void setCapsule(CardFrame* c, QLabel* text, const QString& value, Ink ink, Tint fill, std::optional<Tint> border,
                QFont::Weight weight) {
  // The border gets a width only when there is one to draw.
  c->setLook(fill, border, -1, border ? 0.6 : 0);
  setPlain(text, value, TextStyle::caption2, ink, weight);
}

CardFrame* dot(Ink ink, QWidget* parent) {
  auto* d = new CardFrame(parent);
  d->setLook(Tint{ink, 1.0}, std::nullopt, -1, 0);
  d->setFixedSize(7, 7);
  return d;
}

// Puts `rows` in the layout in this order, moving only when the order differs.
template <class Row>
void placeRows(QVBoxLayout* layout, const std::vector<Row>& rows) {
  // Compares the count first, so that itemAt() below is asked only for positions that exist. Rows
  // A, B, C against a layout holding A, C, B differ at position 1 and cause a new placement.
  bool inOrder = layout->count() == static_cast<int>(rows.size());
  for (size_t i = 0; inOrder && i < rows.size(); ++i)
    inOrder = layout->itemAt(static_cast<int>(i))->widget() == rows[i].card;
  if (inOrder)
    return;
  // takeAt() hands over the layout item, which must be deleted here. The card itself is not
  // deleted with it, as its parent widget owns it, and can be added again below.
  while (QLayoutItem* item = layout->takeAt(0))
    delete item;
  for (const Row& row : rows)
    layout->addWidget(row.card);
}

// Keeps the rows whose key is still listed (in the new order), creates the
// missing ones and removes the rest. `fresh` drops every old row first.
template <class Row, class Model, class Key, class Make, class Fill>
std::vector<Row> reuseRows(std::vector<Row>& old, const std::vector<Model>& models, bool fresh, Key key, Make make,
                           Fill fill) {
  // Works in three passes of thought: find an old row for each model, create one where none fits,
  // then discard the old rows that nobody took. The result is in model order, and the caller must
  // store it in place of `old`, whose taken rows have been moved from.
  std::vector<Row> next;
  next.reserve(models.size());
  // Marks old rows already handed out. Two models with the same key therefore get two different
  // cards.
  std::vector<bool> taken(old.size(), false);
  size_t hint = 0; // rows mostly keep or shift their place: look there first
  for (const Model& m : models) {
    std::optional<size_t> found;
    if (!fresh) {
      for (size_t probe = 0; probe < old.size() && !found; ++probe) {
        // Starts at the hint and wraps round, so each old row is looked at once at most: with 3
        // old rows and a hint of 2 the order is 2, 0, 1. With no old rows the loop body does not
        // run, so there is no division by zero.
        const size_t at = (hint + probe) % old.size();
        // The taken test must come first, because a taken row has been moved from and its key no
        // longer means anything.
        if (!taken[at] && key(old[at].shown) == key(m))
          found = at;
      }
    }
    if (found) {
      taken[*found] = true;
      // The next model most likely matches the row after this one. The hint may equal old.size(),
      // which the remainder above turns into 0.
      hint = *found + 1;
      next.push_back(std::move(old[*found]));
      // An equal model means the card already shows the right things, so it is left alone.
      if (!(next.back().shown == m))
        fill(next.back(), m);
    } else {
      next.push_back(make(m));
    }
  }
  for (size_t i = 0; i < old.size(); ++i) {
    if (taken[i])
      continue;
    // Hidden at once so that it vanishes in this update, while the deletion waits for the event
    // loop in case the card is still handling an event.
    old[i].card->hide();
    old[i].card->deleteLater();
  }
  return next;
}

} // namespace

SidebarView::SidebarView(AppState& state, QWidget* parent) : QScrollArea(parent), state_(state) {
  refreshThrottle_ = new FrameThrottle(
      [this] {
        // refresh() clears the flag, so a request that a direct refresh has already served does
        // nothing here.
        if (refreshScheduled_)
          refresh();
      },
      this);
  setObjectName(QStringLiteral("sidebar"));
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Shown only when the column is taller than the window: an empty bar takes room for nothing.
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Its rows are the Tab stops, not the column around them.
  setFocusPolicy(Qt::NoFocus);
  setBackgroundRole(QPalette::Window);

  // Holds the whole column; rows created later use it as their parent through widget().
  auto* content = new QWidget(this);
  content->setBackgroundRole(QPalette::Window);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(14);

  home_ = new ClickableCard(content);
  home_->setObjectName(QStringLiteral("homeRow"));
  home_->setToolTip(QStringLiteral("Open Quick Start & Proxy Setup Home (") + shortcutText(Qt::Key_0) +
                    QStringLiteral(")"));
  home_->setOnClick([this] { SidebarActions::openHome(state_); });
  auto* homeRow = new QHBoxLayout(home_);
  homeRow->setContentsMargins(10, 8, 10, 8);
  homeRow->setSpacing(8);
  homeIcon_ = new QLabel(home_);
  homeTitle_ =
      plain(QStringLiteral("Home & Quick Start"), TextStyle::callout, Ink::primary, QFont::Medium, false, home_);
  homeRow->addWidget(homeIcon_);
  homeRow->addWidget(homeTitle_);
  homeRow->addStretch(1);
  // Only displays the shortcut; the click handler above is what this row itself reacts to.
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
  promoTitle->addWidget(plain(QStringLiteral("No Traces Captured Yet"), TextStyle::caption, Ink::primary,
                              QFont::DemiBold, false, promo_));
  promoTitle->addStretch(1);
  promoColumn->addLayout(promoTitle);
  promoColumn->addWidget(plain(QStringLiteral("Load an 18-turn multi-provider session (Claude Code, OpenAI, Gemini) to "
                                              "inspect real byte-level cache kills in 3 seconds."),
                               TextStyle::caption, Ink::secondary, QFont::Normal, false, promo_, true));
  demoButton_ = new QPushButton(QStringLiteral("Load 18-Turn Demo"), promo_);
  demoButton_->setObjectName(QStringLiteral("sidebarLoadDemo"));
  demoButton_->setDefault(true);
  demoButton_->setFont(ViewPalette::font(TextStyle::caption, QFont::DemiBold));
  demoButton_->setToolTip(
      QStringLiteral("Populate ~/.quillbrook/traces.sqlite with 18 realistic multi-provider turns"));
  // Calls the library directly. The button is switched off again through isWorkingChanged and the
  // refresh that follows it.
  connect(demoButton_, &QPushButton::clicked, this, [this] { state_.library().loadDemoDataset(); });
  promoColumn->addWidget(demoButton_);
  column->addWidget(promo_);

  auto* providers = new QVBoxLayout();
  providers->setSpacing(6);
  QLabel* providersHeading =
      plain(QStringLiteral("Providers"), TextStyle::caption, Ink::secondary, QFont::DemiBold, false, content);
  providersHeading->setContentsMargins(4, 0, 4, 0);
  providers->addWidget(providersHeading);
  // A layout of its own that holds nothing but provider rows, since placeRows() compares its item
  // count with the number of rows and empties it when they differ.
  providerList_ = new QVBoxLayout();
  providerList_->setSpacing(2);
  providers->addLayout(providerList_);
  column->addLayout(providers);

  auto* sessions = new QVBoxLayout();
  sessions->setSpacing(6);
  auto* sessionsHeader = new QHBoxLayout();
  sessionsHeader->setContentsMargins(4, 0, 4, 0);
  sessionsHeader->addWidget(
      plain(QStringLiteral("Sessions"), TextStyle::caption, Ink::secondary, QFont::DemiBold, false, content));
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
  // Stands beside the list and not inside it, for the same reason: sessionList_ may contain only
  // session cards.
  sessionsEmpty_ = plain(QStringLiteral("Sessions appear automatically when traces are captured."), TextStyle::caption,
                         Ink::tertiary, QFont::Normal, false, content, true);
  sessionsEmpty_->setObjectName(QStringLiteral("sessionsEmpty"));
  sessionsEmpty_->setContentsMargins(6, 8, 6, 8);
  sessions->addWidget(sessionsEmpty_);
  column->addLayout(sessions);
  // Takes up the spare height, so that the sections stay at the top when the window is taller than
  // the column.
  column->addStretch(1);
  // Must come before the first refresh(), because the rows made there take widget() as their
  // parent.
  setWidget(content);

  // Connects any sender and signal to the same slot; the arguments a signal carries are dropped,
  // as refresh() reads the state afresh.
  const auto refreshOn = [this](auto* sender, auto signal) {
    connect(sender, signal, this, &SidebarView::scheduleRefresh);
  };
  refreshOn(&state_, &AppState::showingHomeChanged);
  refreshOn(&state_.selection(), &BrowserSelection::selectedProviderChanged);
  refreshOn(&state_.selection(), &BrowserSelection::selectedSessionIDChanged);
  refreshOn(&state_.library(), &TraceLibrary::allTracesChanged);
  refreshOn(&state_.library(), &TraceLibrary::isWorkingChanged);
  // Called directly and not scheduled, so the rows exist when the constructor returns.
  refresh();
}

// Several changes in a row lead to one refresh: choosing a provider can change the provider, the
// session and the home flag, and only the first signal makes a request.
void SidebarView::scheduleRefresh() {
  if (refreshScheduled_)
    return;
  refreshScheduled_ = true;
  refreshThrottle_->request();
}

void SidebarView::refresh() {
  // Cleared before the state is read, so a change signalled during the update can schedule another
  // refresh.
  refreshScheduled_ = false;
  model_ = SidebarModel::make(SidebarInputs::from(state_));

  home_->setLook(model_.homeSelected ? Tint{Ink::accent, 0.16} : Tint{Ink::controlBackground, 0.65},
                 model_.homeSelected ? Tint{Ink::accent, 0.45} : Tint{Ink::primary, 0.08}, 8);
  ViewPalette::setSymbol(homeIcon_, model_.homeIcon, color(model_.homeSelected ? Ink::accent : Ink::secondary), 14);
  // Set on each refresh because the weight follows the selection.
  homeTitle_->setFont(ViewPalette::font(TextStyle::callout, model_.homeSelected ? QFont::DemiBold : QFont::Medium));
  ViewPalette::setLabelColor(homeTitle_, color(Ink::primary));

  promo_->setVisible(model_.showsDemoPromo);
  demoButton_->setEnabled(model_.demoEnabled);
  ViewPalette::setButtonSymbol(demoButton_, QStringLiteral("play.fill"), color(Ink::primary));
  showAll_->setVisible(model_.showsShowAll);
  sessionsEmpty_->setVisible(model_.sessionRows.empty());

  updateProviderRows();
  updateSessionRows();
  // From now on rows may be reused; until this is set, the two calls above build every row anew.
  built_ = true;
}

void SidebarView::updateProviderRows() {
  // The absent provider is a key like any other, so the "All Providers" card is found again too.
  // Until built_ is set, no old row is kept.
  providers_ = reuseRows(
      providers_, model_.providerRows, !built_, [](const ProviderRowModel& r) { return r.provider; },
      [this](const ProviderRowModel& r) { return makeProviderRow(r); },
      [this](ProviderRow& row, const ProviderRowModel& r) { fillProviderRow(row, r); });
  placeRows(providerList_, providers_);
  // Refilled each time, since cards dropped by reuseRows() are about to be deleted and their
  // pointers must not stay in this list.
  providerRows_.clear();
  for (const ProviderRow& row : providers_)
    providerRows_.push_back(row.card);
}

void SidebarView::updateSessionRows() {
  // The key function returns a reference, which avoids copying an id string at each comparison.
  sessions_ = reuseRows(
      sessions_, model_.sessionRows, !built_, [](const SessionRowModel& r) -> const std::string& { return r.id; },
      [this](const SessionRowModel& r) { return makeSessionRow(r); },
      [this](SessionRow& row, const SessionRowModel& r) { fillSessionRow(row, r); });
  placeRows(sessionList_, sessions_);
  sessionRows_.clear();
  for (const SessionRow& row : sessions_)
    sessionRows_.push_back(row.card);
}

// Creates the widgets with empty texts and leaves their content to fillProviderRow(), so new and
// reused rows are filled by the same code.
SidebarView::ProviderRow SidebarView::makeProviderRow(const ProviderRowModel& r) {
  ProviderRow row;
  row.card = new ClickableCard(widget());
  // Copied for the click handler, because `r` belongs to a model that the next refresh replaces.
  // The copy stays right for the card's whole life, as a row is reused only for the same provider.
  const std::optional<ProviderKind> provider = r.provider;
  row.card->setOnClick([this, provider] { SidebarActions::chooseProvider(state_, provider); });
  auto* h = new QHBoxLayout(row.card);
  h->setContentsMargins(8, 6, 8, 6);
  h->setSpacing(8);
  row.dot = dot(r.dotColor, row.card);
  h->addWidget(row.dot);
  row.title = plain(QString(), TextStyle::callout, Ink::primary, QFont::Normal, false, row.card);
  h->addWidget(row.title);
  h->addStretch(1);
  row.percent = plain(QString(), TextStyle::caption2, Ink::secondary, QFont::Normal, false, row.card);
  h->addWidget(row.percent);
  row.countCapsule = capsule(TextStyle::caption2, 6, row.card, row.count);
  h->addWidget(row.countCapsule);
  fillProviderRow(row, r);
  return row;
}

void SidebarView::fillProviderRow(ProviderRow& row, const ProviderRowModel& r) {
  // Remembers what the card shows; reuseRows() takes the key from it and compares it with the next
  // model. A fill that skipped this would make later updates compare with old values.
  row.shown = r;
  row.card->setObjectName(QStringLiteral("providerRow:") + r.title);
  row.card->setToolTip(r.tooltip);
  row.card->setLook(r.selected ? std::optional<Tint>(Tint{Ink::accent, 0.16}) : std::nullopt, std::nullopt, 7, 0);
  // Exposes the selection as a dynamic property, beside the look that shows it.
  row.card->setProperty("selected", r.selected);
  row.dot->setLook(Tint{r.dotColor, 1.0}, std::nullopt, -1, 0);
  setPlain(row.title, r.title, TextStyle::callout, Ink::primary, r.selected ? QFont::DemiBold : QFont::Normal);
  // Without a share the label is hidden, which lays out as if it were not there.
  setPlain(row.percent, r.percentText.value_or(QString()), TextStyle::caption2, Ink::secondary, QFont::Normal);
  row.percent->setVisible(r.percentText.has_value());
  setCapsule(row.countCapsule, row.count, r.countText, Ink::primary, Tint{Ink::primary, r.selected ? 0.14 : 0.07},
             std::nullopt, QFont::DemiBold);
}

SidebarView::SessionRow SidebarView::makeSessionRow(const SessionRowModel& r) {
  SessionRow row;
  row.card = new ClickableCard(widget());
  // Set once here and not in fillSessionRow(), because the id is the row's key and does not change
  // while the card is kept.
  row.card->setObjectName(QStringLiteral("sessionRow:") + QString::fromStdString(r.id));
  // The state's summary at the moment of the tap, so a kept row never acts on an old one.
  const std::string id = r.id;
  row.card->setOnClick([this, id] {
    // Looks the session up by id; if it is no longer listed, the click does nothing.
    for (const SessionSummary& summary : state_.selection().sessionSummaries()) {
      if (summary.id == id) {
        SidebarActions::tapSession(state_, summary);
        return;
      }
    }
  });
  auto* v = new QVBoxLayout(row.card);
  v->setContentsMargins(9, 7, 9, 7);
  v->setSpacing(5);
  auto* first = new QHBoxLayout();
  first->setSpacing(6);
  row.key = new ElidedLabel(r.sessionKey, Qt::ElideMiddle, row.card);
  row.key->setFont(ViewPalette::font(TextStyle::callout, QFont::Medium));
  row.key->setTextColor(color(Ink::primary));
  // Takes the spare width of the line, and a key too long for it is shortened in the middle, so
  // its start and end stay readable.
  first->addWidget(row.key, 1);
  first->addSpacing(4);
  row.rateCapsule = capsule(TextStyle::caption2, 7, row.card, row.rate);
  first->addWidget(row.rateCapsule);
  v->addLayout(first);
  auto* second = new QHBoxLayout();
  second->setSpacing(6);
  row.providerName = plain(QString(), TextStyle::caption2, Ink::primary, QFont::Medium, false, row.card);
  second->addWidget(row.providerName);
  second->addWidget(
      plain(QStringLiteral("\u00B7"), TextStyle::caption2, Ink::tertiary, QFont::Normal, false, row.card));
  row.turns = plain(QString(), TextStyle::caption2, Ink::secondary, QFont::Normal, false, row.card);
  second->addWidget(row.turns);
  second->addStretch(1);
  row.money = plain(QString(), TextStyle::caption2, Ink::primary, QFont::Normal, false, row.card);
  second->addWidget(row.money);
  v->addLayout(second);
  fillSessionRow(row, r);
  return row;
}

void SidebarView::fillSessionRow(SessionRow& row, const SessionRowModel& r) {
  row.shown = r;
  row.card->setToolTip(r.tooltip);
  row.card->setLook(r.selected ? Tint{Ink::accent, 0.16} : Tint{Ink::controlBackground, 0.65},
                    r.selected ? Tint{Ink::accent, 0.55} : Tint{Ink::primary, 0.07}, 8);
  row.card->setProperty("selected", r.selected);
  row.key->setText(r.sessionKey);
  // Text, fill and border share one ink and differ only in opacity, so a changed hit rate
  // recolours the whole tag.
  setCapsule(row.rateCapsule, row.rate, r.percentText, r.rateColor, Tint{r.rateColor, 0.15}, Tint{r.rateColor, 0.35},
             QFont::Bold);
  setPlain(row.providerName, r.providerName, TextStyle::caption2, r.providerColor, QFont::Medium);
  setPlain(row.turns, r.turnsText, TextStyle::caption2, Ink::secondary, QFont::Normal);
  setPlain(row.money, r.moneyText, TextStyle::caption2, r.moneyColor,
           r.moneyEmphasized ? QFont::DemiBold : QFont::Normal);
}

void SidebarView::changeEvent(QEvent* event) {
  QScrollArea::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
    // The rows hold colours resolved from the old palette, and their models would compare equal,
    // so reuse would leave them unchanged. Clearing the flag makes the next refresh build them
    // again with the new colours.
    built_ = false;
    scheduleRefresh();
  }
}

} // namespace quillbrook
