#pragma once

#include "analysis/ProviderKind.h"
#include "state/UIModelTypes.h"
#include "widgets/Ink.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace quillbrook {

class AppState;

// What the sidebar reads of the state, gathered once per refresh.
struct SidebarInputs {
  bool showingHome = false;
  std::optional<ProviderKind> selectedProvider;
  std::optional<std::string> selectedSessionID;
  int64_t allTraceCount = 0;
  double allTracesHitRate = 0;
  bool isWorking = false;
  std::vector<ProviderStat> providerStats;
  std::vector<SessionSummary> sessionSummaries;

  static SidebarInputs from(const AppState& state);
};

struct ProviderRowModel {
  std::optional<ProviderKind> provider; // absent: "All Providers"
  QString title;
  QString countText;
  std::optional<QString> percentText; // only with at least one trace
  bool selected = false;
  Ink dotColor = Ink::accent;
  QString tooltip;
  friend bool operator==(const ProviderRowModel&, const ProviderRowModel&) = default;
};

struct SessionRowModel {
  std::string id;
  QString sessionKey;
  QString percentText; // "63%"
  Ink rateColor = Ink::red;
  QString providerName;
  Ink providerColor = Ink::secondary;
  QString turnsText; // "7 turns"
  QString moneyText;
  Ink moneyColor = Ink::tertiary;
  bool moneyEmphasized = false; // semibold for wasted and saved, regular for "$0.00"
  bool selected = false;
  QString tooltip;
  friend bool operator==(const SessionRowModel&, const SessionRowModel&) = default;
};

struct SidebarModel {
  QString homeIcon;
  bool homeSelected = false;
  bool showsDemoPromo = false;
  bool demoEnabled = true;
  std::vector<ProviderRowModel> providerRows;
  bool showsShowAll = false;
  std::vector<SessionRowModel> sessionRows;

  static SidebarModel make(const SidebarInputs& in);
};

// The sidebar's own colour of each provider.
Ink providerInk(ProviderKind provider);
QString displayName(ProviderKind provider);

} // namespace quillbrook
