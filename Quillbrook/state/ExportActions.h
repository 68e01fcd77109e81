#pragma once

// What leaves the application: the clipboard texts (export lines, fixes, the
// CI workflow) and the redacted diagnostic bundle.

#include "state/TraceStoreSource.h"
#include "state/UIModelTypes.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace quillbrook {

class BrowserSelection;
class InspectorJobs;
class Pasteboard;
class ProxyController;
class SaveFileChooser;
class StateTasks;
class TraceLibrary;

class ExportActions final : public QObject {
  Q_OBJECT

public:
  ExportActions(TraceStoreSource stores, StateTasks& tasks, TraceLibrary& library, const BrowserSelection& selection,
                const ProxyController& proxy, const InspectorJobs& inspector, std::chrono::milliseconds copyHighlight,
                QObject* parent = nullptr);
  ~ExportActions() override;

  // Replaceable platform services (the defaults use the system clipboard and a file dialog).
  void setPasteboard(std::shared_ptr<Pasteboard> pasteboard);
  void setSaveFileChooser(std::shared_ptr<SaveFileChooser> chooser);
  Pasteboard& pasteboard() const { return *pasteboard_; }

  const std::optional<ProxyEnvPreset>& lastCopiedEnvPreset() const { return lastCopiedEnvPreset_; }
  const std::optional<QString>& lastExportSummary() const { return lastExportSummary_; }

  void copyEnvCommand(ProxyEnvPreset preset);
  void copyAllEnvCommands();
  void copyFixSuggestion(const QString& text);
  // Any other text a view copies, confirmed by `toast`.
  void copyText(const QString& text, const QString& toast);
  QString generateGitHubActionsYAML() const;
  void copyCIWorkflowYAML();
  // Asks the save-file chooser for a location, then exports there.
  void exportRedactedBundle();
  // The export itself, without the dialog.
  void exportRedactedBundle(const QString& filePath);
  static QString proposedBundleFileName(const QDateTime& localNow);

signals:
  void lastCopiedEnvPresetChanged();
  void lastExportSummaryChanged();

  void toastRequested(const QString& message);
  void failed(const QString& message);

private:
  void setLastCopiedEnvPreset(std::optional<ProxyEnvPreset> value);
  void setLastExportSummary(std::optional<QString> value);

  TraceStoreSource stores_;
  StateTasks& tasks_;
  TraceLibrary& library_;
  const BrowserSelection& selection_;
  const ProxyController& proxy_;
  const InspectorJobs& inspector_;
  std::chrono::milliseconds copyHighlight_;
  std::shared_ptr<Pasteboard> pasteboard_;
  std::shared_ptr<SaveFileChooser> saveFileChooser_;

  std::optional<ProxyEnvPreset> lastCopiedEnvPreset_;
  std::optional<QString> lastExportSummary_;
};

} // namespace quillbrook
