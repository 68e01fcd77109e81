// Clipboard texts, the CI workflow and the redacted bundle export.

#include "platform/Pasteboard.h"
#include "platform/SaveFileChooser.h"
#include "state/AppState.h"
#include "state/AppStateInternal.h"
#include "state/CIWorkflowText.h"
#include "state/ExportScan.h"
#include "state/StoreOperations.h"
#include "store/DiagnosticBundle.h"
#include "store/PIIRedactor.h"

#include <QFileInfo>
#include <QTimer>

#include <stdexcept>

namespace quillbrook {

// The port is the effective one at the moment of copying, so a text copied earlier does not follow
// a later port change.
void AppState::copyEnvCommand(ProxyEnvPreset preset) {
  const QString line = command(preset, proxyHost(), effectiveProxyPort());
  pasteboard_->setPlainText(line);
  setLastCopiedEnvPreset(preset);
  showToast(QStringLiteral("Copied: ") + line);
  // Each copy clears its own mark only if no other preset was copied since.
  QTimer::singleShot(timings_.copyHighlight, this, [this, preset] {
    if (lastCopiedEnvPreset_ == preset)
      setLastCopiedEnvPreset(std::nullopt);
  });
}

void AppState::copyAllEnvCommands() {
  QStringList lines;
  for (ProxyEnvPreset preset : allEnvPresets())
    lines.append(command(preset, proxyHost(), effectiveProxyPort()));
  pasteboard_->setPlainText(lines.join(QLatin1Char('\n')));
  showToast(QStringLiteral("Copied all 4 SDK export commands (port ") + QString::number(effectiveProxyPort()) +
            QLatin1Char(')'));
}

void AppState::copyFixSuggestion(const QString& text) {
  pasteboard_->setPlainText(text);
  showToast(QStringLiteral("Copied remediation snippet to clipboard"));
}

// Built anew on each call from the current ciMinHitRate_ and ciMaxWastedUSD_, so a copied text
// reflects the limits of that moment.
QString AppState::generateGitHubActionsYAML() const {
  return QString::fromStdString(CIWorkflowText::generate(ciMinHitRate_, ciMaxWastedUSD_));
}

void AppState::copyCIWorkflowYAML() {
  pasteboard_->setPlainText(generateGitHubActionsYAML());
  showToast(QStringLiteral("Copied GitHub Actions CI gate YAML to clipboard"));
}

// Asks for a target and leaves the work to the overload with a path. An empty list ends with a
// toast before the chooser opens; a cancelled chooser or an empty path ends silently.
void AppState::exportRedactedBundle() {
  if (allTraces_.empty()) {
    showToast(QStringLiteral("No traces available to export yet"));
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
  if (!location || location->isEmpty())
    return;
  exportRedactedBundle(*location);
}

// Takes the selected session if there is one, otherwise the whole list; the provider, root cause,
// misses and search filters do not narrow the export. With 18 traces listed and 5 in the selected
// session, chosen holds 5.
void AppState::exportRedactedBundle(const QString& filePath) {
  TraceList chosen;
  if (selectedSessionID_) {
    for (const TracePtr& trace : allTraces_) {
      if (sessionBucketID(*trace) == *selectedSessionID_)
        chosen.push_back(trace);
    }
  } else {
    chosen = allTraces_;
  }
  setIsWorking(true);
  const std::filesystem::path target = std::filesystem::path(filePath.toStdString());
  const QString fileName = QFileInfo(filePath).fileName();
  struct Written {
    int64_t traceCount = 0;
    ExportScan::Findings findings;
  };
  launch(
      *workPool_,
      [stores = stores_, chosen = withCachedFullRecords(std::move(chosen)), target, filePath] {
        // The capture above is built on the calling thread, so fullRecords_ is read there and the
        // worker sees only its own list. Records without a cached prompt get theirs from the store
        // here.
        const DiagnosticBundle bundle = PIIRedactor::exportBundle(StoreOperations::fullRecords(stores, chosen));
        writeBundleFile(bundle, target); // creates the folder; atomic: a whole file or none
        // The summary reports what the written file still holds, not what redaction promised.
        Written written{static_cast<int64_t>(bundle.traces.size()), ExportScan::scanBundleFile(filePath)};
        // The scan has to follow the write because it reads the file from disk. A file that cannot
        // be read back gives an error instead of a summary with unchecked findings.
        if (!written.findings.readable)
          throw std::runtime_error("the written bundle could not be read back to check it");
        return written;
      },
      [this, fileName](background::Outcome<Written> outcome) {
        if (!outcome.ok()) {
          setBannerError(QStringLiteral("Export failed: ") + outcome.error);
          setIsWorking(false);
          return;
        }
        // The same text goes to the lasting summary and to the toast, and the count is the
        // bundle's own, not the length of the list passed in.
        const QString summary = ExportScan::summaryText(outcome.value->traceCount, fileName, outcome.value->findings);
        setLastExportSummary(summary);
        showToast(summary);
        setIsWorking(false);
      });
}

} // namespace quillbrook
