/*
 * Supplies the fixed texts, colours and orderings that the interface shows for inspector tabs,
 * diff modes, environment presets, trace states and root causes. The functions are stateless
 * lookups from an enumeration value. command() joins several of the preset lookups into a shell
 * line, so a change to a variable name or path shows up there as well.
 */
#include "state/UIModelTypes.h"

#include <QKeySequence>

namespace quillbrook {

namespace {
// The order in these arrays is the order in which the all... functions hand the values out. The
// spans point at this static storage and stay valid for the whole run.
constexpr std::array kInspectorTabs{InspectorTab::prefixDiff, InspectorTab::shadowReplay, InspectorTab::usageAndExport};
constexpr std::array kDiffModes{DiffDisplayMode::split, DiffDisplayMode::inlined};
constexpr std::array kPresets{ProxyEnvPreset::claudeCode, ProxyEnvPreset::openAI, ProxyEnvPreset::gemini,
                              ProxyEnvPreset::openRouter};
} // namespace

std::span<const InspectorTab> allInspectorTabs() { return kInspectorTabs; }

std::optional<InspectorTab> inspectorTabFromNumber(int number) {
  // Numbers count from 0, and the check comes before the cast so that no value outside the tabs is
  // made. A further tab needs a higher limit here as well as an entry in the array.
  if (number < 0 || number > 2)
    return std::nullopt;
  return static_cast<InspectorTab>(number);
}

// Without a default case a compiler can warn about a tab that has no title. A value outside the
// enumeration falls out of the switch and gives a null string.
QString title(InspectorTab tab) {
  switch (tab) {
  case InspectorTab::prefixDiff:
    return QStringLiteral("Prefix Diff");
  case InspectorTab::shadowReplay:
    return QStringLiteral("Shadow Replay");
  case InspectorTab::usageAndExport:
    return QStringLiteral("Usage & Export");
  }
  return {};
}

// These are symbol names in the SF Symbols style, identifiers and not text to display.
QString systemImage(InspectorTab tab) {
  switch (tab) {
  case InspectorTab::prefixDiff:
    return QStringLiteral("chevron.left.forwardslash.chevron.right");
  case InspectorTab::shadowReplay:
    return QStringLiteral("wand.and.stars");
  case InspectorTab::usageAndExport:
    return QStringLiteral("chart.bar.doc.horizontal");
  }
  return {};
}

QString shortcutHint(InspectorTab tab) {
  // The digit keys have consecutive codes, so the tab with value 0 gets the 1 key and the next one
  // the 2 key. This holds for at most nine tabs.
  const int key = Qt::Key_1 + static_cast<int>(tab);
  // NativeText writes the shortcut the way the platform does; on macOS Qt's ControlModifier stands
  // for the Command key.
  return QKeySequence(QKeyCombination(Qt::ControlModifier, static_cast<Qt::Key>(key)))
      .toString(QKeySequence::NativeText);
}

std::span<const DiffDisplayMode> allDiffDisplayModes() { return kDiffModes; }

QString label(DiffDisplayMode mode) {
  // Only two modes are told apart: whatever is not split reads "Inline", so a third mode would
  // need its own branch.
  return mode == DiffDisplayMode::split ? QStringLiteral("Split") : QStringLiteral("Inline");
}

std::span<const ProxyEnvPreset> allEnvPresets() { return kPresets; }

QString label(ProxyEnvPreset preset) {
  switch (preset) {
  case ProxyEnvPreset::claudeCode:
    return QStringLiteral("Claude Code");
  case ProxyEnvPreset::openAI:
    return QStringLiteral("OpenAI");
  case ProxyEnvPreset::gemini:
    return QStringLiteral("Gemini");
  case ProxyEnvPreset::openRouter:
    return QStringLiteral("OpenRouter");
  }
  return {};
}

// The name of the environment variable, used verbatim by command() on the left of the equals sign;
// it must therefore stay a valid shell identifier.
QString shortTag(ProxyEnvPreset preset) {
  switch (preset) {
  case ProxyEnvPreset::claudeCode:
    return QStringLiteral("ANTHROPIC_BASE_URL");
  case ProxyEnvPreset::openAI:
    return QStringLiteral("OPENAI_BASE_URL");
  case ProxyEnvPreset::gemini:
    return QStringLiteral("GOOGLE_GEMINI_BASE_URL");
  case ProxyEnvPreset::openRouter:
    return QStringLiteral("OPENROUTER_BASE_URL");
  }
  return {};
}

ProviderKind providerKind(ProxyEnvPreset preset) {
  switch (preset) {
  case ProxyEnvPreset::claudeCode:
    return ProviderKind::anthropic;
  case ProxyEnvPreset::openAI:
    return ProviderKind::openai;
  case ProxyEnvPreset::gemini:
    return ProviderKind::gemini;
  case ProxyEnvPreset::openRouter:
    return ProviderKind::openrouter;
  }
  // Reached only by a value outside the enumeration, as each preset has its own provider.
  return ProviderKind::custom;
}

// Each path begins with a slash because command() puts it straight after the port. Two of them end
// in the version segment /v1, the other two do not.
QString proxyPath(ProxyEnvPreset preset) {
  switch (preset) {
  case ProxyEnvPreset::claudeCode:
    return QStringLiteral("/anthropic");
  case ProxyEnvPreset::openAI:
    return QStringLiteral("/openai/v1");
  case ProxyEnvPreset::gemini:
    return QStringLiteral("/gemini");
  case ProxyEnvPreset::openRouter:
    return QStringLiteral("/openrouter/v1");
  }
  return {};
}

// Builds an export line for POSIX shells. The host goes in as given, without quoting; with port
// 8080 the OpenAI preset ends in ":8080/openai/v1".
QString command(ProxyEnvPreset preset, const QString& host, uint16_t port) {
  return QStringLiteral("export ") + shortTag(preset) + QStringLiteral("=http://") + host + QLatin1Char(':') +
         QString::number(port) + proxyPath(preset);
}

// Whole milliseconds, rounded down but never below 1: 2,900,000 ns gives 2, while 400,000 ns, zero
// or a negative span gives 1.
int64_t healthLatencyMs(int64_t elapsedNanoseconds) {
  if (elapsedNanoseconds >= 1'000'000)
    return elapsedNanoseconds / 1'000'000;
  return 1;
}

NamedColor color(TraceVisualStatus status) {
  switch (status) {
  case TraceVisualStatus::hit:
    return NamedColor::green;
  case TraceVisualStatus::miss:
    return NamedColor::red;
  case TraceVisualStatus::cold:
    return NamedColor::secondary;
  }
  // A status outside the enumeration looks like a cold trace.
  return NamedColor::secondary;
}

// Short forms for a badge; a cause without a case here would give a null string and so an empty
// badge.
QString compactBadgeLabel(RootCause cause) {
  switch (cause.value()) {
  case RootCause::dynamicTimestampInSystem:
    return QStringLiteral("Dynamic Timestamp");
  case RootCause::toolOrderDrift:
    return QStringLiteral("Tool Order Drift");
  case RootCause::midHistoryMutation:
    return QStringLiteral("Mid-History Edit");
  case RootCause::missingCacheBreakpoint:
    return QStringLiteral("No Breakpoint");
  case RootCause::ttlExpired:
    return QStringLiteral("TTL Expired");
  case RootCause::modelOrSystemSwitch:
    return QStringLiteral("Model / Sys Switch");
  case RootCause::cacheHit:
    return QStringLiteral("Cache Hit");
  }
  return {};
}

NamedColor badgeColor(RootCause cause) {
  switch (cause.value()) {
  case RootCause::missingCacheBreakpoint:
  case RootCause::ttlExpired:
    return NamedColor::orange;
  case RootCause::cacheHit:
    return NamedColor::green;
  // Causes not named above are red, among them tool order drift and mid-history edits, and a newly
  // added cause would be red too until it gets a case.
  default:
    return NamedColor::red;
  }
}

} // namespace quillbrook
