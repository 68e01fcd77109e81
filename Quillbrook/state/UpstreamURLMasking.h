#pragma once

#include <QString>

namespace quillbrook::UpstreamURLMasking {

// The URL text with a user name and password, when it carries them, shown as
// "•••"; any other text comes back unchanged.
QString masked(const QString& urlText);

} // namespace quillbrook::UpstreamURLMasking
