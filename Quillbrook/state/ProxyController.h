#pragma once

// The local proxy as the application runs it: the stored settings, start,
// stop, the health probe, apply with hot restart and rollback, and LAN access.
// Captured traces leave through traceCaptured, on the main thread.
//
// Every start or restart takes a new proxy generation; only the current one
// may end the transition, publish health or install its server.

#include "analysis/ProviderKind.h"
#include "state/ProxyConfigValidator.h"
#include "state/TraceStoreSource.h"
#include "state/UIModelTypes.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QSettings;

namespace quillbrook {

struct TraceRecord;
class ReverseProxyServer;
class StateTasks;

// The outcome of applyProxyConfiguration: the port in force, or the failure.
struct ProxyApplyResult {
  std::optional<uint16_t> port;
  std::optional<ProxyConfigValidationError> validationError; // set for validation failures
  QString errorDescription;                                  // every failure's text
  bool ok() const { return port.has_value(); }
};

class ProxyController final : public QObject {
  Q_OBJECT

public:
  // Restores the three proxy settings from `settings`; starts nothing.
  ProxyController(TraceStoreSource stores, StateTasks& tasks, QSettings& settings,
                  std::chrono::milliseconds healthTimeout, QObject* parent = nullptr);
  ~ProxyController() override;

  QString proxyHost() const { return QStringLiteral("127.0.0.1"); }
  bool allowLANConnections() const { return allowLANConnections_; }
  uint16_t configuredProxyPort() const { return configuredProxyPort_; }
  uint16_t activeProxyPort() const { return activeProxyPort_; }
  const std::map<ProviderKind, QString>& providerUpstreamOverrides() const { return providerUpstreamOverrides_; }
  bool isProxyRunning() const { return isProxyRunning_; }
  bool isProxyTransitioning() const { return isProxyTransitioning_; }
  const std::optional<QString>& proxyError() const { return proxyError_; }
  const ProxyHealthStatus& proxyHealthStatus() const { return proxyHealthStatus_; }

  uint16_t effectiveProxyPort() const { return isProxyRunning_ ? activeProxyPort_ : configuredProxyPort_; }
  QString effectiveBindHost() const { return allowLANConnections_ ? QStringLiteral("0.0.0.0") : proxyHost(); }
  std::optional<QString> detectedLANIP() const; // detected anew on every read
  std::map<ProviderKind, std::string> resolvedUpstreamOverrideURLs() const;
  int activeUpstreamOverrideCount() const;
  bool isUpstreamOverridden(ProviderKind provider) const;
  QString effectiveUpstreamDisplay(ProviderKind provider) const;
  // The running server, for work that must reach it (clearing resets its session cache).
  std::shared_ptr<ReverseProxyServer> server() const { return proxyServer_; }

  void toggleProxy();
  void startProxy();
  void stopProxy();
  QFuture<void> checkProxyHealth();
  // Never fails as a future; the result carries the failure.
  QFuture<ProxyApplyResult> applyProxyConfiguration(uint16_t port, std::map<ProviderKind, QString> rawUpstreamOverrides,
                                                    std::optional<bool> allowLAN);
  QFuture<ProxyApplyResult> setAllowLANConnections(bool value);

signals:
  void allowLANConnectionsChanged();
  void configuredProxyPortChanged();
  void activeProxyPortChanged();
  void providerUpstreamOverridesChanged();
  void isProxyRunningChanged();
  void isProxyTransitioningChanged();
  void proxyErrorChanged();
  void proxyHealthStatusChanged();

  void traceCaptured(std::shared_ptr<const quillbrook::TraceRecord> trace);
  void toastRequested(const QString& message);
  void failed(const QString& message);

private:
  void setAllowLANConnectionsField(bool value);
  void setConfiguredProxyPort(uint16_t value);
  void setActiveProxyPort(uint16_t value);
  void setProviderUpstreamOverrides(std::map<ProviderKind, QString> value);
  void setIsProxyRunning(bool value);
  void setIsProxyTransitioning(bool value);
  void setProxyError(std::optional<QString> value);
  void setProxyHealthStatus(ProxyHealthStatus value);

  void persistProxySettings(uint16_t port, const std::map<ProviderKind, QString>& overrides, bool allowLAN);
  QFuture<void> publishStartedServer(std::shared_ptr<ReverseProxyServer> server, uint64_t generation, bool restarted,
                                     const QString& host);
  QFuture<void> probeHealth(uint64_t generation);
  std::function<void(const TraceRecord&)> makeTraceCallback();
  std::function<void(const std::string&)> makeStoreFailureCallback();
  void stopInBackground(std::shared_ptr<ReverseProxyServer> server);

  TraceStoreSource stores_;
  StateTasks& tasks_;
  QSettings& settings_;
  std::chrono::milliseconds healthTimeout_;

  bool allowLANConnections_ = false;
  uint16_t configuredProxyPort_ = ProxyConfigValidator::defaultPort;
  uint16_t activeProxyPort_ = ProxyConfigValidator::defaultPort;
  std::map<ProviderKind, QString> providerUpstreamOverrides_;
  bool isProxyRunning_ = false;
  bool isProxyTransitioning_ = false;
  std::optional<QString> proxyError_;
  ProxyHealthStatus proxyHealthStatus_;

  std::shared_ptr<ReverseProxyServer> proxyServer_;
  uint64_t proxyGeneration_ = 0;
};

} // namespace quillbrook
