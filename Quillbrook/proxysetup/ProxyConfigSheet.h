/*
 * Keeps the settings being edited in its own draft_, apart from the ProxyController it refers to.
 * Callbacks that can be swapped supply the LAN address and the local-host test, so neither has to
 * come from the real machine. The widget pointers start null, so code that touches them depends on
 * the sections having been built first.
 */
#pragma once

#include "state/ProxyConfigDraft.h"

#include <QDialog>

#include <array>
#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace quillbrook {

class ProxyController;
class ExportActions;
class ElidedLabel;
class LANAccessBox;
class PaintedCard;
class Spinner;

// The proxy configuration sheet: listen port, LAN access and per-provider
// upstreams, edited here and handed to the state only by the save button.
class ProxyConfigSheet : public QDialog {
  Q_OBJECT

public:
  explicit ProxyConfigSheet(ProxyController& proxy, ExportActions& exports, QWidget* parent = nullptr);

  // Replaceable for tests; the defaults ask the live interfaces.
  void setLANDetector(std::function<std::optional<QString>()> detector) { detectLANIP_ = std::move(detector); }
  void setLocalHostPredicate(LocalHostPredicate predicate) { isLocalHost_ = std::move(predicate); }

  // Returns a reference to the live draft, so a caller sees later edits through it and must not
  // keep it beyond the sheet's lifetime.
  const ProxyConfigDraft& draft() const { return draft_; }
  // The appear handler; showing the sheet runs it.
  void loadFromState();
  bool hasValidationErrors() const;
  void applyChanges();
  void resetDefaults();

protected:
  void showEvent(QShowEvent* event) override;

private:
  QWidget* header();
  QWidget* listenerSection();
  QWidget* upstreamSection();
  QWidget* footer();
  void setPortText(const QString& text);
  void onLANChanged(bool on);
  void copyLANURL();
  void refresh();

  struct UpstreamRow {
    QLineEdit* field = nullptr;
    QToolButton* clear = nullptr;
    QLabel* error = nullptr;
  };

  // Both references are held for the sheet's whole life, so the two objects must outlive it.
  ProxyController& proxy_;
  ExportActions& exports_;
  ProxyConfigDraft draft_;
  // The optional result lets a detector answer that there is no address, without a reserved
  // string.
  std::function<std::optional<QString>()> detectLANIP_;
  LocalHostPredicate isLocalHost_;
  bool loading_ = false;

  QLabel* badgeText_ = nullptr;
  QLabel* badgeSymbol_ = nullptr;
  PaintedCard* badge_ = nullptr;
  QCheckBox* lanToggle_ = nullptr;
  LANAccessBox* lanBox_ = nullptr;
  ElidedLabel* lanURL_ = nullptr;
  QPushButton* copyLANButton_ = nullptr;
  std::array<QPushButton*, 4> quickPortButtons_{};
  QLineEdit* portField_ = nullptr;
  QLabel* portLine_ = nullptr;
  std::array<UpstreamRow, 4> upstreamRows_;
  PaintedCard* applyErrorBox_ = nullptr;
  QLabel* applyErrorText_ = nullptr;
  QLabel* footerCaption_ = nullptr;
  Spinner* saveSpinner_ = nullptr;
  QPushButton* saveButton_ = nullptr;
};

} // namespace quillbrook
