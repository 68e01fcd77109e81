#pragma once

// The one state object of the application. It owns the parts that do the
// work, each a QObject with its own change signals, wires them together, and
// holds what belongs to the window as a whole: the home screen and sheet
// flags, the toast and the error banner. It lives on the main thread.
// Every observed property has one change signal (xChanged), emitted only when
// a write changes the value by the type's own equality.

#include "state/BrowserSelection.h"
#include "state/ExportActions.h"
#include "state/InspectorJobs.h"
#include "state/ProxyController.h"
#include "state/StateTasks.h"
#include "state/TraceLibrary.h"
#include "state/TraceStoreSource.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

class QSettings;
class QTimer;

namespace quillbrook {

// Timings that tests shorten; the defaults are the product's.
struct AppStateTimings {
  std::chrono::milliseconds watcherPeriod{2000};
  std::chrono::milliseconds toastLifetime{3200};
  std::chrono::milliseconds copyHighlight{1800};
  std::chrono::milliseconds healthTimeout{2500};
};

class AppState final : public QObject {
  Q_OBJECT

public:
  // Restores the three proxy settings from `settings`; opens nothing, starts nothing.
  // Every store it uses comes from `stores`.
  AppState(TraceStoreSource stores, QSettings& settings, AppStateTimings timings = {}, QObject* parent = nullptr);
  ~AppState() override;

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  TraceLibrary& library() { return *library_; }
  const TraceLibrary& library() const { return *library_; }
  ProxyController& proxy() { return *proxy_; }
  const ProxyController& proxy() const { return *proxy_; }
  BrowserSelection& selection() { return *selection_; }
  const BrowserSelection& selection() const { return *selection_; }
  InspectorJobs& inspector() { return *inspector_; }
  const InspectorJobs& inspector() const { return *inspector_; }
  ExportActions& exports() { return *exports_; }
  const ExportActions& exports() const { return *exports_; }

  bool showingHome() const { return showingHome_; }
  void setShowingHome(bool value);
  bool showingFeedbackSheet() const { return showingFeedbackSheet_; }
  void setShowingFeedbackSheet(bool value);
  bool showingProxyConfigSheet() const { return showingProxyConfigSheet_; }
  void setShowingProxyConfigSheet(bool value);
  bool showingClearConfirmation() const { return showingClearConfirmation_; }
  void setShowingClearConfirmation(bool value);
  const std::optional<QString>& toastMessage() const { return toastMessage_; }
  void showToast(const QString& message);
  const std::optional<QString>& bannerError() const { return bannerError_; }
  void setBannerError(std::optional<QString> value);
  void dismissBanner() { setBannerError(std::nullopt); }

  // Leaves the home screen for the workbench with a valid selection and its diff.
  void openTraces();

  static QString formatUSD(double amount, bool isSigned = false);
  static QString formatTokens(int64_t count);

  // Waits (running the event loop) until no background task of this state is
  // pending. For tests and orderly shutdown.
  bool waitForIdle(std::chrono::milliseconds timeout);

signals:
  void showingHomeChanged();
  void showingFeedbackSheetChanged();
  void showingProxyConfigSheetChanged();
  void showingClearConfirmationChanged();
  void toastMessageChanged();
  void bannerErrorChanged();

private:
  void setToastMessage(std::optional<QString> value);
  void wireParts();

  AppStateTimings timings_;
  StateTasks tasks_;
  // Parts are children of this object; the raw pointers never outlive it.
  ProxyController* proxy_ = nullptr;
  TraceLibrary* library_ = nullptr;
  BrowserSelection* selection_ = nullptr;
  InspectorJobs* inspector_ = nullptr;
  ExportActions* exports_ = nullptr;

  bool showingHome_ = false;
  bool showingFeedbackSheet_ = false;
  bool showingProxyConfigSheet_ = false;
  bool showingClearConfirmation_ = false;
  std::optional<QString> toastMessage_;
  std::optional<QString> bannerError_;
  QTimer* toastTimer_ = nullptr;
};

} // namespace quillbrook
