#pragma once

// What the trace browser shows: the filters, the search, the selected trace
// and the derived lists and figures over the library, cached per revision of
// the trace list and per filter.

#include "analysis/ProviderKind.h"
#include "analysis/RootCause.h"
#include "state/UIModelTypes.h"
#include "support/UUID.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillbrook {

struct TraceRecord;
class StateTasks;
class TraceLibrary;
class TraceQueryCache;

using TracePtr = std::shared_ptr<const TraceRecord>;
using TraceList = std::vector<TracePtr>;

class BrowserSelection final : public QObject {
  Q_OBJECT

public:
  BrowserSelection(const TraceLibrary& library, StateTasks& tasks, QObject* parent = nullptr);
  ~BrowserSelection() override;

  const std::optional<ProviderKind>& selectedProvider() const { return selectedProvider_; }
  void setSelectedProvider(std::optional<ProviderKind> value);
  const std::optional<std::string>& selectedSessionID() const { return selectedSessionID_; }
  void setSelectedSessionID(std::optional<std::string> value);
  const QString& searchText() const { return searchText_; }
  void setSearchText(QString value);
  bool missesOnly() const { return missesOnly_; }
  void setMissesOnly(bool value);
  const std::optional<RootCause>& selectedRootCause() const { return selectedRootCause_; }
  void setSelectedRootCause(std::optional<RootCause> value);
  bool sortAscending() const { return sortAscending_; }
  void setSortAscending(bool value);
  const std::optional<UUID>& selectedTraceID() const { return selectedTraceID_; }
  void setSelectedTraceID(std::optional<UUID> value);
  // Every increment asks the trace list to focus its search field.
  int searchFocusTrigger() const { return searchFocusTrigger_; }
  void setSearchFocusTrigger(int value);
  void bumpSearchFocusTrigger() { setSearchFocusTrigger(searchFocusTrigger_ + 1); }

  void ensureValidSelection();
  TracePtr selectedTrace() const;
  TracePtr previousTraceInSession(const TraceRecord& trace) const;
  void selectPreviousTrace();
  void selectNextTrace();

  const TraceList& filteredTraces() const;
  const std::vector<ProviderStat>& providerStats() const;
  // The token-weighted hit rate of every trace.
  double allTracesHitRate() const;
  const std::vector<SessionSummary>& sessionSummaries() const;
  static TelemetryKPIs kpis(const TraceList& traces);
  // KPIs of filteredTraces(), cached alongside it.
  const TelemetryKPIs& visibleKPIs() const;

signals:
  void selectedProviderChanged();
  void selectedSessionIDChanged();
  void searchTextChanged();
  void missesOnlyChanged();
  void selectedRootCauseChanged();
  void sortAscendingChanged();
  void selectedTraceIDChanged();
  void searchFocusTriggerChanged();

private:
  void prewarmSearchIndex();
  void noteInserted(size_t index);

  const TraceLibrary& library_;
  StateTasks& tasks_;

  std::optional<ProviderKind> selectedProvider_;
  std::optional<std::string> selectedSessionID_;
  QString searchText_;
  bool missesOnly_ = false;
  std::optional<RootCause> selectedRootCause_;
  bool sortAscending_ = false;
  std::optional<UUID> selectedTraceID_;
  int searchFocusTrigger_ = 0;

  std::unique_ptr<TraceQueryCache> queries_;
  // The index being built on a worker, and the traces that arrived since it started.
  uint64_t prewarmGeneration_ = 0;
  bool prewarming_ = false;
  std::vector<std::pair<size_t, TracePtr>> arrivedDuringPrewarm_;
};

} // namespace quillbrook
