/*
 * Builds the home screen once in the constructor and from then on only updates it in place. The
 * card builders create the widgets, wire their buttons and store pointers to the parts that
 * change. Change signals from the trace library, the proxy and the exports lead to
 * scheduleRefresh(), which gathers them into one deferred refresh(). That method reads the current
 * state again, lets HomeScreenModel turn it into texts, colours and enabled flags, and writes
 * these into the stored widgets. Apart from the privacy button, the click handlers just call into
 * AppState and leave the widgets alone, so what a click changes becomes visible through the next
 * refresh.
 */
#include "HomeQuickStartView.h"

#include "feedback/PrivacyStatementSheet.h"
#include "platform/SymbolIcons.h"
#include "proxysetup/HomeScreenModel.h"
#include "state/AppState.h"
#include "state/CommandTexts.h"
#include "widgets/ElidedLabel.h"
#include "widgets/PaintedCard.h"
#include "widgets/Spinner.h"
#include "widgets/ViewPalette.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace quillbrook {

using namespace ViewPalette;

namespace {

// A filled button in `tint` with light text, like the platform's prominent style.
void setProminentTint(QPushButton* button, const QColor& tint) {
  // The plain name() of a colour gives #rrggbb and drops the alpha. The disabled fill therefore
  // uses HexArgb, which keeps its 45% opacity as #aarrggbb. The refresh passes through here for
  // the start/stop button every time, so an unchanged sheet need not be applied again.
  setStyleSheetIfChanged(button, QStringLiteral("QPushButton{background:%1;color:white;border:none;border-radius:6px;"
                                                "padding:5px 12px;font-weight:600;}"
                                                "QPushButton:disabled{background:%2;}")
                                     .arg(tint.name(), withAlpha(tint, 0.45).name(QColor::HexArgb)));
}

// The size is in logical pixels and the bitmap holds twice as many each way. A size of 10 gives a
// 20 by 20 bitmap that a label shows as 10 by 10.
QPixmap dot(const QColor& c, int size) {
  QPixmap pm(size * 2, size * 2);
  // Must be set before the painter opens: with a ratio of 2 the painter works in logical units, so
  // the ellipse below is given as size, not size * 2.
  pm.setDevicePixelRatio(2);
  // A new QPixmap has undefined contents, so without this the corners around the circle could show
  // garbage.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawEllipse(QRectF(0, 0, size, size));
  return pm;
}

} // namespace

// The order matters: the builders fill the member pointers, then the signals are connected, then
// refresh() runs. It uses those pointers without a null check, so it must not run before all four
// builders have returned.
HomeQuickStartView::HomeQuickStartView(AppState& state, QWidget* parent) : QScrollArea(parent), state_(state) {
  setObjectName(QStringLiteral("HomeQuickStartView"));
  // Lets the content follow the width of the viewport, which the centring below depends on;
  // otherwise the scroll area would leave the content at its own size.
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  content->setAutoFillBackground(true);
  content->setBackgroundRole(QPalette::Base);
  auto* centring = new QHBoxLayout(content);
  centring->setContentsMargins(0, 0, 0, 0);
  auto* columnWidget = new QWidget;
  // Together with the 1:100:1 stretches below this centres the column. A narrow window gives
  // nearly all its width to the column; once it reaches 880 the surplus goes to the sides, so
  // content 1200 wide leaves 160 on each.
  columnWidget->setMaximumWidth(880);
  auto* column = new QVBoxLayout(columnWidget);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(18);
  column->addWidget(heroHeader());
  column->addWidget(proxyConnectionCard());
  column->addWidget(providerSetupCard());
  column->addWidget(bottomActionGrid());
  // Takes up the spare height in a tall window, so the cards stay at the top with their 18 pixel
  // gaps instead of spreading out.
  column->addStretch(1);
  centring->addStretch(1);
  centring->addWidget(columnWidget, 100);
  centring->addStretch(1);
  // Comes after the layout is in place, as QScrollArea requires, and hands ownership of the
  // content to the scroll area.
  setWidget(content);

  // The braced list compiles only while its signals share one pointer type, so they must belong to
  // the same class and have the same signature. A signal that differs needs a connect of its own.
  for (auto signal : {&TraceLibrary::allTracesChanged, &TraceLibrary::isWorkingChanged})
    connect(&state_.library(), signal, this, &HomeQuickStartView::scheduleRefresh);
  // When refresh() starts to read another proxy value, its change signal belongs in this list.
  // Otherwise the screen keeps the old value until some other signal happens to arrive.
  for (auto signal : {&ProxyController::isProxyRunningChanged, &ProxyController::isProxyTransitioningChanged,
                      &ProxyController::activeProxyPortChanged, &ProxyController::configuredProxyPortChanged,
                      &ProxyController::providerUpstreamOverridesChanged, &ProxyController::proxyHealthStatusChanged,
                      &ProxyController::allowLANConnectionsChanged})
    connect(&state_.proxy(), signal, this, &HomeQuickStartView::scheduleRefresh);
  // Moves the copied mark between the export rows: refresh() passes the last copied preset to the
  // model for each row.
  connect(&state_.exports(), &ExportActions::lastCopiedEnvPresetChanged, this, &HomeQuickStartView::scheduleRefresh);
  // Called directly rather than scheduled, because many labels and buttons were created with empty
  // text and would otherwise stay blank until the event loop runs.
  refresh();
}

// Merges bursts of changes: if three signals arrive in one turn of the event loop, the first
// queues a refresh and the other two return early. A direct refresh() call clears the flag but
// does not cancel a queued timer, which costs one more redraw with the same result.
void HomeQuickStartView::scheduleRefresh() {
  if (refreshScheduled_)
    return;
  refreshScheduled_ = true;
  // A zero timer fires once control is back in the event loop, so refresh() sees the state after
  // the whole change, not halfway through it. Passing this as the context drops the call if the
  // view is destroyed first.
  QTimer::singleShot(0, this, [this] { refresh(); });
}

// Like the other builders, returns a widget without a parent; adding it to the column in the
// constructor gives it one. Must run once only, since a second call would replace the stored
// pointers.
QWidget* HomeQuickStartView::heroHeader() {
  auto* w = new QWidget;
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(14);
  row->setAlignment(Qt::AlignTop);

  auto* tile = new PaintedCard({withAlpha(accent(), 0.14), QColor(Qt::transparent), 0, 12, 12, 0, false});
  tile->setFixedSize(48, 48);
  tile->stack()->addWidget(symbol(QStringLiteral("waveform.path.ecg.rectangle"), accent(), 24), 0, Qt::AlignCenter);
  row->addWidget(tile, 0, Qt::AlignTop);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  titleRow->addWidget(label(QStringLiteral("Quick Start & Proxy Setup"), TextStyle::title2, primary(), QFont::Bold));
  // A starting look. refresh() later copies it back, replaces the fill to suit the bind state and
  // keeps the other values set here.
  PaintedCard::Look badgeLook{withAlpha(primary(), 0.06), QColor(Qt::transparent), 0, 0, 8, 0, true};
  bindBadge_ = new PaintedCard(badgeLook);
  bindBadge_->setObjectName(QStringLiteral("bindBadge"));
  auto* badgeRow = new QHBoxLayout;
  badgeRow->setSpacing(4);
  bindBadgeSymbol_ = new QLabel;
  badgeRow->addWidget(bindBadgeSymbol_);
  bindBadgeText_ = label(QString(), TextStyle::caption2, secondary(), QFont::DemiBold);
  bindBadgeText_->setObjectName(QStringLiteral("bindBadgeText"));
  badgeRow->addWidget(bindBadgeText_);
  bindBadge_->stack()->addLayout(badgeRow);
  titleRow->addWidget(bindBadge_);
  // The privacy statement is reachable from here as well as from the Help menu.
  auto* privacy = new QPushButton(QStringLiteral("Privacy Guarantee\u2026"));
  privacy->setObjectName(QStringLiteral("privacyButton"));
  privacy->setFlat(true);
  privacy->setFont(ViewPalette::font(TextStyle::caption2, QFont::DemiBold));
  privacy->setCursor(Qt::PointingHandCursor);
  privacy->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Measured after the font is set, because the size hint depends on it. The button then keeps
  // room for its whole text when the title row gets tight.
  privacy->setMinimumWidth(privacy->sizeHint().width());
  connect(privacy, &QPushButton::clicked, this, &HomeQuickStartView::showPrivacyStatement);
  titleRow->addWidget(privacy);
  titleRow->addStretch(1);
  texts->addLayout(titleRow);
  texts->addWidget(
      label(QStringLiteral("Point your coding agent or LLM SDK at the local Rivi-ZEVE proxy to catch prompt "
                           "cache misses byte-for-byte in real time."),
            TextStyle::callout, secondary(), QFont::Normal, false, true));
  row->addLayout(texts, 1);
  row->addSpacing(8);

  // Created without text: refresh() sets the title from the trace count and hides the button while
  // there are no traces.
  openTracesButton_ =
      new QPushButton(SymbolIcons::icon(QStringLiteral("arrow.right.circle.fill"), QColor(Qt::white)), QString());
  openTracesButton_->setObjectName(QStringLiteral("openTracesButton"));
  openTracesButton_->setToolTip(QStringLiteral("Return to Trace Waterfall & Byte-Level Prefix Diff Inspector"));
  setProminentTint(openTracesButton_, accent());
  connect(openTracesButton_, &QPushButton::clicked, this, [this] { state_.openTraces(); });
  row->addWidget(openTracesButton_, 0, Qt::AlignTop);
  return w;
}

QWidget* HomeQuickStartView::proxyConnectionCard() {
  proxyCard_ = new PaintedCard(PaintedCard::homeCard(withAlpha(primary(), 0.10), 12));
  proxyCard_->setObjectName(QStringLiteral("proxyConnectionCard"));
  auto* status = new QHBoxLayout;
  status->setSpacing(10);
  statusDot_ = new QLabel;
  statusDot_->setObjectName(QStringLiteral("statusDot"));
  statusDot_->setFixedSize(10, 10);
  status->addWidget(statusDot_);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  cardTitle_ = label(QString(), TextStyle::headline, primary());
  cardTitle_->setObjectName(QStringLiteral("proxyCardTitle"));
  texts->addWidget(cardTitle_);
  auto* addressRow = new QHBoxLayout;
  addressRow->setSpacing(6);
  address_ = label(QString(), TextStyle::callout, secondary(), QFont::Normal, true);
  address_->setObjectName(QStringLiteral("proxyAddress"));
  addressRow->addWidget(address_);
  overrideCaption_ = label(QString(), TextStyle::caption, color(NamedColor::orange), QFont::Medium);
  overrideCaption_->setObjectName(QStringLiteral("overrideCaption"));
  addressRow->addWidget(overrideCaption_);
  addressRow->addStretch(1);
  texts->addLayout(addressRow);
  status->addLayout(texts, 1);
  // The doubled ampersand in the title shows as a single one. Qt would take a lone ampersand as
  // the mark of a keyboard shortcut and not display it.
  auto* configure = new QPushButton(SymbolIcons::icon(QStringLiteral("gearshape"), primary()),
                                    QStringLiteral("Port && Upstreams\u2026"));
  configure->setObjectName(QStringLiteral("configureButton"));
  configure->setToolTip(QStringLiteral("Configure local proxy port (1024\u201365535) and custom upstream base URLs"));
  // Sets a flag in the state and opens nothing itself.
  connect(configure, &QPushButton::clicked, this, [this] { state_.setShowingProxyConfigSheet(true); });
  status->addWidget(configure);
  startStopSpinner_ = new Spinner(12);
  status->addWidget(startStopSpinner_);
  startStopButton_ = new QPushButton;
  startStopButton_->setObjectName(QStringLiteral("startStopButton"));
  // The button's title can lag one event loop turn behind the proxy because refreshes are
  // deferred, so the handler asks the proxy and does not rely on what the button shows.
  connect(startStopButton_, &QPushButton::clicked, this, [this] {
    // Decided at the moment of the press.
    if (state_.proxy().isProxyRunning())
      state_.proxy().stopProxy();
    else
      state_.proxy().startProxy();
  });
  status->addWidget(startStopButton_);
  proxyCard_->stack()->addLayout(status);

  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  proxyCard_->stack()->addWidget(line);

  auto* health = new QHBoxLayout;
  health->setSpacing(10);
  auto* healthLine = new QHBoxLayout;
  healthLine->setSpacing(6);
  // The symbol and the spinner stand side by side in the row. refresh() shows or hides each of
  // them from the health line, and a hidden one takes no room in the layout.
  healthSymbol_ = new QLabel;
  healthLine->addWidget(healthSymbol_);
  healthSpinner_ = new Spinner(10);
  healthLine->addWidget(healthSpinner_);
  // Takes the width left over by the test button and cuts a long message at its end, keeping the
  // beginning readable.
  healthText_ = new ElidedLabel(QString(), Qt::ElideRight);
  healthText_->setObjectName(QStringLiteral("healthText"));
  healthText_->setFont(ViewPalette::font(TextStyle::caption, QFont::Medium));
  healthLine->addWidget(healthText_, 1);
  health->addLayout(healthLine, 1);
  testConnectionButton_ =
      new QPushButton(SymbolIcons::icon(QStringLiteral("stethoscope"), primary()), QStringLiteral("Test Connection"));
  testConnectionButton_->setObjectName(QStringLiteral("testConnectionButton"));
  testConnectionButton_->setFont(ViewPalette::font(TextStyle::caption, QFont::Medium));
  // The return value is dropped on purpose: the outcome reaches the screen through
  // proxyHealthStatusChanged and the refresh it schedules.
  connect(testConnectionButton_, &QPushButton::clicked, this, [this] { (void)state_.proxy().checkProxyHealth(); });
  health->addWidget(testConnectionButton_);
  proxyCard_->stack()->addLayout(health);
  return proxyCard_;
}

QWidget* HomeQuickStartView::providerSetupCard() {
  auto* card = new PaintedCard(PaintedCard::homeCard(withAlpha(primary(), 0.10), 12));
  card->setObjectName(QStringLiteral("providerSetupCard"));
  auto* header = new QHBoxLayout;
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(label(QStringLiteral("SDK Environment Setup"), TextStyle::headline, primary()));
  texts->addWidget(
      label(QStringLiteral("Run one of these exports in your terminal before launching Claude Code, Codex, "
                           "Gemini CLI, or your agent SDK."),
            TextStyle::caption, secondary(), QFont::Normal, false, true));
  header->addLayout(texts, 1);
  // The number in this title is fixed text and has to change together with the list of presets.
  copyAllButton_ =
      new QPushButton(SymbolIcons::icon(QStringLiteral("doc.on.doc"), primary()), QStringLiteral("Copy All 4"));
  copyAllButton_->setObjectName(QStringLiteral("copyAllButton"));
  copyAllButton_->setFont(ViewPalette::font(TextStyle::caption, QFont::Medium));
  connect(copyAllButton_, &QPushButton::clicked, this, [this] { state_.exports().copyAllEnvCommands(); });
  header->addWidget(copyAllButton_, 0, Qt::AlignTop);
  card->stack()->addLayout(header);
  auto* rows = new QVBoxLayout;
  rows->setSpacing(8);
  size_t index = 0;
  // The position in allEnvPresets() becomes the index into rows_, and refresh() walks the same
  // list to find each row again, so the order must stay the same between calls. The array has four
  // slots and neither loop checks the bound: a fifth preset needs a larger array first.
  for (ProxyEnvPreset preset : allEnvPresets())
    rows->addWidget(providerCommandRow(preset, index++));
  card->stack()->addLayout(rows);
  return card;
}

// Creates the widgets of one row and stores them in its slot of rows_. The upstream text, the
// export line and the copy button's text stay empty until refresh() fills them.
QWidget* HomeQuickStartView::providerCommandRow(ProxyEnvPreset preset, size_t index) {
  CommandRowWidgets& w = rows_[index];
  w.frame = new PaintedCard({textBackground(), withAlpha(primary(), 0.08), 0.75, 8, 12, 0, false});
  w.frame->setObjectName(QStringLiteral("commandRow"));
  w.frame->stack()->setContentsMargins(12, 9, 12, 9);
  auto* row = new QHBoxLayout;
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* first = new QHBoxLayout;
  first->setSpacing(6);
  // The inner label() turns the preset into its display text and the outer one makes the widget. A
  // row keeps its preset for good, so refresh() never touches this title.
  w.title = label(label(preset), TextStyle::subheadline, primary(), QFont::DemiBold);
  first->addWidget(w.title);
  w.indicator = new ElidedLabel(QString(), Qt::ElideMiddle);
  w.indicator->setObjectName(QStringLiteral("upstreamIndicator"));
  w.indicator->setFont(ViewPalette::font(TextStyle::caption2, QFont::Normal, true));
  first->addWidget(w.indicator, 1);
  texts->addLayout(first);
  // Eliding in the middle keeps both ends of a long export line visible, the start with the
  // variable as well as the end of the value.
  w.line = new ElidedLabel(QString(), Qt::ElideMiddle);
  w.line->setObjectName(QStringLiteral("exportLine"));
  w.line->setFont(ViewPalette::font(TextStyle::caption, QFont::Normal, true));
  w.line->setCopyable(true);
  texts->addWidget(w.line);
  row->addLayout(texts, 1);
  w.copy = new QPushButton;
  w.copy->setObjectName(QStringLiteral("copyRowButton"));
  // refresh() exchanges the text of this button, and the minimum width keeps texts that need less
  // than 68 pixels from making it shrink.
  w.copy->setMinimumWidth(68);
  w.copy->setFont(ViewPalette::font(TextStyle::caption, QFont::DemiBold));
  // The preset is captured by value because the parameter is gone by the time of a click. The
  // handler does not mark the row; the mark follows from lastCopiedEnvPreset() in the next
  // refresh.
  connect(w.copy, &QPushButton::clicked, this, [this, preset] { state_.exports().copyEnvCommand(preset); });
  row->addWidget(w.copy);
  w.frame->stack()->addLayout(row);
  return w.frame;
}

// Both cards get a stretch of 1 and so an equal claim on the width, while the top alignment lets
// each keep its own height.
QWidget* HomeQuickStartView::bottomActionGrid() {
  auto* w = new QWidget;
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(14);

  auto* demo = new PaintedCard(PaintedCard::homeCard(withAlpha(accent(), 0.25), 10));
  demo->setObjectName(QStringLiteral("demoCard"));
  auto* demoTitle = new QHBoxLayout;
  demoTitle->addWidget(symbol(QStringLiteral("sparkles"), accent(), 16));
  demoTitle->addWidget(label(QStringLiteral("Explore with Demo Traces"), TextStyle::headline, primary()), 1);
  demo->stack()->addLayout(demoTitle);
  demo->stack()->addWidget(
      label(QStringLiteral("Load 18 realistic turns across Claude Code, OpenAI, and Gemini covering "
                           "all 7 cache-invalidation root causes."),
            TextStyle::caption, secondary(), QFont::Normal, false, true));
  demo->stack()->addStretch(1);
  demoButton_ = new QPushButton(SymbolIcons::icon(QStringLiteral("sparkles"), QColor(Qt::white)),
                                QStringLiteral("Load 18-Turn Demo"));
  demoButton_->setObjectName(QStringLiteral("loadDemoButton"));
  // The shortcut is taken from CommandTexts instead of being written out, so the tooltip follows a
  // change made there.
  demoButton_->setToolTip(QStringLiteral("Load 18-turn multi-provider demo dataset into local SQLite (") +
                          CommandTexts::nativeText(CommandTexts::loadDemoShortcut()) + u')');
  setProminentTint(demoButton_, accent());
  connect(demoButton_, &QPushButton::clicked, this, [this] { state_.library().loadDemoDataset(); });
  demo->stack()->addWidget(demoButton_);
  row->addWidget(demo, 1, Qt::AlignTop);

  auto* store = new PaintedCard(PaintedCard::homeCard(withAlpha(primary(), 0.10), 10));
  store->setObjectName(QStringLiteral("traceStoreCard"));
  auto* storeTitle = new QHBoxLayout;
  storeTitle->addWidget(symbol(QStringLiteral("externaldrive.fill"), secondary(), 16));
  storeTitle->addWidget(label(QStringLiteral("Local Trace Store"), TextStyle::headline, primary()));
  storeTitle->addStretch(1);
  traceCount_ = label(QString(), TextStyle::caption, secondary(), QFont::DemiBold);
  traceCount_->setObjectName(QStringLiteral("traceCount"));
  storeTitle->addWidget(traceCount_);
  store->stack()->addLayout(storeTitle);
  // The path is read once, here; refresh() does not update it.
  databasePath_ = new ElidedLabel(state_.library().databasePath(), Qt::ElideMiddle);
  databasePath_->setObjectName(QStringLiteral("databasePath"));
  databasePath_->setFont(ViewPalette::font(TextStyle::caption2, QFont::Normal, true));
  databasePath_->setTextColor(secondary());
  store->stack()->addWidget(databasePath_);
  store->stack()->addWidget(label(QStringLiteral("Finished testing the demo? Clear all traces in one click to start "
                                                 "capturing clean live traffic."),
                                  TextStyle::caption, secondary(), QFont::Normal, false, true));
  store->stack()->addStretch(1);
  clearButton_ = new QPushButton(SymbolIcons::icon(QStringLiteral("trash"), color(NamedColor::red)),
                                 QStringLiteral("Clear All Traces"));
  clearButton_->setObjectName(QStringLiteral("clearAllTracesButton"));
  clearButton_->setToolTip(QStringLiteral("Clear captured traces & demo data"));
  // Red only while it can be pressed: disabled, it takes the palette's disabled text.
  clearButton_->setStyleSheet(QStringLiteral("QPushButton:enabled{color:%1;}").arg(color(NamedColor::red).name()));
  // Asks only: the main window confirms and clears.
  connect(clearButton_, &QPushButton::clicked, this, [this] { state_.setShowingClearConfirmation(true); });
  store->stack()->addWidget(clearButton_);
  row->addWidget(store, 1, Qt::AlignTop);
  return w;
}

// Rebuilds every changing part from the current state and keeps nothing from the previous pass, so
// it can be called at any time after construction and repeated without harm.
void HomeQuickStartView::refresh() {
  // Cleared first, so that a signal arriving while this method runs queues another pass instead of
  // being swallowed by the guard in scheduleRefresh().
  refreshScheduled_ = false;
  // One count serves the traces button, the count text and the clear button, so the three agree
  // within a pass.
  const int64_t traceCount = static_cast<int64_t>(state_.library().allTraces().size());
  const bool running = state_.proxy().isProxyRunning();
  const bool transitioning = state_.proxy().isProxyTransitioning();
  const QString host = state_.proxy().proxyHost();
  const uint16_t port = state_.proxy().effectiveProxyPort();
  const ProxyHealthStatus& health = state_.proxy().proxyHealthStatus();

  const auto badge = HomeScreenModel::heroBadge(state_.proxy().allowLANConnections());
  bindBadgeText_->setText(badge.text);
  setLabelColor(bindBadgeText_, color(badge.color));
  setSymbol(bindBadgeSymbol_, badge.symbol, color(badge.color), 11);
  bindBadge_->setToolTip(badge.tooltip);
  // Copying the current look, changing one field and setting it again preserves the rest of what
  // the builder chose. The proxy card and the export rows below are handled the same way.
  PaintedCard::Look badgeLook = bindBadge_->look();
  badgeLook.fill =
      badge.color == NamedColor::orange ? withAlpha(color(NamedColor::orange), 0.14) : withAlpha(primary(), 0.06);
  bindBadge_->setLook(badgeLook);

  openTracesButton_->setVisible(traceCount > 0);
  openTracesButton_->setText(HomeScreenModel::openTracesTitle(traceCount));

  PaintedCard::Look look = proxyCard_->look();
  look.border = running ? withAlpha(color(NamedColor::green), 0.35) : withAlpha(primary(), 0.10);
  proxyCard_->setLook(look);
  const NamedColor dotColor = HomeScreenModel::statusDotColor(running, health);
  // The secondary colour is the one case drawn at half opacity; the others are used in full. The
  // size of 10 matches the fixed size of the label.
  statusDot_->setPixmap(dot(dotColor == NamedColor::secondary ? withAlpha(secondary(), 0.5) : color(dotColor), 10));
  // Stores the colour as a number on the widget, since it cannot be read easily from the finished
  // pixmap.
  statusDot_->setProperty("dotColor", static_cast<int>(dotColor));
  cardTitle_->setText(HomeScreenModel::cardTitle(running));
  address_->setText(HomeScreenModel::addressText(host, port));
  // No value means there is nothing to say about overrides: the label is hidden and its text
  // emptied, so an earlier caption does not linger.
  const auto caption = HomeScreenModel::overrideCaption(state_.proxy().activeUpstreamOverrideCount());
  overrideCaption_->setVisible(caption.has_value());
  overrideCaption_->setText(caption.value_or(QString()));

  const auto button = HomeScreenModel::startStopButton(running, transitioning, host, port);
  startStopButton_->setText(button.title);
  // The empty icon removes the previous one while the spinner beside the button is showing, so the
  // two do not appear together.
  startStopButton_->setIcon(button.showsSpinner ? QIcon() : SymbolIcons::icon(button.symbol, QColor(Qt::white)));
  startStopButton_->setToolTip(button.tooltip);
  startStopButton_->setEnabled(button.enabled);
  // The tint can change with the proxy state, so the style is set again on each pass. Whether its
  // normal or its disabled fill shows depends on the enabled flag set just above.
  setProminentTint(startStopButton_, color(button.tint));
  startStopSpinner_->setVisible(button.showsSpinner);

  const auto line = HomeScreenModel::healthLine(health, host, port);
  healthText_->setText(line.text);
  healthText_->setTextColor(color(line.color));
  healthSpinner_->setVisible(line.showsSpinner);
  healthSymbol_->setVisible(!line.symbol.isEmpty());
  // An empty name means that the line has no symbol. The label is hidden in that case and its old
  // picture left alone, as there is nothing to draw.
  if (!line.symbol.isEmpty())
    setSymbol(healthSymbol_, line.symbol, color(line.color), 12);
  testConnectionButton_->setEnabled(HomeScreenModel::testConnectionEnabled(running, health));
  testConnectionButton_->setToolTip(HomeScreenModel::testConnectionTooltip(host, port));

  copyAllButton_->setToolTip(HomeScreenModel::copyAllTooltip(port));
  size_t index = 0;
  for (ProxyEnvPreset preset : allEnvPresets()) {
    const ProviderKind provider = providerKind(preset);
    // The model gets the row's own preset and the last copied one. Its marked flag then selects
    // the green icon and the green border; an unmarked row returns to the accent icon and the
    // faint border it was built with.
    const auto model = HomeScreenModel::commandRow(preset, host, port, state_.proxy().isUpstreamOverridden(provider),
                                                   state_.proxy().effectiveUpstreamDisplay(provider),
                                                   state_.exports().lastCopiedEnvPreset());
    CommandRowWidgets& w = rows_[index++];
    w.indicator->setText(model.indicator);
    w.indicator->setTextColor(color(model.indicatorColor));
    w.line->setText(model.line);
    w.copy->setText(model.copyTitle);
    w.copy->setIcon(SymbolIcons::icon(model.copySymbol, model.marked ? color(NamedColor::green) : accent()));
    // Qt shows a tooltip that looks like markup as rich text, so the text goes through
    // plainTooltip() first.
    w.copy->setToolTip(plainTooltip(model.tooltip));
    w.copy->setProperty("marked", model.marked);
    PaintedCard::Look rowLook = w.frame->look();
    rowLook.border = model.marked ? withAlpha(color(NamedColor::green), 0.45) : withAlpha(primary(), 0.08);
    w.frame->setLook(rowLook);
  }

  demoButton_->setEnabled(HomeScreenModel::demoEnabled(state_.library().isWorking()));
  traceCount_->setText(HomeScreenModel::traceCountText(traceCount));
  // Depends on the count as well as on the library being at work, which is why both
  // allTracesChanged and isWorkingChanged schedule a refresh.
  clearButton_->setEnabled(HomeScreenModel::clearEnabled(traceCount, state_.library().isWorking()));
}

// open() returns at once, so the sheet has to live on the heap and delete itself when closed. With
// window() as its parent and window modality it blocks this window but leaves other top-level
// windows of the program usable.
void HomeQuickStartView::showPrivacyStatement() {
  auto* sheet = new PrivacyStatementSheet(window());
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->open();
}

} // namespace quillbrook
