// Clipboard texts, the CI workflow and the redacted bundle export.

#include "state/ExportActions.h"

#include "platform/Pasteboard.h"
#include "platform/SaveFileChooser.h"
#include "state/BrowserSelection.h"
#include "state/CIWorkflowText.h"
#include "state/ChangeNotification.h"
#include "state/ExportScan.h"
#include "state/InspectorJobs.h"
#include "state/ProxyController.h"
#include "state/StateTasks.h"
#include "state/StoreOperations.h"
#include "state/TraceLibrary.h"
#include "state/TraceQueries.h"
#include "store/DiagnosticBundle.h"
#include "store/PIIRedactor.h"

#include <QFileInfo>
#include <QLocale>
#include <QTimer>

#include <stdexcept>

namespace quillbrook {

// The default services are built here, so both pointers are set before any method runs. The other
// objects are held by reference and must outlive this one.
ExportActions::ExportActions(TraceStoreSource stores, StateTasks& tasks, TraceLibrary& library,
                             const BrowserSelection& selection, const ProxyController& proxy,
                             const InspectorJobs& inspector, std::chrono::milliseconds copyHighlight, QObject* parent)
    : QObject(parent), stores_(std::move(stores)), tasks_(tasks), library_(library), selection_(selection),
      proxy_(proxy), inspector_(inspector), copyHighlight_(copyHighlight),
      pasteboard_(std::make_shared<SystemPasteboard>()), saveFileChooser_(std::make_shared<DialogSaveFileChooser>()) {}

ExportActions::~ExportActions() = default;

// A null argument is ignored and the current pasteboard stays, which keeps pasteboard_ non-null
// for pasteboard() and the copy methods that dereference it.
void ExportActions::setPasteboard(std::shared_ptr<Pasteboard> pasteboard) {
  if (pasteboard)
    pasteboard_ = std::move(pasteboard);
}

void ExportActions::setSaveFileChooser(std::shared_ptr<SaveFileChooser> chooser) {
  if (chooser)
    saveFileChooser_ = std::move(chooser);
}

void ExportActions::setLastCopiedEnvPreset(std::optional<ProxyEnvPreset> value) {
  assignNotifying(this, lastCopiedEnvPreset_, value, &ExportActions::lastCopiedEnvPresetChanged);
}
void ExportActions::setLastExportSummary(std::optional<QString> value) {
  assignNotifying(this, lastExportSummary_, std::move(value), &ExportActions::lastExportSummaryChanged);
}

QString ExportActions::proposedBundleFileName(const QDateTime& localNow) {
  // HHmm leaves out the colon, which Windows does not allow in file names: a quarter past two in
  // the afternoon ends the stamp as 1415.
  return QStringLiteral("quillbrook-") + QLocale::system().toString(localNow, QStringLiteral("yyyy-MM-dd-HHmm")) +
         QStringLiteral(".quillbrook.json");
}

void ExportActions::copyEnvCommand(ProxyEnvPreset preset) {
  // The effective port is read at the moment of the copy; a later port change does not touch text
  // already on the clipboard.
  const QString line = command(preset, proxy_.proxyHost(), proxy_.effectiveProxyPort());
  pasteboard_->setPlainText(line);
  setLastCopiedEnvPreset(preset);
  emit toastRequested(QStringLiteral("Copied: ") + line);
  // Each copy clears its own mark only if no other preset was copied since.
  QTimer::singleShot(copyHighlight_, this, [this, preset] {
    // Copy one preset, then a second before the delay is over: the first timer finds the second
    // preset marked and leaves it, and the second timer clears it later. With this object as the
    // timer's context, Qt drops the call if the object is destroyed first.
    if (lastCopiedEnvPreset_ == preset)
      setLastCopiedEnvPreset(std::nullopt);
  });
}

void ExportActions::copyAllEnvCommands() {
  QStringList lines;
  for (ProxyEnvPreset preset : allEnvPresets())
    lines.append(command(preset, proxy_.proxyHost(), proxy_.effectiveProxyPort()));
  pasteboard_->setPlainText(lines.join(QLatin1Char('\n')));
  emit toastRequested(QStringLiteral("Copied all 4 SDK export commands (port ") +
                      QString::number(proxy_.effectiveProxyPort()) + QLatin1Char(')'));
}

void ExportActions::copyFixSuggestion(const QString& text) {
  pasteboard_->setPlainText(text);
  emit toastRequested(QStringLiteral("Copied remediation snippet to clipboard"));
}

void ExportActions::copyText(const QString& text, const QString& toast) {
  pasteboard_->setPlainText(text);
  emit toastRequested(toast);
}

QString ExportActions::generateGitHubActionsYAML() const {
  return QString::fromStdString(CIWorkflowText::generate(inspector_.ciMinHitRate(), inspector_.ciMaxWastedUSD()));
}

void ExportActions::copyCIWorkflowYAML() {
  pasteboard_->setPlainText(generateGitHubActionsYAML());
  emit toastRequested(QStringLiteral("Copied GitHub Actions CI gate YAML to clipboard"));
}

void ExportActions::exportRedactedBundle() {
  // Tested before the dialog opens, so nobody picks a file name for an export that has nothing in
  // it.
  if (library_.allTraces().empty()) {
    emit toastRequested(QStringLiteral("No traces available to export yet"));
    return;
  }
  SaveFileRequest request;
  request.title = QStringLiteral("Export Sanitized Diagnostic Bundle");
  request.message = QStringLiteral(
      "All API keys, Bearer tokens, emails, and phone numbers are automatically stripped via PIIRedactor.");
  request.proposedFileName = proposedBundleFileName(QDateTime::currentDateTime());
  request.nameFilter = QStringLiteral("JSON (*.json)");
  request.defaultSuffix = QStringLiteral("json");
  const std::optional<QString> location = saveFileChooser_->chooseSaveLocation(request);
  // No location or an empty path counts as a cancel: nothing is written and no toast appears.
  if (!location || location->isEmpty())
    return;
  exportRedactedBundle(*location);
}

void ExportActions::exportRedactedBundle(const QString& filePath) {
  TraceList chosen;
  // With a session selected only its traces go out, matched by sessionBucketID, the same key the
  // replay scope uses; without one the whole library does.
  if (const auto& session = selection_.selectedSessionID()) {
    for (const TracePtr& trace : library_.allTraces()) {
      if (sessionBucketID(*trace) == *session)
        chosen.push_back(trace);
    }
  } else {
    chosen = library_.allTraces();
  }
  // Raised before the launch and lowered on both paths of the completion handler. A new early
  // return there must lower it too, or the toolbar's clear, export and demo buttons stay disabled.
  library_.setIsWorking(true);
  const std::filesystem::path target = std::filesystem::path(filePath.toStdString());
  const QString fileName = QFileInfo(filePath).fileName();
  struct Written {
    int64_t traceCount = 0;
    ExportScan::Findings findings;
  };
  // The captures are evaluated here, before the work starts, so the worker has its own list and
  // does not touch library_.
  tasks_.launch(
      tasks_.workPool(),
      [stores = stores_, chosen = library_.withCachedFullRecords(std::move(chosen)), target, filePath] {
        // Redaction comes after the full records are loaded, so prompts fetched from the store
        // pass through it as well.
        const DiagnosticBundle bundle = PIIRedactor::exportBundle(StoreOperations::fullRecords(stores, chosen));
        writeBundleFile(bundle, target); // creates the folder; atomic: a whole file or none
        // The summary reports what the written file still holds, not what redaction promised.
        Written written{static_cast<int64_t>(bundle.traces.size()), ExportScan::scanBundleFile(filePath)};
        // An unreadable file comes back with zero findings, which would read as a perfect result;
        // throwing keeps that summary from being shown.
        if (!written.findings.readable)
          throw std::runtime_error("the written bundle could not be read back to check it");
        return written;
      },
      [this, fileName](background::Outcome<Written> outcome) {
        if (!outcome.ok()) {
          emit failed(QStringLiteral("Export failed: ") + outcome.error);
          library_.setIsWorking(false);
          return;
        }
        const QString summary = ExportScan::summaryText(outcome.value->traceCount, fileName, outcome.value->findings);
        setLastExportSummary(summary);
        // Emitted even if the summary equals the last one, where the setter above stays silent.
        emit toastRequested(summary);
        library_.setIsWorking(false);
      });
}

} // namespace quillbrook
