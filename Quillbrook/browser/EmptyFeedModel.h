#pragma once

#include <QString>

#include <cstdint>

namespace quillbrook {

// Which of list, "no match" and "no traces" the waterfall shows.
struct EmptyFeedModel {
  enum class Kind { list, noMatch, noTraces };
  Kind kind = Kind::list;
  QString title;
  QString message;    // no traces only
  QString startTitle; // "Start Proxy (⌘R)"
  bool startEnabled = true;
  bool demoEnabled = true;

  static EmptyFeedModel make(int64_t visibleCount, int64_t allCount, uint16_t configuredPort, bool isProxyRunning,
                             bool isProxyTransitioning, bool isWorking);
};

} // namespace quillbrook
