#pragma once
// The HTTPS server the feedback upload is tested against: python's
// http.server in ssl on 127.0.0.1 with a certificate made here, trusted in
// this process only.
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QUrl>

#include "support/scriptserver.h"

namespace kovra::test {

class ReportServer
{
public:
    // `mode`: the HTTP status to answer with, "stall" or "reset".
    bool start(const QString &mode = QStringLiteral("200"))
    {
        if (!m_dir.isValid() || !QDir(m_dir.path()).mkpath(QStringLiteral("requests")))
            return false;
        const QString cert = m_dir.filePath(QStringLiteral("cert.pem"));
        const QString key = m_dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.setStandardOutputFile(QProcess::nullDevice());
        openssl.setStandardErrorFile(QProcess::nullDevice());
        openssl.start(
            QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
             QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert,
             QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
             QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-batch")});
        if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
            return false;
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(cert);
        if (certificates.isEmpty())
            return false;
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setCaCertificates(config.caCertificates() + certificates);
        QSslConfiguration::setDefaultConfiguration(config);

        return m_server.start({QStringLiteral(KOVRA_REPORT_SERVER), cert, key,
                               m_dir.filePath(QStringLiteral("requests")), mode});
    }
    QUrl url(const QString &scheme = QStringLiteral("https")) const
    {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2/s/sendreport.php").arg(scheme).arg(m_server.port()));
    }
    // One summary per request received, in arrival order.
    QList<QJsonObject> requests() const
    {
        QList<QJsonObject> list;
        const QDir dir(m_dir.filePath(QStringLiteral("requests")));
        for (const QString &name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
            QFile f(dir.filePath(name));
            if (f.open(QIODevice::ReadOnly))
                list.append(QJsonDocument::fromJson(f.readAll()).object());
        }
        return list;
    }
    // The fields of a request by name.
    static QJsonObject field(const QJsonObject &request, const QString &name)
    {
        for (const QJsonValue &v : request.value(QStringLiteral("fields")).toArray())
            if (v.toObject().value(QStringLiteral("name")).toString() == name)
                return v.toObject();
        return QJsonObject();
    }

private:
    QTemporaryDir m_dir;
    ScriptServer m_server;
};

} // namespace kovra::test
