#pragma once
#include <QString>
#include <QUrl>

namespace kovra {

// Links that come from outside (an update server's reply, a media file's
// tags, a scene) open only in the browser: http and https, nothing local
// and nothing another program handles.
bool isWebLink(const QUrl &url);
// Opens `url` in the system's browser when it is a web link; otherwise a
// log line naming `source` (at most one a second per source) and nothing opens.
bool openWebLink(const QUrl &url, const QString &source);
// The refusal's log line, rate-limited per source and scheme.
void logRefusedLink(const QUrl &url, const QString &source);

// From now on every open of a `scheme` URL through the desktop services is
// refused with a log line naming `source`, unless the program opens it
// itself with openOwnUrl. http and https are never guarded. False when the
// table of guarded schemes is full and `scheme` is not in it: the caller
// must then keep such URLs from reaching the desktop services.
bool guardUrlScheme(const QString &scheme, const QString &source);
// The program's own opens (its manual, its folders), past the guard.
bool openOwnUrl(const QUrl &url);

} // namespace kovra
