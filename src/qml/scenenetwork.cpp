/*
 * Limits what a scene can load and open. Requests pass only for http, https and data; any other
 * gets a reply that fails through the usual signals, so callers need no special case. Resolved
 * addresses also go through the link guard, and refusals of both kinds are logged at a limited
 * rate.
 */
#include "qml/scenenetwork.h"

#include "app/weblink.h"
#include "core/lograte.h"
#include "core/msglog.h"

#include <QNetworkReply>
#include <QTimer>

namespace {

const QString kSceneSource = QStringLiteral("a QML scene");

// A reply that is over before it starts: access denied, no data.
class RefusedReply : public QNetworkReply
{
public:
    RefusedReply(QNetworkAccessManager::Operation op, const QNetworkRequest &request, QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(op);
        open(QIODevice::ReadOnly);
        setError(ContentAccessDenied, QStringLiteral("Scenes have no access to %1").arg(request.url().scheme()));
        setFinished(true);
        // The signals wait for the event loop, so the caller can connect first; with this as
        // context, a reply deleted before then sends none.
        QTimer::singleShot(0, this, [this] {
            emit errorOccurred(ContentAccessDenied);
            emit finished();
        });
    }
    void abort() override {}
    qint64 bytesAvailable() const override { return 0; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

} // namespace

// QUrl keeps schemes in lower case, so a plain comparison is enough; an address without a scheme
// is refused.
bool SceneNetworkAccess::isAllowed(const QUrl &url)
{
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("data");
}

QNetworkReply *SceneNetworkAccess::createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    if (isAllowed(request.url()))
        return QNetworkAccessManager::createRequest(op, request, outgoingData);
    static kovra::LogRate rate;
    kovra::warnRated(rate, kSceneSource, [&] {
        // Both arguments are filled in one pass, so a "%1" inside the address stays as text. User
        // names and passwords are left out of the log.
        return QStringLiteral("Refused the request of %1 for %2 : scenes reach only http, https and data addresses")
            .arg(kSceneSource, request.url().toString(QUrl::RemoveUserInfo).left(200));
    });
    return new RefusedReply(op, request, this);
}

QNetworkAccessManager *SceneNetworkFactory::create(QObject *parent)
{
    return new SceneNetworkAccess(parent);
}

// Only UrlString addresses meet the guard; those of QML files, scripts and qmldir files pass
// unchanged.
QUrl SceneUrlWatch::intercept(const QUrl &url, DataType type)
{
    if (type != UrlString || kovra::guardUrlScheme(url.scheme(), kSceneSource))
        return url;
    // Past the bound of guarded schemes a new one resolves to nothing.
    static kovra::LogRate rate;
    if (rate.allow(kSceneSource))
        kWarn().noquote() << "Refused the address" << url.toString(QUrl::RemoveUserInfo).left(200) << "of"
                          << kSceneSource << ": too many kinds of address";
    return QUrl();
}
