/*
 * Asks an update server over HTTP for a JSON description of the newest release and reports by
 * signal whether it is newer than the installed one. check sends the request and ties the size
 * bound and the time limit to the reply; both go through refuseReply, which stores the reason on
 * the reply and aborts it. However the reply ends, updateInfoReady picks it up, lets readInfo fill
 * the fields and compares the two versions as packed by parseVersion. The getters describe the
 * reply once existUpdate or noUpdate has been emitted.
 */
#include "app/updatersupport.h"

#include "app/settingsstore.h"
#include "core/msglog.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>

namespace kovra {

namespace {
const char kUpdateHostKey[] = "UPDATE_HOST";
const char kDefaultUpdateHost[] = "update.talvenir.example";
const char kRefusalProperty[] = "kovraRefusal";
} // namespace

quint32 parseVersion(const QString &version)
{
    const QStringList parts = version.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    // "2.3.1" has three parts and gives 0. An empty part still counts, so "2..1.5" has four and
    // its second reads as 0.
    if (parts.size() != 4)
        return 0;
    const quint32 a = parts[0].toUInt();
    const quint32 b = parts[1].toUInt();
    const quint32 c = parts[2].toUInt();
    const quint32 d = parts[3].toUInt();
    // "2.3.1.2849" becomes 0x23010B21. The masks keep a large part from spilling into its
    // neighbour; the first part needs none, since the shift drops its upper bits.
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
    QNetworkReply *reply = m_network->get(QNetworkRequest(m_updateInfoUrl));
    m_reply = reply;
    // One byte over the bound is enough to know the reply is too large.
    reply->setReadBufferSize(kMaxInfoBytes + 1);
    const auto tooLarge = [this, reply] {
        bool known = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if ((known && announced > kMaxInfoBytes) || reply->bytesAvailable() > kMaxInfoBytes)
            refuseReply(reply, QStringLiteral("the update information is larger than %1 bytes").arg(kMaxInfoBytes));
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, tooLarge);
    connect(reply, &QNetworkReply::readyRead, this, tooLarge);
    // The reply is the timer's context, so the callback cannot run once the reply has been
    // deleted.
    QTimer::singleShot(m_checkTimeoutMs, reply, [this, reply] {
        refuseReply(reply, QStringLiteral("no update information within %1 s").arg(m_checkTimeoutMs / 1000.0));
    });
    connect(reply, &QNetworkReply::finished, this, &UpdaterSupport::updateInfoReady);
}

void UpdaterSupport::refuseReply(QNetworkReply *reply, const QString &why)
{
    // The size checks and the timer can each fire for one reply: the first reason stays, and a
    // finished reply is left to updateInfoReady.
    if (reply->isFinished() || !reply->property(kRefusalProperty).isNull())
        return;
    // Set before abort, because abort emits finished and so runs updateInfoReady, which reads this
    // property.
    reply->setProperty(kRefusalProperty, why);
    reply->abort();
}

QString UpdaterSupport::readInfo(const QByteArray &body)
{
    // refuseReply leaves a finished reply alone, so the body is measured once more before parsing.
    if (body.size() > kMaxInfoBytes)
        return QStringLiteral("the update information is larger than %1 bytes").arg(kMaxInfoBytes);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return QStringLiteral("the update information is not a JSON object: %1").arg(error.errorString());
    // A missing level or key reads as empty, which packs to 0: no update.
    const QJsonObject entry =
        document.object().value(m_platform).toObject().value(m_edition).toObject().value(m_arch).toObject();
    const QString version = entry.value(QLatin1String("Version")).toString();
    // parseVersion reads text that is not a number as 0, so "3.x.0.1" would
    // still count as newer: only four plain numbers are a version.
    static const QRegularExpression kVersion(QStringLiteral("^[0-9]{1,10}(\\.[0-9]{1,10}){3}$"));
    if (!version.isEmpty() && !kVersion.match(version).hasMatch())
        return QStringLiteral("the update information has a malformed version: \"%1\"").arg(version.left(32));
    // Nothing is stored before this point, so a malformed reply leaves the fields of the last good
    // one in place.
    m_newVersion = version;
    m_status = entry.value(QLatin1String("Status")).toString();
    m_releaseDate = QDate::fromString(entry.value(QLatin1String("Date")).toString(), QStringLiteral("dd/MM/yyyy"));
    m_description = entry.value(QLatin1String("Description")).toString();
    m_fileSize = entry.value(QLatin1String("Filesize")).toInt();
    m_downloadUrl = QUrl(entry.value(QLatin1String("DownloadURL")).toString());
    m_infoUrl = QUrl(entry.value(QLatin1String("InfoURL")).toString());
    return QString();
}

void UpdaterSupport::updateInfoReady()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    qCDebug(lcMsg) << "Retrieved the update information...";
    const QString refusal = reply->property(kRefusalProperty).toString();
    // Tested before error(), since an aborted reply also carries an error whose text would hide
    // the stored reason.
    if (!refusal.isEmpty()) {
        emit networkError(refusal);
    } else if (reply->error() != QNetworkReply::NoError) {
        emit networkError(reply->errorString());
    } else if (const QString malformed = readInfo(reply->readAll()); !malformed.isEmpty()) {
        emit networkError(malformed);
    } else if (parseVersion(m_installedVersion) < parseVersion(m_newVersion)) {
        emit existUpdate();
    } else {
        emit noUpdate();
    }
    // A second check may have put a newer reply in m_reply; that one is kept.
    if (reply == m_reply)
        m_reply = nullptr;
    reply->deleteLater();
}

} // namespace kovra
