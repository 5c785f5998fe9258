#include "app/weblink.h"

#include "core/lograte.h"
#include "core/msglog.h"

#include <QDesktopServices>
#include <QHash>
#include <QMutex>

namespace kovra {

namespace {

thread_local bool t_ownOpen = false;
// Real programs use a handful; invented ones must not grow the table.
constexpr int kMaxGuardedSchemes = 64;

// The receiver of the guarded schemes. The desktop services call it in
// place of the system's opener; from inside it, an open goes to the system.
class UrlGuard : public QObject
{
    Q_OBJECT
public:
    static UrlGuard &instance()
    {
        static UrlGuard *guard = new UrlGuard; // outlives every open, never deleted
        return *guard;
    }

    bool guard(const QString &scheme, const QString &source)
    {
        {
            QMutexLocker lock(&m_lock);
            if (m_sources.contains(scheme))
                return true;
            if (m_sources.size() >= kMaxGuardedSchemes)
                return false;
            m_sources.insert(scheme, source);
        }
        // Outside the lock: the desktop services call `open` under their own.
        QDesktopServices::setUrlHandler(scheme, this, "open");
        return true;
    }

public slots:
    void open(const QUrl &url)
    {
        if (t_ownOpen) {
            QDesktopServices::openUrl(url);
            return;
        }
        QString source;
        {
            QMutexLocker lock(&m_lock);
            source = m_sources.value(url.scheme());
        }
        logRefusedLink(url, source);
    }

private:
    QMutex m_lock;
    QHash<QString, QString> m_sources;
};

} // namespace

bool isWebLink(const QUrl &url)
{
    const QString scheme = url.scheme();
    return url.isValid() && !url.host().isEmpty()
           && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

void logRefusedLink(const QUrl &url, const QString &source)
{
    static LogRate rate;
    warnRated(rate, source + QLatin1Char(' ') + url.scheme(), [&] {
        return QStringLiteral("Refused to open %1 from %2 : only http and https links open")
            .arg(url.toString(QUrl::RemoveUserInfo).left(200), source);
    });
}

bool openWebLink(const QUrl &url, const QString &source)
{
    if (!isWebLink(url)) {
        logRefusedLink(url, source);
        return false;
    }
    return QDesktopServices::openUrl(url);
}

bool guardUrlScheme(const QString &scheme, const QString &source)
{
    const QString s = scheme.toLower();
    if (s.isEmpty() || s == QLatin1String("http") || s == QLatin1String("https"))
        return true;
    return UrlGuard::instance().guard(s, source);
}

bool openOwnUrl(const QUrl &url)
{
    const bool was = t_ownOpen;
    t_ownOpen = true;
    const bool opened = QDesktopServices::openUrl(url);
    t_ownOpen = was;
    return opened;
}

} // namespace kovra

#include "weblink.moc"
