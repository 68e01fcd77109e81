#pragma once

// Texts, colours and enable rules of the home screen, as functions of the
// application state's values.

#include "state/UIModelTypes.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace quillbrook::HomeScreenModel {

// Not running: secondary (drawn at half opacity); running: orange when unreachable, else green.
NamedColor statusDotColor(bool isProxyRunning, const ProxyHealthStatus& status);

struct HealthLine {
  QString text;
  QString symbol; // empty while checking (a spinner shows)
  NamedColor color;
  bool showsSpinner = false;
};
// Depends on the status alone; the checking text reads host and port afresh.
HealthLine healthLine(const ProxyHealthStatus& status, const QString& proxyHost, uint16_t effectivePort);

struct StartStopButton {
  QString title;
  QString symbol;
  NamedColor tint;
  QString tooltip;
  bool enabled;
  bool showsSpinner;
};
StartStopButton startStopButton(bool isProxyRunning, bool isProxyTransitioning, const QString& proxyHost,
                                uint16_t effectivePort);

bool testConnectionEnabled(bool isProxyRunning, const ProxyHealthStatus& status);
QString testConnectionTooltip(const QString& proxyHost, uint16_t effectivePort);

QString cardTitle(bool isProxyRunning);
QString addressText(const QString& proxyHost, uint16_t effectivePort);
// "· 1 custom upstream", "· 2 custom upstreams"; absent for 0.
std::optional<QString> overrideCaption(int activeOverrideCount);
QString openTracesTitle(int64_t traceCount);
QString traceCountText(int64_t traceCount);
QString copyAllTooltip(uint16_t effectivePort);

struct CommandRow {
  QString indicator;
  NamedColor indicatorColor;
  QString line;
  bool marked;
  QString copyTitle;
  QString copySymbol;
  QString tooltip;
};
// `upstreamDisplay` is shown with any credentials masked.
CommandRow commandRow(ProxyEnvPreset preset, const QString& proxyHost, uint16_t effectivePort, bool isOverridden,
                      const QString& upstreamDisplay, const std::optional<ProxyEnvPreset>& lastCopied);

struct HeroBadge {
  QString text;
  QString symbol;
  NamedColor color;
  QString tooltip;
};
// The bind badge of the header says what the listener binds: all interfaces
// while LAN access is on, else the loopback address only.
HeroBadge heroBadge(bool allowLANConnections);

bool demoEnabled(bool isWorking);
bool clearEnabled(int64_t traceCount, bool isWorking);

} // namespace quillbrook::HomeScreenModel
