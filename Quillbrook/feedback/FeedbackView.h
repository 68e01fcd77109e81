/*
 * Declares the dialog's inputs, its readable state and the widgets it drives. A caller may hand in
 * services through the second constructor; they are kept beside two owning pointers and a set of
 * diagnostics and an address held by value. Progress, success, error and mail notice are four
 * separate fields, exposed through accessors that only read.
 */
#pragma once

#include "feedback/FeedbackCategory.h"
#include "feedback/FeedbackClient.h"
#include "feedback/FeedbackDiagnostics.h"

#include <QDialog>

#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QPlainTextEdit;
class QPushButton;

namespace quillbrook {

class MailLauncher;
class Pasteboard;
class PaintedCard;
class Spinner;

// The feedback sheet: write a message, send it to the maker, or fall back to
// mail. Its state is its own; each presentation starts afresh.
class FeedbackView : public QDialog {
  Q_OBJECT

public:
  // Platform services; absent ones take the system's.
  struct Services {
    // Plain pointers own nothing: copying or destroying a Services deletes none of these objects.
    QNetworkAccessManager* network = nullptr;
    Pasteboard* pasteboard = nullptr;
    MailLauncher* mail = nullptr;
    FeedbackSubmitOptions submitOptions;
    std::optional<FeedbackDiagnostics> diagnostics;
    QString supportEmail; // empty: the build's address
  };

  explicit FeedbackView(QWidget* parent = nullptr);
  FeedbackView(Services services, QWidget* parent = nullptr);
  // Must be defined where QNetworkAccessManager and Pasteboard are complete types: the unique_ptr
  // members delete them, and here both are only forward-declared.
  ~FeedbackView() override;

  // State, for the presenter and tests.
  bool isSubmitting() const { return isSubmitting_; }
  bool didSucceed() const { return didSucceed_; }
  // Refers to the member itself, so it follows later changes and ends with the dialog; copy it to
  // keep a value.
  const std::optional<QString>& errorMessage() const { return errorMessage_; }
  const std::optional<QString>& mailStatusNotice() const { return mailStatusNotice_; }
  bool canSubmit() const;

  void submitFeedback();
  void openMailClient();

  static QString failureText(const QString& description);

private:
  void build();
  void refresh();

  Services services_;
  // Members are destroyed before the QObject base deletes the dialog's children, so a child's
  // destructor must not use these two.
  std::unique_ptr<QNetworkAccessManager> ownNetwork_;
  std::unique_ptr<Pasteboard> ownPasteboard_;
  FeedbackDiagnostics diagnostics_;
  QString supportEmail_;

  FeedbackCategory category_ = FeedbackCategory::bugReport;
  bool isSubmitting_ = false;
  bool didSucceed_ = false;
  std::optional<QString> errorMessage_;
  std::optional<QString> mailStatusNotice_;

  QComboBox* categoryPicker_ = nullptr;
  QPlainTextEdit* messageEditor_ = nullptr;
  QLabel* minimumHint_ = nullptr;
  QLineEdit* emailField_ = nullptr;
  QCheckBox* systemInfoBox_ = nullptr;
  QLabel* summaryLine_ = nullptr;
  PaintedCard* successBanner_ = nullptr;
  PaintedCard* errorBanner_ = nullptr;
  QLabel* errorText_ = nullptr;
  PaintedCard* mailNotice_ = nullptr;
  QLabel* mailNoticeText_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QPushButton* sendButton_ = nullptr;
  Spinner* sendSpinner_ = nullptr;
};

} // namespace quillbrook
