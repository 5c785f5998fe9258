#pragma once
#include <QNetworkAccessManager>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlNetworkAccessManagerFactory>

// What a scene reaches outside itself. Its network requests (XMLHttpRequest,
// remote images and components) go to the network only: no local file, no
// resource of the program. Its Qt.openUrlExternally opens only web links.

// Refuses every request whose scheme is not http, https or data.
class SceneNetworkAccess : public QNetworkAccessManager
{
    Q_OBJECT
public:
    using QNetworkAccessManager::QNetworkAccessManager;
    static bool isAllowed(const QUrl &url);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;
};

// The engine asks it for the access of each of its threads.
class SceneNetworkFactory : public QQmlNetworkAccessManagerFactory
{
public:
    QNetworkAccessManager *create(QObject *parent) override;
};

// Every URL a scene resolves passes here first, Qt.openUrlExternally's
// included: a scheme other than http and https is handed to the program's
// link guard, so that no open of it reaches the system's opener. The URL
// itself is left as it is, for images, media and the like, unless the guard
// is full.
class SceneUrlWatch : public QQmlAbstractUrlInterceptor
{
public:
    QUrl intercept(const QUrl &url, DataType type) override;
};
