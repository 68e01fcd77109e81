#pragma once

// One request to the running proxy's health endpoint on loopback.

#include "state/UIModelTypes.h"

#include <chrono>
#include <cstdint>
#include <functional>

class QObject;

namespace quillbrook {

// Calls `done` on the main thread with the outcome; `context` owns the request.
void probeProxyHealth(QObject* context, const QString& host, uint16_t port, std::chrono::milliseconds timeout,
                      std::function<void(ProxyHealthStatus)> done);

} // namespace quillbrook
