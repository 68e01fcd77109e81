/*
 * Replaces the user info of a URL with bullets and keeps the rest as given; text without "://" or
 * user info comes back unchanged.
 */
#include "UpstreamURLMasking.h"

namespace quillbrook::UpstreamURLMasking {

QString masked(const QString& urlText) {
  // Credentials sit between "scheme://" and the first "@" before the path.
  const qsizetype schemeEnd = urlText.indexOf(QLatin1String("://"));
  if (schemeEnd < 0)
    return urlText;
  const qsizetype authorityStart = schemeEnd + 3;
  qsizetype authorityEnd = urlText.size();
  for (const QChar stop : {u'/', u'?', u'#'}) {
    const qsizetype at = urlText.indexOf(stop, authorityStart);
    if (at >= 0 && at < authorityEnd)
      authorityEnd = at;
  }
  // Searching backwards from the authority's end finds its last "@", so an "@" inside a password
  // is masked too.
  const qsizetype at = urlText.lastIndexOf(u'@', authorityEnd - 1);
  if (at < authorityStart)
    return urlText;
  const QString userInfo = urlText.mid(authorityStart, at - authorityStart);
  const QString mark = QStringLiteral("\u2022\u2022\u2022");
  const qsizetype colon = userInfo.indexOf(u':');
  const QString replacement = colon < 0 ? mark : mark + u':' + mark;
  return urlText.left(authorityStart) + replacement + urlText.mid(at);
}

} // namespace quillbrook::UpstreamURLMasking
