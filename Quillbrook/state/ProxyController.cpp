// Proxy control: start, stop, health probe, apply with hot restart and
// rollback. A server that arrives for an older generation is stopped at once,
// so no listener is ever left running without an owner.

#include "state/ProxyController.h"

#include "proxy/ProxyConfiguration.h"
#include "proxy/ReverseProxyServer.h"
#include "proxy/UpstreamRouter.h"
#include "state/ChangeNotification.h"
#include "state/ProxyConfigDraft.h"
#include "state/ProxyHealthProbe.h"
#include "state/StateTasks.h"
#include "state/StoredProxySettings.h"
#include "store/TraceStore.h"

#include <QPromise>

namespace quillbrook {

namespace {
QString portText(uint16_t port) { return QString::number(port); }

// Keeps only the overrides a server can use. Blank or invalid text is left out rather than
// reported, so callers treat that provider as not overridden.
std::map<ProviderKind, std::string> resolveOverrides(const std::map<ProviderKind, QString>& overrides,
                                                     uint16_t listenPort) {
  std::map<ProviderKind, std::string> resolved;
  for (ProviderKind provider : ProxyConfigValidator::configurableProviders()) {
    const auto it = overrides.find(provider);
    if (it == overrides.end() || it->second.isEmpty())
      continue;
    const UpstreamValidation validation = ProxyConfigValidator::validateUpstreamURL(it->second, provider, listenPort);
    // The second test matters for text made of blanks alone: it is not empty, yet validates as ok
    // without a URL.
    if (validation.ok() && validation.url)
      resolved.emplace(provider, *validation.url);
  }
  return resolved;
}

// A future that is already finished, so a path that ends early can return the same type as one
// that waits for a worker.
template <class T>
QFuture<T> readyFuture(T value) {
  QPromise<T> promise;
  promise.start();
  promise.addResult(std::move(value));
  promise.finish();
  return promise.future();
}

QFuture<void> readyVoid() {
  QPromise<void> promise;
  promise.start();
  promise.finish();
  return promise.future();
}

// A snapshot by value of what a start needs. The worker reads this copy and not the controller's
// fields, which may change on the main thread meanwhile.
struct StartRequest {
  std::string host;
  uint16_t port = 0;
  bool allowLAN = false;
  std::map<ProviderKind, std::string> overrides;
  TraceStoreSource stores;
};

// Runs on a worker. It returns nothing but a started server; the completions of startProxy and
// applyProxyConfiguration read a failure from outcome.error.
std::shared_ptr<ReverseProxyServer> startServer(const StartRequest& request, ReverseProxyServer::OnTrace onTrace,
                                                ReverseProxyServer::OnStoreFailure onStoreFailure) {
  std::shared_ptr<TraceStore> store = request.stores.openStore();
  ProxyConfiguration configuration(request.host, request.port, request.allowLAN, std::nullopt, request.overrides);
  auto server = std::make_shared<ReverseProxyServer>(std::move(configuration), std::move(store), request.allowLAN,
                                                     std::move(onTrace), std::move(onStoreFailure));
  (void)server->start();
  return server;
}
} // namespace

ProxyController::ProxyController(TraceStoreSource stores, StateTasks& tasks, QSettings& settings,
                                 std::chrono::milliseconds healthTimeout, QObject* parent)
    : QObject(parent), stores_(std::move(stores)), tasks_(tasks), settings_(settings), healthTimeout_(healthTimeout) {
  // Fields are assigned directly, without the notifying setters, because nothing can be connected
  // to this object yet. With no server running, the active port starts equal to the configured
  // one.
  StoredProxySettings restored = StoredProxySettings::restore(settings_);
  configuredProxyPort_ = restored.port;
  activeProxyPort_ = restored.port;
  allowLANConnections_ = restored.allowLAN;
  providerUpstreamOverrides_ = std::move(restored.upstreamOverrides);
}

ProxyController::~ProxyController() = default;

// Writes the field and notifies, no more. setAllowLANConnections is the call that validates,
// persists and restarts.
void ProxyController::setAllowLANConnectionsField(bool value) {
  assignNotifying(this, allowLANConnections_, value, &ProxyController::allowLANConnectionsChanged);
}
void ProxyController::setConfiguredProxyPort(uint16_t value) {
  assignNotifying(this, configuredProxyPort_, value, &ProxyController::configuredProxyPortChanged);
}
void ProxyController::setActiveProxyPort(uint16_t value) {
  assignNotifying(this, activeProxyPort_, value, &ProxyController::activeProxyPortChanged);
}
void ProxyController::setProviderUpstreamOverrides(std::map<ProviderKind, QString> value) {
  assignNotifying(this, providerUpstreamOverrides_, std::move(value),
                  &ProxyController::providerUpstreamOverridesChanged);
}
void ProxyController::setIsProxyRunning(bool value) {
  assignNotifying(this, isProxyRunning_, value, &ProxyController::isProxyRunningChanged);
}
void ProxyController::setIsProxyTransitioning(bool value) {
  assignNotifying(this, isProxyTransitioning_, value, &ProxyController::isProxyTransitioningChanged);
}
void ProxyController::setProxyError(std::optional<QString> value) {
  assignNotifying(this, proxyError_, std::move(value), &ProxyController::proxyErrorChanged);
}
void ProxyController::setProxyHealthStatus(ProxyHealthStatus value) {
  assignNotifying(this, proxyHealthStatus_, std::move(value), &ProxyController::proxyHealthStatusChanged);
}

void ProxyController::persistProxySettings(uint16_t port, const std::map<ProviderKind, QString>& overrides,
                                           bool allowLAN) {
  StoredProxySettings::persist(settings_, port, overrides, allowLAN);
}

// The task's lambda owns the pointer, so the server lives until stop() has returned even when the
// controller has let go of it. Callers do not wait; a restart that needs the port released uses
// stopAndWait instead.
void ProxyController::stopInBackground(std::shared_ptr<ReverseProxyServer> server) {
  tasks_.launch(
      tasks_.workPool(), [server = std::move(server)] { server->stop(); },
      [](background::Outcome<background::Done>) {});
}

// ---- Computed settings ------------------------------------------------------

std::optional<QString> ProxyController::detectedLANIP() const {
  // Asks the machine afresh on each call, so a changed network shows up without a reload.
  if (std::optional<std::string> address = ProxyConfiguration::primaryLANIPAddress())
    return QString::fromStdString(*address);
  return std::nullopt;
}

// Resolved against the configured port, which may differ from the active one until a restart has
// finished.
std::map<ProviderKind, std::string> ProxyController::resolvedUpstreamOverrideURLs() const {
  return resolveOverrides(providerUpstreamOverrides_, configuredProxyPort_);
}

int ProxyController::activeUpstreamOverrideCount() const {
  return static_cast<int>(resolvedUpstreamOverrideURLs().size());
}

bool ProxyController::isUpstreamOverridden(ProviderKind provider) const {
  return resolvedUpstreamOverrideURLs().count(provider) > 0;
}

// Falls back in steps: a valid override, the provider's own default base, the openai base, then a
// fixed address, so the display is never blank for want of a table entry.
QString ProxyController::effectiveUpstreamDisplay(ProviderKind provider) const {
  const auto resolved = resolvedUpstreamOverrideURLs();
  if (auto it = resolved.find(provider); it != resolved.end())
    return QString::fromStdString(it->second);
  const auto& bases = UpstreamRouter::defaultBases();
  if (auto it = bases.find(provider); it != bases.end())
    return QString::fromStdString(it->second);
  if (auto it = bases.find(ProviderKind::openai); it != bases.end())
    return QString::fromStdString(it->second);
  return QStringLiteral("https://api.openai.com");
}

// ---- Start and stop -----------------------------------------------------------

void ProxyController::toggleProxy() {
  // During a restart isProxyRunning_ is false, so a toggle goes to startProxy, which returns at
  // once because a transition is under way.
  if (isProxyRunning_) {
    stopProxy();
  } else {
    startProxy();
  }
}

std::function<void(const TraceRecord&)> ProxyController::makeTraceCallback() {
  // Holds the state weakly: a running server never keeps it alive.
  std::weak_ptr<void> alive = tasks_.alive();
  return [alive, self = this](const TraceRecord& trace) {
    // Copied before the hop to the main thread, because the reference need not outlive this call.
    auto shared = std::make_shared<const TraceRecord>(trace);
    background::postToMain(alive, [self, shared] { emit self->traceCaptured(shared); });
  };
}

std::function<void(const std::string&)> ProxyController::makeStoreFailureCallback() {
  std::weak_ptr<void> alive = tasks_.alive();
  return [alive, self = this](const std::string& description) {
    // The text is built here for the same reason: the posted lambda must own its string.
    QString text = QStringLiteral("Failed to store captured trace: ") + QString::fromStdString(description);
    background::postToMain(alive, [self, text] { emit self->failed(text); });
  };
}

void ProxyController::startProxy() {
  // One transition at a time: a second call while a start or restart is pending does nothing.
  if (isProxyRunning_ || isProxyTransitioning_)
    return;
  // The number taken here is compared again in the completion and after the health probe; work
  // that carries an older number no longer publishes.
  const uint64_t generation = ++proxyGeneration_;
  setIsProxyTransitioning(true);
  setProxyError(std::nullopt);
  const QString host = effectiveBindHost();
  const uint16_t port = configuredProxyPort_;
  // Everything is read on the calling thread, before the launch. Host and port are also captured
  // for the messages, so these name what was tried even if the settings change meanwhile.
  StartRequest request{host.toStdString(), port, allowLANConnections_, resolvedUpstreamOverrideURLs(), stores_};
  tasks_.launch(
      tasks_.workPool(),
      [request, onTrace = makeTraceCallback(), onFailure = makeStoreFailureCallback()] {
        return startServer(request, onTrace, onFailure);
      },
      [this, generation, host, port](background::Outcome<std::shared_ptr<ReverseProxyServer>> outcome) {
        if (generation != proxyGeneration_) {
          // No one else holds a server that arrives too late, so it has to be stopped here or it
          // would keep listening.
          if (outcome.ok())
            (*outcome.value)->stop();
          return;
        }
        if (!outcome.ok()) {
          const QString reason = QStringLiteral("Port ") + portText(port) + QStringLiteral(" unavailable");
          // Health and error are set before the transition flag is cleared, so a listener on that
          // flag already sees the outcome.
          setProxyHealthStatus(ProxyHealthStatus::unreachable(reason));
          setProxyError(reason + QStringLiteral(": ") + outcome.error);
          emit failed(QStringLiteral("Could not start proxy on ") + host + QLatin1Char(':') + portText(port) +
                      QStringLiteral(" \u2014 ") + outcome.error);
          setIsProxyTransitioning(false);
          return;
        }
        // The returned future is dropped: a plain start has no caller waiting, and the transition
        // flag is cleared by the continuation inside.
        publishStartedServer(std::move(*outcome.value), generation, false, host);
      });
}

// Shared by start and restart. Takes ownership of the server, publishes its state, then probes it;
// the returned future finishes when that probe has ended.
QFuture<void> ProxyController::publishStartedServer(std::shared_ptr<ReverseProxyServer> server, uint64_t generation,
                                                    bool restarted, const QString& host) {
  // A server being replaced is stopped before the new one takes its place.
  if (proxyServer_ && proxyServer_ != server) {
    stopInBackground(std::move(proxyServer_));
  }
  // Must be read before the move below, which leaves the parameter null. The port comes from the
  // server itself, not from the settings.
  const uint16_t boundPort = server->port();
  proxyServer_ = std::move(server);
  // The port is set before the running flag, so a listener on the flag reads the bound port. The
  // flag in turn must be set before probeHealth, which otherwise reports "stopped" without
  // probing.
  setActiveProxyPort(boundPort);
  setIsProxyRunning(true);
  const QString prefix =
      restarted ? QStringLiteral("Proxy restarted on ") : QStringLiteral("Rivi-ZEVE proxy listening on ");
  if (allowLANConnections_) {
    emit toastRequested(prefix + QStringLiteral("0.0.0.0:") + portText(boundPort) +
                        QStringLiteral(" (LAN / Docker enabled)"));
  } else {
    emit toastRequested(prefix + QStringLiteral("http://") + host + QLatin1Char(':') + portText(boundPort));
  }
  // The transition lasts until the probe ends, whether it found the proxy healthy or not. If a
  // newer generation has begun, the flag belongs to that one and is left alone.
  return probeHealth(generation).then(this, [this, generation] {
    if (generation == proxyGeneration_)
      setIsProxyTransitioning(false);
  });
}

// Does not advance the generation, so a probe still in flight completes: it finds isProxyRunning_
// false, publishes "stopped", and lets a pending transition end.
void ProxyController::stopProxy() {
  if (!isProxyRunning_)
    return;
  std::shared_ptr<ReverseProxyServer> server = std::move(proxyServer_);
  proxyServer_.reset();
  setIsProxyRunning(false);
  // With no listener, the active port shows what the next start would use.
  setActiveProxyPort(configuredProxyPort_);
  setProxyHealthStatus(ProxyHealthStatus::stopped());
  if (server)
    stopInBackground(std::move(server));
  emit toastRequested(QStringLiteral("Stopped local proxy"));
}

// ---- Health -------------------------------------------------------------------

QFuture<void> ProxyController::checkProxyHealth() { return probeHealth(proxyGeneration_); }

// Publishes "checking", then the result, and finishes the future in both the current and the
// outdated case.
QFuture<void> ProxyController::probeHealth(uint64_t generation) {
  if (!isProxyRunning_) {
    setProxyHealthStatus(ProxyHealthStatus::stopped());
    return readyVoid();
  }
  const uint16_t port = effectiveProxyPort();
  setProxyHealthStatus(ProxyHealthStatus::checking());

  // QPromise cannot be copied; the shared pointer lets the callback be copied and keeps the
  // promise alive until the probe answers.
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  QFuture<void> future = promise->future();
  // Paired with the release at the top of the callback; a path that skipped that release would
  // leave the hold open.
  tasks_.hold();
  probeProxyHealth(this, proxyHost(), port, healthTimeout_, [this, generation, promise](ProxyHealthStatus status) {
    tasks_.release();
    // Only the current start or restart publishes; a stopped proxy reads "stopped".
    if (generation == proxyGeneration_)
      setProxyHealthStatus(isProxyRunning_ ? std::move(status) : ProxyHealthStatus::stopped());
    // Finishes even for an outdated generation, since publishStartedServer and the apply's caller
    // wait on this future.
    promise->finish();
  });
  return future;
}

// ---- Apply --------------------------------------------------------------------

QFuture<ProxyApplyResult> ProxyController::setAllowLANConnections(bool value) {
  // Port and overrides pass through unchanged but are validated again, so flipping this switch can
  // also fail with an upstream error.
  return applyProxyConfiguration(configuredProxyPort_, providerUpstreamOverrides_, value);
}

// Validates everything, then writes and persists the settings, then restarts a running server. A
// validation failure therefore leaves settings and server untouched.
QFuture<ProxyApplyResult> ProxyController::applyProxyConfiguration(uint16_t port,
                                                                   std::map<ProviderKind, QString> rawUpstreamOverrides,
                                                                   std::optional<bool> allowLAN) {
  // Fills both the structured error and its text. Failures further down, from binding, carry only
  // the text.
  const auto failure = [](ProxyConfigValidationError error) {
    ProxyApplyResult result;
    result.errorDescription = error.description();
    result.validationError = std::move(error);
    return readyFuture(std::move(result));
  };
  // Only the lower bound needs a test: a uint16_t cannot exceed 65535, the maximum.
  if (port < ProxyConfigValidator::minimumPort)
    return failure(ProxyConfigValidationError::invalidPort(portText(port)));

  // The same URLs in two string types: QString for the field and the settings, std::string for the
  // server.
  std::map<ProviderKind, QString> normalized;
  std::map<ProviderKind, std::string> serverOverrides;
  for (ProviderKind provider : ProxyConfigValidator::configurableProviders()) {
    const auto it = rawUpstreamOverrides.find(provider);
    const QString text = it == rawUpstreamOverrides.end() ? QString() : ProxyConfigValidator::trimmed(it->second);
    // The sheet's rule: an upstream on any address of this machine at the listen port loops back.
    const UpstreamValidation validation = validateUpstreamAgainstListener(text, provider, port);
    if (!validation.ok())
      return failure(*validation.error);
    // Blank text enters neither map, and since the maps replace the old ones whole, clearing a row
    // removes its override.
    if (validation.url) {
      normalized.emplace(provider, QString::fromStdString(*validation.url));
      serverOverrides.emplace(provider, *validation.url);
    }
  }
  // No value means the LAN setting stays as it is.
  const bool lan = allowLAN.value_or(allowLANConnections_);

  // Taken before the setters below overwrite them; the failure branch restores from these copies.
  // Likewise wasRunning, as the flag is cleared before the restart.
  const uint16_t previousPort = configuredProxyPort_;
  const std::map<ProviderKind, QString> previousOverrides = providerUpstreamOverrides_;
  const bool previousLAN = allowLANConnections_;
  const bool wasRunning = isProxyRunning_;

  setConfiguredProxyPort(port);
  setProviderUpstreamOverrides(normalized);
  setAllowLANConnectionsField(lan);
  // Saved before the new server is known to bind; if it does not, the failure branch writes the
  // previous values back.
  persistProxySettings(port, normalized, lan);

  const QString host = lan ? QStringLiteral("0.0.0.0") : proxyHost();
  // With no server to restart, saving is the whole job. The result carries the requested port, and
  // no bind has been tried.
  if (!wasRunning) {
    setActiveProxyPort(port);
    setProxyError(std::nullopt);
    emit toastRequested(QStringLiteral("Saved proxy config (") + host + QLatin1Char(':') + portText(port) +
                        QLatin1Char(')'));
    ProxyApplyResult result;
    result.port = port;
    return readyFuture(std::move(result));
  }

  // Advancing the generation also silences a probe of the old server: it can neither publish its
  // status nor clear the transition flag set next.
  const uint64_t generation = ++proxyGeneration_;
  setIsProxyTransitioning(true);
  setProxyError(std::nullopt);
  // Ownership moves to the worker's lambda, which shuts the old server down. Until the new one is
  // published, proxyServer_ is null and the proxy counts as not running.
  std::shared_ptr<ReverseProxyServer> old = std::move(proxyServer_);
  proxyServer_.reset();
  setIsProxyRunning(false);

  auto promise = std::make_shared<QPromise<ProxyApplyResult>>();
  promise->start();
  QFuture<ProxyApplyResult> future = promise->future();
  // Each path through the completion calls this once, so the caller's future ends on success,
  // failure and supersession alike.
  const auto finish = [promise](ProxyApplyResult result) {
    promise->addResult(std::move(result));
    promise->finish();
  };

  StartRequest request{host.toStdString(), port, lan, serverOverrides, stores_};
  tasks_.launch(
      tasks_.workPool(),
      [old, request, onTrace = makeTraceCallback(), onFailure = makeStoreFailureCallback()] {
        // The old listener is released before the new one binds (often the same port).
        if (old)
          old->stopAndWait();
        return startServer(request, onTrace, onFailure);
      },
      [this, generation, host, port, lan, normalized, previousPort, previousOverrides, previousLAN,
       finish](background::Outcome<std::shared_ptr<ReverseProxyServer>> outcome) {
        // The caller still gets an answer when superseded. The settings are not rolled back here,
        // because they belong to the newer change.
        if (generation != proxyGeneration_) {
          if (outcome.ok())
            (*outcome.value)->stop();
          ProxyApplyResult superseded;
          superseded.errorDescription = QStringLiteral("Superseded by a newer proxy change");
          finish(std::move(superseded));
          return;
        }
        if (!outcome.ok()) {
          // Roll back only what this apply wrote; a later change stays.
          if (configuredProxyPort_ == port && providerUpstreamOverrides_ == normalized && allowLANConnections_ == lan) {
            // Example: a move from 4141 to 8080 that cannot bind puts 4141 back in the fields and
            // the store, while the messages below still name 8080. Only settings are restored; the
            // old server is not started again.
            setConfiguredProxyPort(previousPort);
            setProviderUpstreamOverrides(previousOverrides);
            setAllowLANConnectionsField(previousLAN);
            persistProxySettings(previousPort, previousOverrides, previousLAN);
          }
          setProxyHealthStatus(ProxyHealthStatus::unreachable(QStringLiteral("Port ") + portText(port) +
                                                              QStringLiteral(" unavailable")));
          const QString description = QStringLiteral("Could not bind ") + host + QLatin1Char(':') + portText(port) +
                                      QStringLiteral(": ") + outcome.error;
          setProxyError(description);
          setIsProxyTransitioning(false);
          ProxyApplyResult result;
          result.errorDescription = description;
          finish(std::move(result));
          return;
        }
        ProxyApplyResult result;
        // Read before the next statement moves the server out of the outcome.
        result.port = (*outcome.value)->port();
        // The caller hears of success once the first health check has ended.
        publishStartedServer(std::move(*outcome.value), generation, true, host).then(this, [finish, result] {
          // The probe's verdict does not alter the result: once the server has bound, the apply
          // counts as a success, and health is reported separately.
          finish(result);
        });
      });
  return future;
}

} // namespace quillbrook
