/*
 * Shows the feedback dialog and runs its two ways out: an online upload and a prefilled mail. The
 * constructor settles the services, build() creates the widgets once, and from then on each change
 * of state is followed by refresh(), which derives visibility, texts and enabled states from a few
 * members. Sending moves from idle to submitting and then to success, which locks the form for
 * good, or to an error, which unlocks it for another try and offers mail instead. The mail route
 * is independent of that state and reports through its own notice.
 */
#include "FeedbackView.h"

#include "feedback/FeedbackPayload.h"
#include "feedback/FeedbackText.h"
#include "platform/MailLauncher.h"
#include "platform/Pasteboard.h"
#include "platform/SymbolIcons.h"
#include "widgets/PaintedCard.h"
#include "widgets/Spinner.h"
#include "widgets/ViewPalette.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillbrook {

using namespace ViewPalette;

FeedbackView::FeedbackView(QWidget* parent) : FeedbackView(Services{}, parent) {}

// Each service left empty is replaced by a default. The network manager and pasteboard made here
// are owned by the dialog, while services_ holds plain pointers to them; objects passed in by the
// caller are not owned and must outlive their use here.
FeedbackView::FeedbackView(Services services, QWidget* parent) : QDialog(parent), services_(std::move(services)) {
  setObjectName(QStringLiteral("FeedbackView"));
  if (!services_.network) {
    ownNetwork_ = std::make_unique<QNetworkAccessManager>();
    services_.network = ownNetwork_.get();
  }
  if (!services_.pasteboard) {
    ownPasteboard_ = std::make_unique<SystemPasteboard>();
    services_.pasteboard = ownPasteboard_.get();
  }
  if (!services_.mail)
    services_.mail = &MailLauncher::system();
  // Fixed for the life of the dialog, so the summary line the user sees, the upload and the mail
  // body all carry the same values.
  diagnostics_ = services_.diagnostics.value_or(FeedbackDiagnostics::current());
  supportEmail_ = services_.supportEmail.isEmpty() ? FeedbackClient::supportEmail() : services_.supportEmail;
  // build() must come first, because refresh() dereferences the widgets it creates. Refreshing
  // here also hides the banners and the notice before the dialog is first shown.
  build();
  refresh();
}

FeedbackView::~FeedbackView() = default;

// Wraps the reason in a sentence that leads to the mail button below it: "The request timed out"
// gives "Could not send feedback online (The request timed out). You can send it via email
// instead:".
QString FeedbackView::failureText(const QString& description) {
  return QStringLiteral("Could not send feedback online (") + description +
         QStringLiteral("). You can send it via email instead:");
}

// Decides whether the Send button is enabled. It needs a long enough message, no upload under way
// and no earlier success.
bool FeedbackView::canSubmit() const {
  return FeedbackClient::isMessageValid(messageEditor_->toPlainText()) && !isSubmitting_ && !didSucceed_;
}

void FeedbackView::build() {
  setWindowTitle(QStringLiteral("Send Feedback / Report Bug"));
  setFixedWidth(490);
  auto* column = new QVBoxLayout(this);
  // The dialog follows the layout's size hint, so it grows and shrinks as refresh() shows and
  // hides the banners, and the user cannot resize it.
  column->setSizeConstraint(QLayout::SetFixedSize);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(16);

  // Header.
  auto* header = new QHBoxLayout;
  header->setSpacing(10);
  header->addWidget(symbol(QStringLiteral("bubble.left.and.exclamationmark.bubble.right"), accent(), 24), 0,
                    Qt::AlignTop);
  auto* headerText = new QVBoxLayout;
  headerText->setSpacing(2);
  headerText->addWidget(label(QStringLiteral("Send Feedback / Report Bug"), TextStyle::headline, primary()));
  headerText->addWidget(label(QStringLiteral("Zero prompts, headers, or API keys are ever attached. Sent directly "
                                             "to the Quillbrook team."),
                              TextStyle::caption, secondary(), QFont::Normal, false, true));
  header->addLayout(headerText, 1);
  column->addLayout(header);

  // Success banner.
  successBanner_ = new PaintedCard(PaintedCard::tinted(color(NamedColor::green)));
  successBanner_->setObjectName(QStringLiteral("successBanner"));
  auto* successRow = new QHBoxLayout;
  successRow->addWidget(symbol(QStringLiteral("checkmark.circle.fill"), color(NamedColor::green), 16));
  successRow->addWidget(
      label(QStringLiteral("Thank you \u2014 feedback received!"), TextStyle::callout, primary(), QFont::DemiBold), 1);
  successBanner_->stack()->addLayout(successRow);
  column->addWidget(successBanner_);

  // Error fallback banner.
  errorBanner_ = new PaintedCard(PaintedCard::tinted(color(NamedColor::orange)));
  errorBanner_->setObjectName(QStringLiteral("errorBanner"));
  auto* errorRow = new QHBoxLayout;
  errorRow->addWidget(symbol(QStringLiteral("exclamationmark.triangle.fill"), color(NamedColor::orange), 14), 0,
                      Qt::AlignTop);
  errorText_ = label(QString(), TextStyle::caption, primary(), QFont::Normal, false, true);
  errorText_->setObjectName(QStringLiteral("errorText"));
  errorRow->addWidget(errorText_, 1);
  errorBanner_->stack()->addLayout(errorRow);
  auto* openMail = new QPushButton(SymbolIcons::icon(QStringLiteral("envelope.fill"), accent()),
                                   QStringLiteral("Open Email Client (") + supportEmail_ + u')');
  openMail->setObjectName(QStringLiteral("openEmailClientButton"));
  // Push buttons in a QDialog are auto-default, and one with focus would take over the Enter key.
  // Turning this off here and on the other secondary buttons leaves Enter to "Send Feedback".
  openMail->setAutoDefault(false);
  openMail->setToolTip(plainTooltip(QStringLiteral("Compose an email to ") + supportEmail_ +
                                    QStringLiteral(" with your message and diagnostics prefilled")));
  connect(openMail, &QPushButton::clicked, this, &FeedbackView::openMailClient);
  errorBanner_->stack()->addWidget(openMail, 0, Qt::AlignLeft);
  column->addWidget(errorBanner_);

  // The form.
  auto* form = new QVBoxLayout;
  form->setSpacing(12);
  auto* categorySection = new QVBoxLayout;
  categorySection->setSpacing(4);
  categorySection->addWidget(label(QStringLiteral("Category"), TextStyle::callout, primary(), QFont::Medium));
  categoryPicker_ = new QComboBox;
  categoryPicker_->setObjectName(QStringLiteral("categoryPicker"));
  for (auto c : FeedbackCategory::allCases())
    categoryPicker_->addItem(FeedbackCategory(c).rawValue());
  // Connected after the items are added. Adding the first item already makes index 0 current, and
  // that change is not seen here, so the initial value of category_ has to match the first entry.
  connect(categoryPicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // Qt reports -1 when nothing is selected; the check keeps that out of the array. The row
    // number is used directly as an index into allCases(), so the box must be filled in that
    // order, and the 3 must follow the number of cases.
    if (index >= 0 && index < 3)
      category_ = FeedbackCategory::allCases()[static_cast<size_t>(index)];
  });
  categorySection->addWidget(categoryPicker_);
  form->addLayout(categorySection);

  auto* messageSection = new QVBoxLayout;
  messageSection->setSpacing(4);
  auto* messageHeader = new QHBoxLayout;
  messageHeader->addWidget(label(QStringLiteral("Message"), TextStyle::callout, primary(), QFont::Medium));
  messageHeader->addStretch(1);
  minimumHint_ = label(QStringLiteral("Min ") + QString::number(FeedbackClient::minimumMessageLength) +
                           QStringLiteral(" characters"),
                       TextStyle::caption, secondary());
  minimumHint_->setObjectName(QStringLiteral("minimumHint"));
  messageHeader->addWidget(minimumHint_);
  messageSection->addLayout(messageHeader);
  messageEditor_ = new QPlainTextEdit;
  messageEditor_->setObjectName(QStringLiteral("messageEditor"));
  messageEditor_->setFont(ViewPalette::font(TextStyle::body));
  messageEditor_->setMinimumHeight(124);
  messageEditor_->setMaximumHeight(160);
  // Tab moves on to the e-mail field instead of inserting a tab character into the message.
  messageEditor_->setTabChangesFocus(true);
  // Qt shows the placeholder only while the document is empty: blanks hide it.
  messageEditor_->setPlaceholderText(
      QStringLiteral("Describe the bug, feature idea, or LLM provider format you'd like Quillbrook to support\u2026"));
  // Runs on each edit, so the length hint and the Send button follow the text as it is typed.
  connect(messageEditor_, &QPlainTextEdit::textChanged, this, &FeedbackView::refresh);
  messageSection->addWidget(messageEditor_);
  form->addLayout(messageSection);

  auto* emailSection = new QVBoxLayout;
  emailSection->setSpacing(4);
  emailSection->addWidget(
      label(QStringLiteral("Reply Email (Optional)"), TextStyle::callout, primary(), QFont::Medium));
  emailField_ = new QLineEdit;
  emailField_->setObjectName(QStringLiteral("emailField"));
  emailField_->setPlaceholderText(QStringLiteral("you@example.com"));
  emailSection->addWidget(emailField_);
  form->addLayout(emailSection);

  auto* infoSection = new QVBoxLayout;
  infoSection->setSpacing(4);
  systemInfoBox_ = new QCheckBox(QStringLiteral("Include anonymized system info (App version, macOS version, CPU "
                                                "arch \u2014 zero prompt or API key data)"));
  systemInfoBox_->setObjectName(QStringLiteral("systemInfoBox"));
  systemInfoBox_->setChecked(true);
  // Connected only after setChecked(true). Connected earlier, that call would run refresh() while
  // summaryLine_ and the footer buttons don't exist yet.
  connect(systemInfoBox_, &QCheckBox::toggled, this, &FeedbackView::refresh);
  infoSection->addWidget(systemInfoBox_);
  // The text is set once; refresh() only shows or hides the line, so the user can see what the
  // checkbox would attach.
  summaryLine_ = label(diagnostics_.summaryLine(), TextStyle::caption, secondary(), QFont::Normal, true);
  summaryLine_->setObjectName(QStringLiteral("summaryLine"));
  summaryLine_->setContentsMargins(20, 0, 0, 0);
  infoSection->addWidget(summaryLine_);
  form->addLayout(infoSection);
  column->addLayout(form);

  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  column->addWidget(divider);

  mailNotice_ = new PaintedCard(PaintedCard::tinted(accent(), 6, 8));
  mailNotice_->setObjectName(QStringLiteral("mailNotice"));
  auto* noticeRow = new QHBoxLayout;
  noticeRow->addWidget(symbol(QStringLiteral("doc.on.clipboard"), accent(), 14), 0, Qt::AlignTop);
  mailNoticeText_ = label(QString(), TextStyle::caption, primary(), QFont::Normal, false, true);
  mailNoticeText_->setObjectName(QStringLiteral("mailNoticeText"));
  noticeRow->addWidget(mailNoticeText_, 1);
  mailNotice_->stack()->addLayout(noticeRow);
  column->addWidget(mailNotice_);

  // Footer.
  auto* footer = new QHBoxLayout;
  auto* emailInstead =
      new QPushButton(SymbolIcons::icon(QStringLiteral("envelope.fill"), accent()), QStringLiteral("Email Instead"));
  emailInstead->setObjectName(QStringLiteral("emailInsteadButton"));
  emailInstead->setFlat(true);
  emailInstead->setAutoDefault(false);
  emailInstead->setToolTip(
      plainTooltip(QStringLiteral("Copy ") + supportEmail_ + QStringLiteral(" and open your default email client")));
  connect(emailInstead, &QPushButton::clicked, this, &FeedbackView::openMailClient);
  footer->addWidget(emailInstead);
  footer->addStretch(1);
  cancelButton_ = new QPushButton(QStringLiteral("Cancel"));
  cancelButton_->setObjectName(QStringLiteral("cancelButton"));
  cancelButton_->setAutoDefault(false);
  // Also serves as "Done" after a successful upload, so the dialog finishes with the rejected
  // result in that case too.
  connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
  footer->addWidget(cancelButton_);
  sendSpinner_ = new Spinner(12);
  footer->addWidget(sendSpinner_);
  sendButton_ = new QPushButton(QStringLiteral("Send Feedback"));
  sendButton_->setObjectName(QStringLiteral("sendButton"));
  sendButton_->setDefault(true);
  connect(sendButton_, &QPushButton::clicked, this, &FeedbackView::submitFeedback);
  footer->addWidget(sendButton_);
  column->addLayout(footer);
}

// Brings all widgets in line with the state members. It changes none of those members, so it can
// be called after any change and more than once. Code that alters the submission state, the error
// or the mail notice must call it, or the dialog keeps showing the old state.
void FeedbackView::refresh() {
  const bool locked = isSubmitting_ || didSucceed_;
  successBanner_->setVisible(didSucceed_);
  errorBanner_->setVisible(errorMessage_.has_value());
  // The text is replaced only when there is one; otherwise the old text stays in the hidden
  // banner.
  if (errorMessage_)
    errorText_->setText(*errorMessage_);
  mailNotice_->setVisible(mailStatusNotice_.has_value());
  if (mailStatusNotice_)
    mailNoticeText_->setText(*mailStatusNotice_);

  const QString trimmed = FeedbackText::trimmed(messageEditor_->toPlainText());
  // Applies the same trimming and counting as isMessageValid(), so the hint disappears at the very
  // edit that makes the message long enough: 4 characters still show it, 5 hide it.
  minimumHint_->setVisible(FeedbackText::characterCount(trimmed) < FeedbackClient::minimumMessageLength);
  summaryLine_->setVisible(systemInfoBox_->isChecked());
  // Inputs are locked during an upload and after success. After a failure both flags are false, so
  // the text is still there to edit and send again.
  for (QWidget* input : {static_cast<QWidget*>(categoryPicker_), static_cast<QWidget*>(messageEditor_),
                         static_cast<QWidget*>(emailField_), static_cast<QWidget*>(systemInfoBox_)})
    input->setEnabled(!locked);

  cancelButton_->setText(didSucceed_ ? QStringLiteral("Done") : QStringLiteral("Cancel"));
  // Success removes the Send button and leaves "Done" as the way out. While an upload runs the
  // button stays visible but disabled, with its icon dropped because the spinner sits beside it.
  sendButton_->setVisible(!didSucceed_);
  sendSpinner_->setVisible(isSubmitting_ && !didSucceed_);
  sendButton_->setText(isSubmitting_ ? QStringLiteral("Sending\u2026") : QStringLiteral("Send Feedback"));
  sendButton_->setIcon(isSubmitting_ ? QIcon() : SymbolIcons::icon(QStringLiteral("paperplane.fill"), accent()));
  sendButton_->setEnabled(canSubmit());
}

void FeedbackView::submitFeedback() {
  // Repeats the conditions of canSubmit(), so a call that doesn't come from the enabled button
  // cannot send a short message or start a second upload.
  if (!FeedbackClient::isMessageValid(messageEditor_->toPlainText()) || isSubmitting_ || didSucceed_)
    return;
  // Clears the error of an earlier attempt so its banner is gone while the new one runs.
  errorMessage_.reset();
  // Must be set before refresh(), which reads it to lock the form and show the spinner.
  isSubmitting_ = true;
  // A copy of the input taken at this moment. The checkbox decides whether the three diagnostics
  // fields are filled or stay empty.
  const FeedbackPayload payload = FeedbackPayload::make(category_, messageEditor_->toPlainText(), emailField_->text(),
                                                        systemInfoBox_->isChecked(), diagnostics_);
  refresh();
  // Bound to this sheet: once it is destroyed the outcome is dropped.
  FeedbackClient::submit(
      payload, *services_.network, this,
      [this](std::optional<FeedbackError> error) {
        // On failure only the message is stored, and didSucceed_ stays false so that another
        // attempt is possible. On success nothing in this code sets the flag back, so one dialog
        // sends at most one accepted message.
        if (error) {
          errorMessage_ = failureText(error->description);
        } else {
          didSucceed_ = true;
        }
        // Cleared for both outcomes, and before refresh(); otherwise the form would stay locked
        // after a failure.
        isSubmitting_ = false;
        refresh();
      },
      services_.submitOptions);
}

// Shared by the error banner's button and "Email Instead". It neither checks the message length
// nor changes the submission state, so it also works with an empty message, during an upload and
// after success.
void FeedbackView::openMailClient() {
  // Copied before the link is built or opened, because all three notices below say the address is
  // on the clipboard.
  services_.pasteboard->setPlainText(supportEmail_);
  const std::optional<QUrl> url =
      FeedbackClient::mailtoURL(category_, messageEditor_->toPlainText(), emailField_->text(),
                                systemInfoBox_->isChecked(), diagnostics_, supportEmail_);
  // No link could be formed, so no mail client is tried and the notice speaks only of the copied
  // address.
  if (!url) {
    mailStatusNotice_ = QStringLiteral("Copied ") + supportEmail_ + QStringLiteral(" to clipboard.");
  } else if (services_.mail->open(*url)) {
    mailStatusNotice_ =
        QStringLiteral("Opened mail client \u2014 also copied ") + supportEmail_ + QStringLiteral(" to clipboard.");
  } else {
    mailStatusNotice_ =
        QStringLiteral("No default mail client found. Copied ") + supportEmail_ + QStringLiteral(" to clipboard.");
  }
  // Shows the notice, which stays up until a later click replaces its text; a new upload does not
  // clear it.
  refresh();
}

} // namespace quillbrook
