#pragma once

// The small value types the application state holds and the views display.

#include "analysis/ProviderKind.h"
#include "analysis/RootCause.h"
#include "support/Timestamp.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace quillbrook {

// Colours by meaning; views map them onto the palette (light and dark).
enum class NamedColor { green, red, orange, secondary, accent, blue, purple };

// ---- Inspector tabs -------------------------------------------------------

enum class InspectorTab { prefixDiff = 0, shadowReplay = 1, usageAndExport = 2 };

std::span<const InspectorTab> allInspectorTabs();
std::optional<InspectorTab> inspectorTabFromNumber(int number);
QString title(InspectorTab tab);        // "Prefix Diff", "Shadow Replay", "Usage & Export"
QString systemImage(InspectorTab tab);  // platform symbol name
QString shortcutHint(InspectorTab tab); // Ctrl+1 / ⌘1 in the platform's own notation

// ---- Diff layouts ---------------------------------------------------------

enum class DiffDisplayMode { split, inlined };

std::span<const DiffDisplayMode> allDiffDisplayModes();
QString label(DiffDisplayMode mode); // "Split", "Inline"

// ---- Client presets -------------------------------------------------------

enum class ProxyEnvPreset { claudeCode, openAI, gemini, openRouter };

std::span<const ProxyEnvPreset> allEnvPresets();
QString label(ProxyEnvPreset preset);    // "Claude Code", "OpenAI", "Gemini", "OpenRouter"
QString shortTag(ProxyEnvPreset preset); // the environment variable
ProviderKind providerKind(ProxyEnvPreset preset);
QString proxyPath(ProxyEnvPreset preset); // "/anthropic", "/openai/v1", ...
// "export ANTHROPIC_BASE_URL=http://" + host + ":" + port + "/anthropic"; the host goes in unchanged.
QString command(ProxyEnvPreset preset, const QString& host, uint16_t port);

// ---- Proxy health ---------------------------------------------------------

struct ProxyHealthStatus {
  enum class Kind { healthy, unreachable, stopped, checking };
  Kind kind = Kind::stopped;
  uint16_t port = 0;     // healthy only
  int64_t latencyMs = 0; // healthy only
  QString reason;        // unreachable only

  static ProxyHealthStatus healthy(uint16_t port, int64_t latencyMs) { return {Kind::healthy, port, latencyMs, {}}; }
  static ProxyHealthStatus unreachable(QString reason) { return {Kind::unreachable, 0, 0, std::move(reason)}; }
  static ProxyHealthStatus stopped() { return {}; }
  static ProxyHealthStatus checking() { return {Kind::checking, 0, 0, {}}; }

  friend bool operator==(const ProxyHealthStatus& a, const ProxyHealthStatus& b) {
    if (a.kind != b.kind)
      return false;
    switch (a.kind) {
    case Kind::healthy:
      return a.port == b.port && a.latencyMs == b.latencyMs;
    case Kind::unreachable:
      return a.reason == b.reason;
    default:
      return true;
    }
  }
};

// Whole milliseconds of a probe's elapsed nanoseconds, never 0.
int64_t healthLatencyMs(int64_t elapsedNanoseconds);

// ---- Trace look -----------------------------------------------------------

enum class TraceVisualStatus { hit, miss, cold };

NamedColor color(TraceVisualStatus status);

QString compactBadgeLabel(RootCause cause);
NamedColor badgeColor(RootCause cause);

// ---- Derived rows ---------------------------------------------------------

struct SessionSummary {
  std::string id; // session bucket id: provider raw value + "|" + session key
  ProviderKind provider = ProviderKind::custom;
  std::string sessionKey;
  int64_t traceCount = 0;
  double hitRate = 0;
  double totalWastedUSD = 0;
  double totalSavedUSD = 0;
  Timestamp latestTimestamp{};
  friend bool operator==(const SessionSummary&, const SessionSummary&) = default;
};

struct ProviderStat {
  ProviderKind provider = ProviderKind::custom;
  int64_t traceCount = 0;
  double hitRate = 0;
  friend bool operator==(const ProviderStat&, const ProviderStat&) = default;
};

struct TelemetryKPIs {
  double cacheHitRate = 0;
  double totalSavedUSD = 0;
  double totalWastedUSD = 0;
  std::optional<double> medianTTFTMs;
  int64_t totalCachedTokens = 0;
  int64_t totalPromptTokens = 0;
  int64_t missCount = 0;
  int64_t requestCount = 0;
  friend bool operator==(const TelemetryKPIs&, const TelemetryKPIs&) = default;
};

} // namespace quillbrook
