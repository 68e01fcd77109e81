#pragma once

// Where the application's traces live: the database file and how to open a
// connection to it. The composition root supplies the opener, so it alone
// makes stores; each call opens a fresh connection, usable on any worker thread.

#include <filesystem>
#include <functional>
#include <memory>

namespace quillbrook {

class TraceStore;

struct TraceStoreSource {
  std::filesystem::path databaseURL;
  std::function<std::shared_ptr<TraceStore>(const std::filesystem::path&)> open;

  // Throws the store's error when the database cannot be opened.
  std::shared_ptr<TraceStore> openStore() const { return open(databaseURL); }
};

} // namespace quillbrook
