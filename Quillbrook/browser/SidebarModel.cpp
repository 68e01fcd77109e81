/*
 * Builds the sidebar's rows as plain values in two steps. from() gathers what is needed into a
 * SidebarInputs, and make() derives texts, colours and selection marks from that snapshot without
 * asking an AppState object again. A filter can still be set while home is showing, so each row's
 * mark also depends on the home flag: with home showing, no provider or session row is selected.
 */
#include "browser/SidebarModel.h"

#include "state/AppState.h"
#include "state/Formatting.h"
#include "state/TraceQueries.h"

namespace quillbrook {

Ink providerInk(ProviderKind provider) {
  switch (provider.value()) {
  case ProviderKind::anthropic:
    return Ink::orange;
  case ProviderKind::openai:
    return Ink::green;
  case ProviderKind::gemini:
    return Ink::blue;
  case ProviderKind::openrouter:
    return Ink::purple;
  case ProviderKind::custom:
    return Ink::secondary;
  }
  // Reached for a value outside the cases above.
  return Ink::secondary;
}

QString displayName(ProviderKind provider) {
  const std::string_view name = provider.displayName();
  // The length is passed along because a string_view need not end in a null character.
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

SidebarInputs SidebarInputs::from(const AppState& state) {
  SidebarInputs in;
  in.showingHome = state.showingHome();
  in.selectedProvider = state.selection().selectedProvider();
  in.selectedSessionID = state.selection().selectedSessionID();
  in.allTraceCount = static_cast<int64_t>(state.library().allTraces().size());
  in.allTracesHitRate = state.selection().allTracesHitRate();
  in.isWorking = state.library().isWorking();
  in.providerStats = state.selection().providerStats();
  in.sessionSummaries = state.selection().sessionSummaries();
  return in;
}

namespace {

QString percent(double rate) { return QString::number(Formatting::wholePercent(rate)) + QStringLiteral("%"); }

ProviderRowModel providerRow(std::optional<ProviderKind> provider, QString title, int64_t count, double hitRate,
                             bool selected, Ink dot) {
  ProviderRowModel row;
  row.provider = provider;
  row.tooltip = QStringLiteral("Filter trace feed to ") + title;
  // Moved only now, because the tooltip above still had to read it.
  row.title = std::move(title);
  row.countText = QString::number(count);
  // A rate over no traces says nothing, so a count of 0 shows "0" and leaves the percentage
  // absent.
  if (count >= 1)
    row.percentText = percent(hitRate);
  row.selected = selected;
  row.dotColor = dot;
  return row;
}

} // namespace

SidebarModel SidebarModel::make(const SidebarInputs& in) {
  SidebarModel m;
  m.homeSelected = in.showingHome;
  m.homeIcon = in.showingHome ? QStringLiteral("house.fill") : QStringLiteral("house");
  // Judged by the whole library and not by the filtered list, so a filter that matches nothing
  // does not bring up the promo.
  m.showsDemoPromo = in.allTraceCount == 0;
  m.demoEnabled = !in.isWorking;

  // This row comes first and has no provider as its key; it is selected when home is hidden and no
  // provider filter is set.
  m.providerRows.push_back(providerRow(std::nullopt, QStringLiteral("All Providers"), in.allTraceCount,
                                       in.allTracesHitRate, !in.showingHome && !in.selectedProvider, Ink::accent));
  for (const ProviderStat& stat : in.providerStats) {
    m.providerRows.push_back(providerRow(stat.provider, displayName(stat.provider), stat.traceCount, stat.hitRate,
                                         !in.showingHome && in.selectedProvider == stat.provider,
                                         providerInk(stat.provider)));
  }

  m.showsShowAll = in.selectedSessionID.has_value();
  for (const SessionSummary& s : in.sessionSummaries) {
    SessionRowModel row;
    row.id = s.id;
    row.sessionKey = QString::fromStdString(s.sessionKey);
    row.percentText = percent(s.hitRate);
    row.rateColor = hitRateInk(s.hitRate);
    row.providerName = displayName(s.provider);
    row.providerColor = providerInk(s.provider);
    row.turnsText = QString::number(s.traceCount) + QStringLiteral(" turns");
    // Waste goes before savings: if both exceed the threshold, only the wasted amount is shown,
    // with a minus sign and in red.
    if (s.totalWastedUSD > kMoneyThresholdUSD) {
      row.moneyText = QStringLiteral("-") + AppState::formatUSD(s.totalWastedUSD, false);
      row.moneyColor = Ink::red;
      row.moneyEmphasized = true;
    } else if (s.totalSavedUSD > kMoneyThresholdUSD) {
      row.moneyText = QStringLiteral("+") + AppState::formatUSD(s.totalSavedUSD, false);
      row.moneyColor = Ink::green;
      row.moneyEmphasized = true;
    } else {
      row.moneyText = QStringLiteral("$0.00");
      row.moneyColor = Ink::tertiary;
    }
    // An absent session filter equals no id, so no row is selected then.
    row.selected = !in.showingHome && in.selectedSessionID == s.id;
    // Uses the key and percentage set above, as in "Inspect session abc (7 turns, 63% cache hit
    // rate)".
    row.tooltip = QStringLiteral("Inspect session ") + row.sessionKey + QStringLiteral(" (") +
                  QString::number(s.traceCount) + QStringLiteral(" turns, ") + row.percentText +
                  QStringLiteral(" cache hit rate)");
    m.sessionRows.push_back(std::move(row));
  }
  return m;
}

} // namespace quillbrook
