#pragma once

#include <QUrl>

namespace quillbrook {

// Hands a mailto link to the default mail client; replaceable in tests.
class MailLauncher {
public:
  virtual ~MailLauncher() = default;
  // True only when a mail handler was actually started.
  virtual bool open(const QUrl& mailto) = 0;

  // The desktop's default handler; on Linux and the BSDs it first asks
  // xdg-mime whether any mailto handler is registered at all.
  static MailLauncher& system();
};

} // namespace quillbrook
