/*
 * Lets the user edit the listen port, LAN access and per-provider upstream URLs as a draft, which
 * reaches the proxy controller only on saving. Edit handlers change draft_ and then call
 * refresh(), which redraws the sheet from the draft and the controller. Showing the sheet reloads
 * the draft from the controller's saved values. Saving starts an apply that returns a future; its
 * result either closes the sheet or appears as an error in it. The section builders must run
 * before the first refresh(), which uses the widgets they create.
 */
#include "ProxyConfigSheet.h"

#include "platform/Pasteboard.h"
#include "platform/SymbolIcons.h"
#include "proxysetup/LANAccessBox.h"
#include "state/ExportActions.h"
#include "state/ProxyController.h"
#include "widgets/ElidedLabel.h"
#include "widgets/PaintedCard.h"
#include "widgets/Spinner.h"
#include "widgets/ViewPalette.h"

#include <QCheckBox>
#include <QFrame>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillbrook {

using namespace ViewPalette;

namespace {

QFrame* divider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

QString displayName(ProviderKind provider) {
  const std::string_view name = provider.displayName();
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

} // namespace

// The sheet keeps references to both services, and the detection function refers to the same
// controller, so both objects must outlive the sheet.
ProxyConfigSheet::ProxyConfigSheet(ProxyController& proxy, ExportActions& exports, QWidget* parent)
    : QDialog(parent), proxy_(proxy), exports_(exports), detectLANIP_([&proxy] { return proxy.detectedLANIP(); }) {
  setObjectName(QStringLiteral("ProxyConfigSheet"));
  setWindowTitle(QStringLiteral("Proxy Port & Upstream Configuration"));
  setFixedSize(580, 610);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(header());
  outer->addWidget(divider());
  // Only the middle part scrolls. The header and footer are added to the outer layout, so they
  // stay visible when error lines make the content taller than the fixed window.
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(18);
  column->addWidget(listenerSection());
  column->addWidget(upstreamSection());
  applyErrorBox_ = new PaintedCard(PaintedCard::tinted(color(NamedColor::orange), 8, 10));
  applyErrorBox_->setObjectName(QStringLiteral("applyErrorBox"));
  auto* errorRow = new QHBoxLayout;
  errorRow->addWidget(symbol(QStringLiteral("exclamationmark.triangle.fill"), color(NamedColor::orange), 14), 0,
                      Qt::AlignTop);
  applyErrorText_ = label(QString(), TextStyle::caption, primary(), QFont::Normal, false, true);
  applyErrorText_->setObjectName(QStringLiteral("applyErrorText"));
  errorRow->addWidget(applyErrorText_, 1);
  applyErrorBox_->stack()->addLayout(errorRow);
  column->addWidget(applyErrorBox_);
  column->addStretch(1);
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);
  outer->addWidget(divider());
  outer->addWidget(footer());

  // Connected only now that all widgets exist. These signals redraw without reloading the draft,
  // so edits in progress survive when the proxy starts or stops behind the open sheet.
  connect(&proxy_, &ProxyController::isProxyRunningChanged, this, &ProxyConfigSheet::refresh);
  connect(&proxy_, &ProxyController::configuredProxyPortChanged, this, &ProxyConfigSheet::refresh);
  // Fills in the texts and hides the optional parts that the builders left unset; the saved values
  // follow in showEvent().
  refresh();
}

QWidget* ProxyConfigSheet::header() {
  auto* w = new QWidget;
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(20, 14, 20, 14);
  row->setSpacing(10);
  row->addWidget(symbol(QStringLiteral("slider.horizontal.3"), accent(), 20), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(label(QStringLiteral("Proxy Port & Upstream Configuration"), TextStyle::headline, primary()));
  texts->addWidget(label(QStringLiteral("Change the local listen port or route any provider through a custom gateway "
                                        "(LiteLLM, enterprise proxy, compatible relay)."),
                         TextStyle::caption, secondary(), QFont::Normal, false, true));
  row->addLayout(texts, 1);
  auto* close = new QToolButton;
  close->setObjectName(QStringLiteral("headerCloseButton"));
  close->setAutoRaise(true);
  close->setIcon(SymbolIcons::icon(QStringLiteral("xmark.circle.fill"), secondary()));
  close->setIconSize(QSize(18, 18));
  close->setToolTip(QStringLiteral("Close proxy configuration"));
  // Rejecting leaves the controller untouched, and the edits are dropped by the reload at the next
  // show. It does not stop an apply that has already started.
  connect(close, &QToolButton::clicked, this, &QDialog::reject);
  row->addWidget(close, 0, Qt::AlignTop);
  return w;
}

QWidget* ProxyConfigSheet::listenerSection() {
  auto* w = new QWidget;
  auto* section = new QVBoxLayout(w);
  section->setContentsMargins(0, 0, 0, 0);
  section->setSpacing(10);
  section->addWidget(label(QStringLiteral("Local Listener"), TextStyle::subheadline, primary(), QFont::DemiBold));
  auto* card = new PaintedCard({controlBackground(), withAlpha(primary(), 0.09), 0.75, 10, 12, 10, false});

  auto* bindRow = new QHBoxLayout;
  bindRow->addWidget(label(QStringLiteral("Bind Address"), TextStyle::callout, primary()));
  bindRow->addStretch(1);
  // The badge starts empty and neutral; refresh() sets its text, symbol, tooltip and fill from the
  // draft.
  badge_ = new PaintedCard({withAlpha(primary(), 0.06), QColor(Qt::transparent), 0, 5, 6, 0, false});
  badge_->setObjectName(QStringLiteral("bindBadge"));
  badge_->stack()->setContentsMargins(6, 2, 6, 2);
  auto* badgeRow = new QHBoxLayout;
  badgeRow->setSpacing(4);
  badgeSymbol_ = new QLabel;
  badgeRow->addWidget(badgeSymbol_);
  badgeText_ = label(QString(), TextStyle::callout, secondary(), QFont::Normal, true);
  badgeText_->setObjectName(QStringLiteral("bindBadgeText"));
  badgeRow->addWidget(badgeText_);
  badge_->stack()->addLayout(badgeRow);
  bindRow->addWidget(badge_);
  card->stack()->addLayout(bindRow);

  lanToggle_ = new QCheckBox(QStringLiteral("Allow LAN / Docker Connections (0.0.0.0)"));
  lanToggle_->setObjectName(QStringLiteral("lanToggle"));
  lanToggle_->setToolTip(QStringLiteral("Off by default (127.0.0.1 loopback only). Enable only on trusted networks or "
                                        "when routing traffic from Docker/VMs."));
  connect(lanToggle_, &QCheckBox::toggled, this, &ProxyConfigSheet::onLANChanged);
  card->stack()->addWidget(lanToggle_);

  lanBox_ = new LANAccessBox;
  lanURL_ = lanBox_->urlLabel();
  copyLANButton_ = lanBox_->copyButton();
  // Buttons in a dialog are auto-default unless told otherwise, and a focused one would take the
  // Enter key from Save. The other push buttons of the sheet switch this off too.
  copyLANButton_->setAutoDefault(false);
  connect(copyLANButton_, &QPushButton::clicked, this, &ProxyConfigSheet::copyLANURL);
  card->stack()->addWidget(lanBox_);

  auto* portRow = new QHBoxLayout;
  portRow->setSpacing(10);
  portRow->addWidget(label(QStringLiteral("Listen Port"), TextStyle::callout, primary()));
  portRow->addStretch(1);
  auto* quick = new QHBoxLayout;
  quick->setSpacing(4);
  // Buttons and quickPorts share their index, which refresh() relies on to highlight the button of
  // the selected port.
  for (size_t i = 0; i < ProxyConfigDraft::quickPorts.size(); ++i) {
    const uint16_t port = ProxyConfigDraft::quickPorts[i];
    auto* b = new QPushButton(QString::number(port));
    b->setObjectName(QStringLiteral("quickPort") + QString::number(port));
    b->setAutoDefault(false);
    b->setToolTip(QStringLiteral("Use port ") + QString::number(port));
    b->setFont(ViewPalette::font(TextStyle::caption2));
    // The port is captured by value, since the loop's variable is gone by the time of a click.
    connect(b, &QPushButton::clicked, this, [this, port] {
      setPortText(QString::number(port));
      draft_.applyError.reset(); // also when the port was already typed
      refresh();
    });
    quickPortButtons_[i] = b;
    quick->addWidget(b);
  }
  portRow->addLayout(quick);
  portField_ = new QLineEdit;
  portField_->setObjectName(QStringLiteral("portField"));
  portField_->setPlaceholderText(QStringLiteral("4141"));
  portField_->setFixedWidth(82);
  portField_->setFont(ViewPalette::font(TextStyle::callout, QFont::Normal, true));
  // textChanged also fires for text set by code, unlike textEdited, so a quick port button that
  // changes the field passes through this handler as well. Any change drops the last apply error,
  // which concerned the earlier values.
  connect(portField_, &QLineEdit::textChanged, this, [this](const QString& text) {
    draft_.portText = text;
    draft_.applyError.reset();
    refresh();
  });
  portRow->addWidget(portField_);
  card->stack()->addLayout(portRow);

  portLine_ = label(QString(), TextStyle::caption, secondary(), QFont::Normal, true, true);
  portLine_->setObjectName(QStringLiteral("portLine"));
  card->stack()->addWidget(portLine_);
  section->addWidget(card);
  return w;
}

QWidget* ProxyConfigSheet::upstreamSection() {
  auto* w = new QWidget;
  auto* section = new QVBoxLayout(w);
  section->setContentsMargins(0, 0, 0, 0);
  section->setSpacing(10);
  auto* titleRow = new QHBoxLayout;
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(label(QStringLiteral("Custom Upstream Base URLs (Optional)"), TextStyle::subheadline, primary(),
                         QFont::DemiBold));
  texts->addWidget(label(QStringLiteral("Leave blank to forward to each provider's official API endpoint."),
                         TextStyle::caption, secondary()));
  titleRow->addLayout(texts, 1);
  auto* reset = new QPushButton(QStringLiteral("Reset Defaults"));
  reset->setObjectName(QStringLiteral("resetDefaultsButton"));
  reset->setFlat(true);
  reset->setAutoDefault(false);
  reset->setFont(ViewPalette::font(TextStyle::caption));
  reset->setToolTip(
      QStringLiteral("Reset port to 4141, loopback-only (127.0.0.1), and clear all custom upstream overrides"));
  connect(reset, &QPushButton::clicked, this, &ProxyConfigSheet::resetDefaults);
  titleRow->addWidget(reset, 0, Qt::AlignTop);
  section->addLayout(titleRow);

  auto* card = new PaintedCard({controlBackground(), withAlpha(primary(), 0.09), 0.75, 10, 12, 10, false});
  // Rows are filled in the order of configurableProviders(). refresh() walks the same list with
  // its own index, so both loops must keep that order, and upstreamRows_ needs room for every
  // provider in it.
  size_t i = 0;
  for (ProviderKind provider : ProxyConfigValidator::configurableProviders()) {
    UpstreamRow& row = upstreamRows_[i++];
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    QLabel* name = label(displayName(provider), TextStyle::callout, primary(), QFont::Medium);
    name->setFixedWidth(86);
    line->addWidget(name);
    row.field = new QLineEdit;
    row.field->setObjectName(QStringLiteral("upstreamField_") + QString::fromUtf8(provider.rawValue().data()));
    row.field->setFont(ViewPalette::font(TextStyle::caption, QFont::Normal, true));
    row.field->setPlaceholderText(ProxyConfigTexts::upstreamPlaceholder(provider));
    // textEdited fires only for the user's typing. When refresh() writes the draft's text into the
    // field, this handler does not run, so the two cannot call each other in a loop.
    connect(row.field, &QLineEdit::textEdited, this, [this, provider](const QString& text) {
      draft_.upstreamTexts[provider] = text;
      draft_.applyError.reset();
      refresh();
    });
    line->addWidget(row.field, 1);
    row.clear = new QToolButton;
    row.clear->setObjectName(QStringLiteral("clearUpstream_") + QString::fromUtf8(provider.rawValue().data()));
    row.clear->setAutoRaise(true);
    row.clear->setIcon(SymbolIcons::icon(QStringLiteral("xmark.circle.fill"), secondary()));
    row.clear->setToolTip(ProxyConfigTexts::clearUpstreamHelp(provider));
    connect(row.clear, &QToolButton::clicked, this, [this, provider] {
      // Only the draft is emptied here; refresh() then clears the field and hides this button.
      draft_.upstreamTexts[provider] = QString();
      draft_.applyError.reset();
      refresh();
    });
    line->addWidget(row.clear);
    card->stack()->addLayout(line);
    row.error = label(QString(), TextStyle::caption2, color(NamedColor::red), QFont::Normal, false, true);
    row.error->setObjectName(QStringLiteral("upstreamError_") + QString::fromUtf8(provider.rawValue().data()));
    // Lines the error up with the field above it: 86 for the fixed name width plus 8 for the row
    // spacing makes 94.
    row.error->setContentsMargins(94, 0, 0, 0);
    card->stack()->addWidget(row.error);
  }
  section->addWidget(card);
  return w;
}

QWidget* ProxyConfigSheet::footer() {
  auto* w = new QWidget;
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(20, 12, 20, 12);
  footerCaption_ = label(QString(), TextStyle::caption, secondary());
  footerCaption_->setObjectName(QStringLiteral("footerCaption"));
  row->addWidget(footerCaption_);
  row->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  cancel->setObjectName(QStringLiteral("cancelButton"));
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  row->addWidget(cancel);
  saveSpinner_ = new Spinner(12);
  row->addWidget(saveSpinner_);
  saveButton_ = new QPushButton;
  saveButton_->setObjectName(QStringLiteral("saveButton"));
  // As the default button, Save answers Enter from the text fields; while it is disabled, Enter
  // does not trigger it.
  saveButton_->setDefault(true);
  connect(saveButton_, &QPushButton::clicked, this, &ProxyConfigSheet::applyChanges);
  row->addWidget(saveButton_);
  return w;
}

void ProxyConfigSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system, for example when a minimized window is
  // restored. Reloading then would throw away the user's edits, so only a show requested by the
  // program loads the state.
  if (!event->spontaneous())
    loadFromState();
}

// Replaces the draft with the controller's saved values and brings the widgets in line. Unsaved
// edits from an earlier showing are lost here.
void ProxyConfigSheet::loadFromState() {
  loading_ = true;
  // An apply started before the sheet was closed may still be running when it opens again.
  // Carrying the flag over the load keeps Save disabled until that apply finishes.
  const bool wasApplying = draft_.isApplying;
  draft_.load(proxy_.configuredProxyPort(), proxy_.allowLANConnections(), proxy_.providerUpstreamOverrides(),
              detectLANIP_ ? detectLANIP_() : std::nullopt);
  draft_.isApplying = wasApplying;
  // Taken aside before the widgets are touched, because the handlers triggered below write to the
  // draft and refresh the sheet.
  const bool lan = draft_.allowLAN;
  const std::map<ProviderKind, QString> texts = draft_.upstreamTexts;
  loading_ = false;
  // The widgets start from the initial values: loading a saved "on" runs the
  // toggle's change handler, which detects the address once more.
  {
    // Switched off silently, so that setChecked(lan) below is a real change when lan is true; a
    // box that is already checked would emit nothing. If lan is false, no signal follows and the
    // draft keeps the false set here.
    const QSignalBlocker blocker(lanToggle_);
    lanToggle_->setChecked(false);
  }
  draft_.allowLAN = false;
  lanToggle_->setChecked(lan);
  setPortText(draft_.portText);
  draft_.upstreamTexts = texts;
  draft_.applyError.reset();
  refresh();
}

// Puts a port text into both the field and the draft. The field is written only if it differs,
// which leaves the cursor alone otherwise; the draft is assigned in either case, since an
// unchanged field sends no signal.
void ProxyConfigSheet::setPortText(const QString& text) {
  if (portField_->text() != text)
    portField_->setText(text);
  draft_.portText = text;
}

void ProxyConfigSheet::onLANChanged(bool on) {
  if (loading_)
    return;
  draft_.allowLAN = on;
  draft_.applyError.reset();
  // The address is looked up each time access is turned on, as the machine may have changed
  // networks since. Without a detection function the result is empty. Turning access off leaves
  // the last address in the draft.
  if (on)
    draft_.detectedLANIP = detectLANIP_ ? detectLANIP_() : std::nullopt;
  refresh();
}

void ProxyConfigSheet::copyLANURL() {
  // Uses the same call and port as refresh(), so the clipboard receives the URL that the label
  // stands for, even where the label is elided.
  const QString url = draft_.lanURL(proxy_.configuredProxyPort());
  exports_.copyText(url, QStringLiteral("Copied LAN URL: ") + url);
  draft_.copiedLANURL = true;
  refresh();
  // The button reads Copied for 1.6 seconds. Passing this as context drops the callback if the
  // sheet is destroyed before then.
  QTimer::singleShot(1600, this, [this] {
    draft_.copiedLANURL = false;
    refresh();
  });
}

bool ProxyConfigSheet::hasValidationErrors() const { return draft_.hasValidationErrors(isLocalHost_); }

// Resets the draft and the widgets only. The running proxy keeps its settings until the user
// saves, and cancelling still discards the reset.
void ProxyConfigSheet::resetDefaults() {
  draft_.resetDefaults();
  {
    // The draft has already been reset as a whole, so the toggle follows without running its
    // change handler.
    const QSignalBlocker blocker(lanToggle_);
    lanToggle_->setChecked(false);
  }
  setPortText(draft_.portText);
  draft_.applyError.reset();
  refresh();
}

// Sends the draft to the controller and waits for the answer without blocking the window. The
// sheet stays open until the apply succeeds, so a failure leaves the user's input in place to be
// corrected.
void ProxyConfigSheet::applyChanges() {
  const PortValidation port = draft_.portValidation();
  // The port is dereferenced below and must therefore be valid. The second test keeps a repeated
  // call from starting another apply while one is pending.
  if (!port.ok() || draft_.isApplying)
    return;
  draft_.isApplying = true;
  draft_.applyError.reset();
  // Disables Save and shows the spinner before the work starts.
  refresh();
  // The sheet owns the watcher, so destroying the sheet also removes the handler that would use
  // it.
  auto* watcher = new QFutureWatcher<ProxyApplyResult>(this);
  connect(watcher, &QFutureWatcher<ProxyApplyResult>::finished, this, [this, watcher] {
    // Deletion is deferred to the event loop, so reading the result on the next line is still
    // valid.
    watcher->deleteLater();
    const ProxyApplyResult result = watcher->result();
    // Cleared on success and failure alike; otherwise Save would stay disabled the next time the
    // sheet is shown.
    draft_.isApplying = false;
    if (result.ok()) {
      refresh();
      accept();
      return;
    }
    // A validation error is turned into its display text; any other failure shows the description
    // that came with the result.
    draft_.applyError =
        result.validationError ? displayedValidationMessage(*result.validationError) : result.errorDescription;
    refresh();
  });
  // Set only after the handler is connected, so that a future which is already finished is still
  // reported.
  watcher->setFuture(proxy_.applyProxyConfiguration(*port.port, draft_.upstreamTexts, draft_.allowLAN));
}

// Redraws every part that depends on the draft or the controller. It runs after each edit, so it
// must not emit signals that lead back into an edit handler: it leaves the port field and the LAN
// toggle alone and writes the upstream fields in a way that textEdited does not report.
void ProxyConfigSheet::refresh() {
  const QString host = proxy_.proxyHost();
  const uint16_t configured = proxy_.configuredProxyPort();
  const BindBadge badge = draft_.bindBadge(host);
  badgeText_->setText(badge.text);
  setLabelColor(badgeText_, color(badge.color));
  setSymbol(badgeSymbol_, badge.symbol, color(badge.color), 12);
  badge_->setToolTip(badge.help);
  // Changes a copy of the current look, so that corner radius, padding and border stay as built.
  // The orange badge gets a 14% fill, any other colour a 6% neutral one.
  PaintedCard::Look look = badge_->look();
  look.fill = withAlpha(badge.color == NamedColor::orange ? color(NamedColor::orange) : primary(),
                        badge.color == NamedColor::orange ? 0.14 : 0.06);
  badge_->setLook(look);

  lanBox_->setVisible(draft_.allowLAN);
  lanURL_->setText(draft_.lanURL(configured));
  copyLANButton_->setEnabled(draft_.canCopyLANURL());
  copyLANButton_->setText(draft_.copiedLANURL ? QStringLiteral("Copied") : QStringLiteral("Copy"));
  copyLANButton_->setIcon(
      SymbolIcons::icon(draft_.copiedLANURL ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), primary()));

  for (size_t i = 0; i < quickPortButtons_.size(); ++i) {
    const bool selected = draft_.isQuickPortSelected(ProxyConfigDraft::quickPorts[i]);
    quickPortButtons_[i]->setProperty("selected", selected);
    // HexArgb keeps the alpha channel in the colour name; the plain RGB form would draw a
    // translucent secondary colour as opaque.
    quickPortButtons_[i]->setStyleSheet(
        QStringLiteral("QPushButton{color:%1;}").arg((selected ? accent() : secondary()).name(QColor::HexArgb)));
  }
  const auto line = draft_.portLine(host);
  portLine_->setText(line.text);
  setLabelColor(portLine_, line.isError ? color(NamedColor::red) : secondary());

  // Each upstream row is validated together with this port, so the rows are checked again when
  // only the port is edited.
  const uint16_t listenPort = draft_.listenPort(configured);
  size_t i = 0;
  for (ProviderKind provider : ProxyConfigValidator::configurableProviders()) {
    UpstreamRow& row = upstreamRows_[i++];
    const QString text = draft_.upstreamText(provider);
    // Setting the text moves the cursor to the end, so a field that already matches is skipped.
    // Without this test, typing in the middle of a URL would lose its place after each character.
    if (row.field->text() != text)
      row.field->setText(text);
    row.clear->setVisible(!text.isEmpty());
    const UpstreamValidation v = draft_.rowValidation(provider, listenPort, isLocalHost_);
    row.error->setVisible(!v.ok());
    // The error text is emptied for a valid row, so the hidden label keeps no outdated message.
    row.error->setText(v.error ? displayedValidationMessage(*v.error) : QString());
  }

  applyErrorBox_->setVisible(draft_.applyError.has_value());
  applyErrorText_->setText(draft_.applyError.value_or(QString()));
  const bool running = proxy_.isProxyRunning();
  footerCaption_->setText(ProxyConfigTexts::footerCaption(running));
  QString title = ProxyConfigTexts::saveTitle(running);
  // Button captions treat a single ampersand as the mark of a keyboard shortcut; doubling it makes
  // the character itself appear. The replacement alters title in place, so it cannot be const.
  saveButton_->setText(title.replace(u'&', QStringLiteral("&&")));
  saveButton_->setToolTip(ProxyConfigTexts::saveHelp(running));
  // Save needs a draft without errors in the port or the upstream rows and no apply under way.
  // Since refresh() follows each edit, the button reacts as the user types.
  saveButton_->setEnabled(!hasValidationErrors() && !draft_.isApplying);
  saveSpinner_->setVisible(draft_.isApplying);
}

} // namespace quillbrook
