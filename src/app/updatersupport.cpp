#include "app/updatersupport.h"

#include "app/settingsstore.h"
#include "core/msglog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>

namespace kovra {

namespace {
const char kUpdateHostKey[] = "UPDATE_HOST";
const char kDefaultUpdateHost[] = "update.talvenir.example";
} // namespace

quint32 parseVersion(const QString &version)
{
    const QStringList parts = version.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() != 4)
        return 0;
    const quint32 a = parts[0].toUInt();
    const quint32 b = parts[1].toUInt();
    const quint32 c = parts[2].toUInt();
    const quint32 d = parts[3].toUInt();
    return (a << 28) | ((b & 15u) << 24) | ((c & 255u) << 16) | (d & 65535u);
}

QString updateInfoAddress()
{
    const QString host =
        SettingsStore::instance()->value(QLatin1String(kUpdateHostKey), QLatin1String(kDefaultUpdateHost)).toString();
    return QStringLiteral("http://%1/s/updateinfo.php").arg(host);
}

QString editorUpdateQuery()
{
    return QStringLiteral("v=%1&p=%2")
        .arg(parseVersion(QLatin1String(kEditorVersion)))
        .arg(QString::fromLatin1(kProductDisplayName).remove(QLatin1Char(' ')));
}

UpdaterSupport::UpdaterSupport(const QString &address, const QString &query, const QString &installedVersion,
                               QObject *parent)
    : QObject(parent)
    , m_updateInfoUrl(address + QLatin1Char('?') + query)
    , m_query(query)
    , m_installedVersion(installedVersion)
{
}

void UpdaterSupport::check()
{
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    m_reply = m_network->get(QNetworkRequest(m_updateInfoUrl));
    connect(m_reply, &QNetworkReply::finished, this, &UpdaterSupport::updateInfoReady);
}

void UpdaterSupport::updateInfoReady()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    qCDebug(lcMsg) << "Retrieved the update information...";
    if (reply->error() != QNetworkReply::NoError) {
        emit networkError(reply->errorString());
    } else {
        // A missing level or key reads as empty, which packs to 0: no update.
        const QJsonObject root = QJsonDocument::fromJson(reply->readAll()).object();
        const QJsonObject entry =
            root.value(m_platform).toObject().value(m_edition).toObject().value(m_arch).toObject();
        m_newVersion = entry.value(QLatin1String("Version")).toString();
        m_status = entry.value(QLatin1String("Status")).toString();
        m_releaseDate = QDate::fromString(entry.value(QLatin1String("Date")).toString(), QStringLiteral("dd/MM/yyyy"));
        m_description = entry.value(QLatin1String("Description")).toString();
        m_fileSize = entry.value(QLatin1String("Filesize")).toInt();
        m_downloadUrl = QUrl(entry.value(QLatin1String("DownloadURL")).toString());
        m_infoUrl = QUrl(entry.value(QLatin1String("InfoURL")).toString());
        if (parseVersion(m_installedVersion) < parseVersion(m_newVersion))
            emit existUpdate();
        else
            emit noUpdate();
    }
    if (reply == m_reply)
        m_reply = nullptr;
    reply->deleteLater();
}

} // namespace kovra
