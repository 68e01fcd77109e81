/*
 * Builds the proxy card once in the constructor, then fills it again and again from a
 * ProxyCardModel made from the application state. Signals from the proxy, the trace library and
 * the export actions lead to scheduleRefresh(), which merges bursts through a FrameThrottle before
 * refresh() runs. Clicks go the other way: they call into the state, and the card changes its look
 * only when the resulting signals come back. The export cells pair up with the model's cells by
 * index, so both lists must keep the same preset order.
 */
#include "proxysetup/ProxyStatusCard.h"

#include "platform/SymbolIcons.h"
#include "proxysetup/ProxyCardModel.h"
#include "state/AppState.h"
#include "widgets/BrowserStyle.h"
#include "widgets/ClickableCard.h"
#include "widgets/ElidedLabel.h"
#include "widgets/FrameThrottle.h"
#include "widgets/Spinner.h"
#include "widgets/StatusDot.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillbrook {
namespace {

using BrowserStyle::color;
using ViewPalette::TextStyle;

// Creates an empty label and resolves the ink to a fixed colour at that moment. Text is set by the
// caller, either straight away or later in refresh().
QLabel* plain(TextStyle style, Ink ink, QFont::Weight weight, bool mono, QWidget* parent) {
  return ViewPalette::label({}, style, color(ink), weight, mono, false, parent);
}

// HexArgb puts alpha first, the order Qt style sheets read in an eight-digit colour: white at
// alpha 128 becomes "#80ffffff".
QString rgba(const QColor& c) { return c.name(QColor::HexArgb); }

} // namespace

// The card keeps a reference to the state and uses it in click handlers and in refresh(), so the
// state must outlive the card. Widgets are created first, signals connected next, and refresh()
// comes last because it writes to nearly every widget made here.
ProxyStatusCard::ProxyStatusCard(AppState& state, QWidget* parent) : CardFrame(parent), state_(state) {
  setObjectName(QStringLiteral("proxyStatusCard"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(11, 11, 11, 11);
  column->setSpacing(10);

  auto* status = new QHBoxLayout();
  status->setSpacing(8);
  dot_ = new StatusDot(this);
  status->addWidget(dot_);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(1);
  // In a narrow sidebar the two texts end in an ellipsis; their tooltips hold them whole.
  title_ = new ElidedLabel(QString(), Qt::ElideRight, this);
  title_->setFont(ViewPalette::font(TextStyle::subheadline, QFont::DemiBold));
  title_->setObjectName(QStringLiteral("proxyTitle"));
  address_ = new ElidedLabel(QString(), Qt::ElideMiddle, this);
  address_->setFont(ViewPalette::font(TextStyle::caption, QFont::Normal, true));
  address_->setObjectName(QStringLiteral("proxyAddress"));
  texts->addWidget(title_);
  texts->addWidget(address_);
  // Stretch 1 hands spare width to the two texts, so the gear and the start button stay at the
  // right edge.
  status->addLayout(texts, 1);
  // Flexible space of at least 4 points.
  status->addSpacerItem(new QSpacerItem(4, 0, QSizePolicy::Fixed, QSizePolicy::Minimum));
  gear_ = new QToolButton(this);
  gear_->setObjectName(QStringLiteral("proxyGear"));
  gear_->setFixedSize(24, 24);
  gear_->setIconSize(QSize(14, 14));
  // The click only sets a flag in the state; the card builds no dialog itself.
  connect(gear_, &QToolButton::clicked, this, [this] { state_.setShowingProxyConfigSheet(true); });
  status->addWidget(gear_);

  startStop_ = new QPushButton(this);
  startStop_->setObjectName(QStringLiteral("proxyStartStop"));
  // The button carries its own row of spinner, icon and label in place of the usual text and icon.
  // A QPushButton does not count such a layout in its size hint, which is why refresh() sets the
  // minimum size by hand.
  auto* buttonRow = new QHBoxLayout(startStop_);
  buttonRow->setContentsMargins(8, 5, 8, 5);
  buttonRow->setSpacing(4);
  startStopSpinner_ = new Spinner(10, startStop_);
  startStopIcon_ = new QLabel(startStop_);
  startStopLabel_ = plain(TextStyle::caption, Ink::primary, QFont::DemiBold, false, startStop_);
  buttonRow->addWidget(startStopSpinner_);
  buttonRow->addWidget(startStopIcon_);
  buttonRow->addWidget(startStopLabel_);
  // The running state is read at the moment of the click, not taken from the last refresh, so a
  // click that lands before a pending refresh still acts on the current state.
  connect(startStop_, &QPushButton::clicked, this, [this] {
    if (state_.proxy().isProxyRunning())
      state_.proxy().stopProxy();
    else
      state_.proxy().startProxy();
  });
  status->addWidget(startStop_);
  column->addLayout(status);

  auto* capture = new QHBoxLayout();
  capture->setSpacing(6);
  tlsIcon_ = new QLabel(this);
  tlsLabel_ = plain(TextStyle::caption2, Ink::secondary, QFont::Normal, false, this);
  // Set once here; refresh() updates the icon beside it but leaves these words alone.
  tlsLabel_->setText(QStringLiteral("0 TLS MITM"));
  auto* tls = new QHBoxLayout();
  tls->setSpacing(3);
  tls->addWidget(tlsIcon_);
  tls->addWidget(tlsLabel_);
  capture->addLayout(tls);
  QLabel* separator = plain(TextStyle::caption2, Ink::tertiary, QFont::Normal, false, this);
  separator->setText(QStringLiteral("\u00B7"));
  capture->addWidget(separator);
  countText_ = plain(TextStyle::caption2, Ink::secondary, QFont::Normal, false, this);
  countText_->setObjectName(QStringLiteral("proxyCount"));
  capture->addWidget(countText_);
  overrideText_ = plain(TextStyle::caption2, Ink::orange, QFont::Medium, false, this);
  overrideText_->setObjectName(QStringLiteral("proxyOverrides"));
  capture->addWidget(overrideText_);
  capture->addStretch(1);
  clear_ = new QToolButton(this);
  clear_->setObjectName(QStringLiteral("proxyClear"));
  clear_->setAutoRaise(true);
  clear_->setIconSize(QSize(12, 12));
  clear_->setToolTip(QStringLiteral("Clear captured traces & demo data"));
  // Nothing is cleared by this click. It only raises the confirmation flag in the state.
  connect(clear_, &QToolButton::clicked, this, [this] { state_.setShowingClearConfirmation(true); });
  capture->addWidget(clear_);
  hint_ = plain(TextStyle::caption2, Ink::tertiary, QFont::Normal, true, this);
  capture->addWidget(hint_);
  column->addLayout(capture);

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFixedHeight(1);
  column->addWidget(line);

  auto* exports = new QVBoxLayout();
  exports->setSpacing(6);
  heading_ = plain(TextStyle::caption2, Ink::secondary, QFont::DemiBold, false, this);
  exports->addWidget(heading_);
  auto* grid = new QGridLayout();
  grid->setSpacing(6);
  int index = 0;
  // Makes one cell per preset, in the order of allEnvPresets(). The cells_ vector keeps that
  // order, and refresh() relies on it when it matches cells to model entries by index.
  for (ProxyEnvPreset preset : allEnvPresets()) {
    Cell cell;
    cell.card = new ClickableCard(this);
    cell.card->setObjectName(QStringLiteral("exportCell:") + label(preset));
    cell.card->setMinimumWidth(10);
    // The preset is captured by value, so each cell copies its own command after the loop has
    // ended.
    cell.card->setOnClick([this, preset] { state_.exports().copyEnvCommand(preset); });
    auto* row = new QHBoxLayout(cell.card);
    row->setContentsMargins(8, 5, 8, 5);
    row->setSpacing(5);
    cell.icon = new QLabel(cell.card);
    cell.label = plain(TextStyle::caption, Ink::primary, QFont::Medium, false, cell.card);
    cell.label->setText(label(preset));
    // With an ignored horizontal policy the layout disregards the label's text width, so a long
    // name cannot widen its column or the sidebar.
    cell.label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(cell.icon);
    row->addWidget(cell.label, 1);
    // Two columns, filled row by row: index 2 goes to row 1, column 0, and index 3 to row 1,
    // column 1.
    grid->addWidget(cell.card, index / 2, index % 2);
    cells_.push_back(cell);
    ++index;
  }
  // Equal stretch keeps both columns the same width whatever the cells contain.
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  exports->addLayout(grid);
  column->addLayout(exports);

  // The generic lambda accepts a sender and signal of different classes, so every source ends in
  // the same slot. Signal arguments are dropped, as refresh() reads everything anew from the
  // state.
  const auto refreshOn = [this](auto* sender, auto signal) {
    connect(sender, signal, this, &ProxyStatusCard::scheduleRefresh);
  };
  refreshOn(&state_.proxy(), &ProxyController::isProxyRunningChanged);
  refreshOn(&state_.proxy(), &ProxyController::isProxyTransitioningChanged);
  refreshOn(&state_.proxy(), &ProxyController::activeProxyPortChanged);
  refreshOn(&state_.proxy(), &ProxyController::configuredProxyPortChanged);
  refreshOn(&state_.proxy(), &ProxyController::providerUpstreamOverridesChanged);
  refreshOn(&state_.library(), &TraceLibrary::liveCapturedCountChanged);
  refreshOn(&state_.library(), &TraceLibrary::allTracesChanged);
  refreshOn(&state_.library(), &TraceLibrary::isWorkingChanged);
  refreshOn(&state_.exports(), &ExportActions::lastCopiedEnvPresetChanged);
  refreshOn(&state_.proxy(), &ProxyController::allowLANConnectionsChanged);
  // Called directly rather than scheduled, so the card has its content before it is first shown.
  refresh();
}

// At most once a frame: its capture count changes with every live trace.
void ProxyStatusCard::scheduleRefresh() {
  // A request that is already pending will read the newest state when it runs, so further signals
  // have nothing to add.
  if (refreshScheduled_)
    return;
  refreshScheduled_ = true;
  // Created on first need and then reused for later requests.
  if (!refreshThrottle_) {
    refreshThrottle_ = new FrameThrottle(
        [this] {
          // A refresh that ran in the meantime has cleared the flag, and the throttled call then
          // does no work.
          if (refreshScheduled_)
            refresh();
        },
        this);
  }
  refreshThrottle_->request();
}

// Rebuilds the model from the state and writes it to the widgets. Nothing is compared or carried
// over from the previous run, so calling it again with an unchanged state gives the same card.
void ProxyStatusCard::refresh() {
  // Cleared before the work starts, so a signal that arrives during the refresh can schedule
  // another one instead of being lost.
  refreshScheduled_ = false;
  const ProxyCardModel m = ProxyCardModel::make(ProxyCardInputs::from(state_));
  setLook(Tint{Ink::controlBackground, 1.0}, m.border, 10, 1);
  dot_->setRunning(m.showsRing);
  title_->setText(m.title);
  address_->setText(m.address);
  title_->setTextColor(color(Ink::primary));
  address_->setTextColor(color(Ink::secondary));

  ViewPalette::setButtonSymbol(gear_, QStringLiteral("gearshape"), color(m.gearColor));
  gear_->setToolTip(m.gearTooltip);
  ViewPalette::setStyleSheetIfChanged(
      gear_, QStringLiteral("QToolButton { background: %1; border: 1px solid %2; border-radius: 6px; }")
                 .arg(rgba(color(Ink::textBackground)), rgba(color(Tint{Ink::primary, 0.1}))));

  startStop_->setEnabled(m.buttonEnabled);
  startStop_->setToolTip(m.buttonTooltip);
  // Spinner and icon share one place in the button: exactly one of them is meant to show.
  startStopSpinner_->setVisible(m.buttonShowsSpinner);
  startStopIcon_->setVisible(!m.buttonShowsSpinner);
  // White is fixed here, not taken from the palette, because the text sits on the tinted button.
  const QColor onTint(Qt::white);
  ViewPalette::setSymbol(startStopIcon_, m.buttonIcon, onTint, 10);
  startStopLabel_->setText(m.buttonLabel);
  ViewPalette::setLabelColor(startStopLabel_, onTint);
  const QColor tint = color(m.buttonTint);
  // The disabled rule uses the same tint at half alpha, so a disabled button keeps its hue.
  ViewPalette::setStyleSheetIfChanged(startStop_,
                                      QStringLiteral("QPushButton { background: %1; border: none; border-radius: 6px; }"
                                                     "QPushButton:disabled { background: %2; }")
                                          .arg(rgba(tint), rgba(ViewPalette::withAlpha(tint, 0.5))));
  // Must follow the text and visibility changes above: a layout leaves hidden widgets out of its
  // minimum size, and the label's width depends on its new text.
  startStop_->setMinimumSize(startStop_->layout()->minimumSize());

  ViewPalette::setSymbol(tlsIcon_, QStringLiteral("lock.shield.fill"), color(Ink::secondary), 10);
  countText_->setText(m.countText);
  // Without overrides the label is hidden and also emptied, so no old text stays behind.
  overrideText_->setVisible(m.overrideText.has_value());
  overrideText_->setText(m.overrideText.value_or(QString()));
  overrideText_->setToolTip(m.overrideTooltip);
  clear_->setVisible(m.showsClear);
  clear_->setEnabled(m.clearEnabled);
  ViewPalette::setButtonSymbol(clear_, QStringLiteral("trash"), color(Ink::secondary));
  hint_->setText(m.shortcutHint);
  heading_->setText(m.exportHeading);

  // Stops at the shorter of the two lists, so a difference in length leaves cells unrefreshed but
  // never reads past an end.
  for (size_t i = 0; i < cells_.size() && i < m.exportCells.size(); ++i) {
    const ProxyCardModel::ExportCell& c = m.exportCells[i];
    cells_[i].card->setToolTip(c.tooltip);
    cells_[i].card->setLook(c.copied ? Tint{Ink::green, 0.14} : Tint{Ink::textBackground, 1.0},
                            c.copied ? Tint{Ink::green, 0.45} : Tint{Ink::primary, 0.1}, 6);
    // A dynamic property makes the copied state readable by name from outside the card.
    cells_[i].card->setProperty("copied", c.copied);
    ViewPalette::setSymbol(cells_[i].icon, c.icon, color(c.iconColor), 10);
    ViewPalette::setLabelColor(cells_[i].label, color(Ink::primary));
  }
}

void ProxyStatusCard::changeEvent(QEvent* event) {
  CardFrame::changeEvent(event);
  // Symbols and style sheets above are built from resolved colours, so they have to be made again
  // when the palette changes, for example on a switch to dark mode.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
    scheduleRefresh();
}

} // namespace quillbrook
