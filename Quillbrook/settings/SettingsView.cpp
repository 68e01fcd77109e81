/*
 * Builds the settings form once and then repaints it from the shared application state. User
 * actions go out as calls on the proxy, the exports and AppState; change signals from the proxy
 * and the inspector come back into one refresh() that rewrites the changing widgets. What the view
 * keeps itself is transient: the last detected LAN address, the brief "Copied" mark and the text
 * of the last failed LAN switch. Detection runs when the program shows the view, when LAN access
 * is turned on, and during a repaint that needs an address while none is stored.
 */
#include "SettingsView.h"

#include "platform/Pasteboard.h"
#include "platform/SymbolIcons.h"
#include "proxysetup/LANAccessBox.h"
#include "replay/CIThresholds.h"
#include "settings/SettingsViewModel.h"
#include "state/AppState.h"
#include "widgets/ElidedLabel.h"
#include "widgets/ViewPalette.h"

#include <QCheckBox>
#include <QFutureWatcher>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace quillbrook {

using namespace ViewPalette;

// The default detector asks the proxy and can be replaced through setLANDetector(). Both it and
// state_ hold a reference, so the AppState must outlive this view.
SettingsView::SettingsView(AppState& state, QWidget* parent)
    : QWidget(parent), state_(state), detectLANIP_([&state] { return state.proxy().detectedLANIP(); }) {
  setObjectName(QStringLiteral("SettingsView"));
  setFixedSize(520, 440);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(14);

  auto* proxy = new QGroupBox(QStringLiteral("Rivi-ZEVE Local Proxy"));
  auto* rows = new QVBoxLayout(proxy);
  rows->setSpacing(8);

  auto* bindRow = new QHBoxLayout;
  bindRow->addWidget(label(QStringLiteral("Bind Host"), TextStyle::callout, primary()));
  bindRow->addStretch(1);
  bindSymbol_ = new QLabel;
  bindRow->addWidget(bindSymbol_);
  bindText_ = label(QString(), TextStyle::callout, secondary(), QFont::Normal, true);
  bindText_->setObjectName(QStringLiteral("bindHostText"));
  bindRow->addWidget(bindText_);
  rows->addLayout(bindRow);

  lanToggle_ = new QCheckBox(QStringLiteral("Allow LAN / Docker Connections (0.0.0.0)"));
  lanToggle_->setObjectName(QStringLiteral("lanToggle"));
  lanToggle_->setToolTip(SettingsViewModel::lanToggleHelp());
  // clicked() comes from a click and not from setChecked(), so repainting the box in refresh()
  // can't start another switch.
  connect(lanToggle_, &QCheckBox::clicked, this, [this](bool on) { switchLAN(on); });
  rows->addWidget(lanToggle_);
  lanError_ = label(QString(), TextStyle::caption, color(NamedColor::orange), QFont::Medium, false, true);
  lanError_->setObjectName(QStringLiteral("lanSwitchError"));
  rows->addWidget(lanError_);

  lanBox_ = new LANAccessBox;
  lanURL_ = lanBox_->urlLabel();
  copyLANButton_ = lanBox_->copyButton();
  connect(copyLANButton_, &QPushButton::clicked, this, &SettingsView::copyLANURL);
  rows->addWidget(lanBox_);

  auto* portRow = new QHBoxLayout;
  portRow->addWidget(label(QStringLiteral("Listen Port"), TextStyle::callout, primary()));
  portRow->addStretch(1);
  portText_ = label(QString(), TextStyle::callout, secondary());
  portText_->setObjectName(QStringLiteral("listenPortText"));
  portRow->addWidget(portText_);
  overrideCaption_ = label(QString(), TextStyle::caption, color(NamedColor::orange));
  overrideCaption_->setObjectName(QStringLiteral("overrideCaption"));
  portRow->addWidget(overrideCaption_);
  // The doubled ampersand is drawn as one; a single one would be taken as a mnemonic marker.
  auto* configure = new QPushButton(QStringLiteral("Configure Port && Upstreams\u2026"));
  configure->setObjectName(QStringLiteral("configureButton"));
  configure->setToolTip(
      QStringLiteral("Configure local listen port (1024\u201365535) and optional per-provider upstream "
                     "Base URLs"));
  connect(configure, &QPushButton::clicked, this, [this] { state_.setShowingProxyConfigSheet(true); });
  portRow->addWidget(configure);
  rows->addLayout(portRow);

  auto* dbRow = new QHBoxLayout;
  dbRow->addWidget(label(QStringLiteral("Trace Database"), TextStyle::callout, primary()));
  dbRow->addStretch(1);
  // The path is read once, here, and refresh() leaves it alone. Eliding the middle keeps the start
  // of the path and the file name in view.
  auto* path = new ElidedLabel(state_.library().databasePath(), Qt::ElideMiddle);
  path->setObjectName(QStringLiteral("databasePath"));
  path->setFont(ViewPalette::font(TextStyle::caption, QFont::Normal, true));
  path->setTextColor(secondary());
  dbRow->addWidget(path, 2);
  rows->addLayout(dbRow);
  column->addWidget(proxy);

  auto* gate = new QGroupBox(QStringLiteral("Default CI Gate Thresholds"));
  auto* gateRows = new QVBoxLayout(gate);
  ciSteppers_ = CIThresholdSteppers::build(state_.inspector(), this, {TextStyle::callout, -1, true});
  gateRows->addLayout(ciSteppers_.minHitRateRow);
  gateRows->addLayout(ciSteppers_.maxWasteRow);
  column->addWidget(gate);
  column->addStretch(1);

  // `auto` needs one common type for the whole braced list, so a signal fits in this loop only if
  // its signature matches the others; a different one needs its own connect().
  for (auto signal : {&ProxyController::allowLANConnectionsChanged, &ProxyController::isProxyRunningChanged,
                      &ProxyController::isProxyTransitioningChanged, &ProxyController::activeProxyPortChanged,
                      &ProxyController::configuredProxyPortChanged, &ProxyController::providerUpstreamOverridesChanged})
    connect(&state_.proxy(), signal, this, &SettingsView::refresh);
  for (auto signal : {&InspectorJobs::ciMinHitRateChanged, &InspectorJobs::ciMaxWastedUSDChanged})
    connect(&state_.inspector(), signal, this, &SettingsView::refresh);
  // The changing labels were created empty; this first call fills them without waiting for a
  // signal.
  refresh();
}

void SettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, for example when a minimised window is
  // restored. They don't count as opening the view, so no new detection runs.
  if (event->spontaneous())
    return;
  // Calling an empty std::function throws, hence the test. The result replaces the stored address
  // even when nothing is found, so one from an earlier network doesn't linger.
  detectedLANIP_ = detectLANIP_ ? detectLANIP_() : std::nullopt;
  refresh();
}

QString SettingsView::lanURL() const {
  return SettingsViewModel::lanURL(SettingsViewModel::lanAddress(detectedLANIP_, detectLANIP_),
                                   state_.proxy().effectiveProxyPort());
}

void SettingsView::switchLAN(bool on) {
  // Detected before the switch starts, so the address is ready when the proxy's change signal
  // repaints the LAN box. Turning LAN access off keeps the stored address.
  if (on)
    detectedLANIP_ = detectLANIP_ ? detectLANIP_() : std::nullopt;
  lanSwitchError_.reset();
  // The toggle shows the state's value, not the click: it follows once the
  // state has stored the new value, or restored the old one.
  refresh();
  QFuture<ProxyApplyResult> future = state_.proxy().setAllowLANConnections(on);
  // As a child of this view the watcher is destroyed with it, so the handler can't run on a dead
  // view if the switch ends later.
  auto* watcher = new QFutureWatcher<ProxyApplyResult>(this);
  connect(watcher, &QFutureWatcher<ProxyApplyResult>::finished, this, [this, watcher, on] {
    // Deletion waits for the event loop because this runs inside the watcher's own signal;
    // result() can therefore still be read on the next line.
    watcher->deleteLater();
    const ProxyApplyResult result = watcher->result();
    if (!result.ok()) {
      // A failed switch is said here too; the state keeps the previous setting.
      lanSwitchError_ = (on ? QStringLiteral("Could not enable LAN access: ")
                            : QStringLiteral("Could not switch back to loopback only: ")) +
                        result.errorDescription;
    }
    refresh();
  });
  // Set after connecting, so that a future which has already finished still reaches the handler.
  watcher->setFuture(future);
}

void SettingsView::copyLANURL() {
  // Taken once so that the clipboard and the toast carry the same URL; with no stored address,
  // each lanURL() call detects again.
  const QString url = lanURL();
  state_.exports().copyText(url, QStringLiteral("Copied LAN URL: ") + url);
  copiedLANURL_ = true;
  refresh();
  // With `this` as context, the callback is dropped if the view is destroyed within the 1.6
  // seconds.
  QTimer::singleShot(1600, this, [this] {
    copiedLANURL_ = false;
    refresh();
  });
}

void SettingsView::refresh() {
  const bool lan = state_.proxy().allowLANConnections();
  const BindBadge badge = SettingsViewModel::bindBadge(lan, state_.proxy().proxyHost());
  bindText_->setText(badge.text);
  setLabelColor(bindText_, color(badge.color));
  bindText_->setToolTip(badge.help);
  setSymbol(bindSymbol_, badge.symbol, color(badge.color), 12);
  {
    // setChecked() emits toggled() when the value changes; the blocker keeps a mere repaint silent
    // and ends with this scope.
    const QSignalBlocker blocker(lanToggle_);
    lanToggle_->setChecked(lan);
  }
  // One switch at a time: while a start or restart runs, the toggle waits.
  lanToggle_->setEnabled(!state_.proxy().isProxyTransitioning());
  // The message survives later repaints until the next switchLAN() resets it.
  lanError_->setVisible(lanSwitchError_.has_value());
  lanError_->setText(lanSwitchError_.value_or(QString()));
  lanBox_->setVisible(lan);
  if (lan) {
    // With no stored address this detects again and doesn't keep the answer. If that finds nothing
    // either, the URL shows its placeholder host and the copy button is disabled.
    const auto address = SettingsViewModel::lanAddress(detectedLANIP_, detectLANIP_);
    lanURL_->setText(SettingsViewModel::lanURL(address, state_.proxy().effectiveProxyPort()));
    copyLANButton_->setEnabled(address.has_value());
  }
  copyLANButton_->setText(copiedLANURL_ ? QStringLiteral("Copied") : QStringLiteral("Copy"));
  copyLANButton_->setIcon(
      SymbolIcons::icon(copiedLANURL_ ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), primary()));
  portText_->setText(QString::number(state_.proxy().effectiveProxyPort()));
  const auto caption = SettingsViewModel::overrideCaption(state_.proxy().activeUpstreamOverrideCount());
  overrideCaption_->setVisible(caption.has_value());
  overrideCaption_->setText(caption.value_or(QString()));
  const double rate = state_.inspector().ciMinHitRate();
  const double waste = state_.inspector().ciMaxWastedUSD();
  ciSteppers_.show(rate, waste, CIThresholds::settingsMinHitRateLabel(rate),
                   CIThresholds::settingsMaxWasteLabel(waste));
}

} // namespace quillbrook
