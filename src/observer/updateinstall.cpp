// The watchdog's half of UpdaterSupport: download, verification and the
// hand-over to the system's package tool.
#include "app/updatersupport.h"
#include "observer/updateinstall.h"

#include "app/settingsstore.h"
#include "core/msglog.h"
#include "observer/observervalues.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>

namespace kovra {

namespace {

constexpr int kVerifyTimeoutMs = 60000;

SettingsStore *observerStore()
{
    return SettingsStore::instance(QLatin1String(observer::kStoreName));
}

// The signed file's name without its ".gpg" or ".sig" ending.
QString verifiedName(const QString &signedName)
{
    for (const char *suffix : {".gpg", ".sig"}) {
        if (signedName.endsWith(QLatin1String(suffix), Qt::CaseInsensitive)
            && signedName.size() > int(qstrlen(suffix)))
            return signedName.left(signedName.size() - int(qstrlen(suffix)));
    }
    return signedName;
}

} // namespace

void UpdaterSupport::download(bool showProgress)
{
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkReply *reply = m_network->get(QNetworkRequest(m_downloadUrl));
    m_reply = reply;
    if (showProgress) {
        auto *dialog = new observer::ProgressDialog(QStringLiteral("new version"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QProgressDialog::canceled, reply, &QNetworkReply::abort);
        connect(dialog, &QProgressDialog::canceled, dialog, &QWidget::hide);
        connect(reply, &QNetworkReply::downloadProgress, dialog, &observer::ProgressDialog::networkReplyProgress);
        connect(reply, &QNetworkReply::finished, dialog, &QWidget::hide);
        dialog->show();
    }
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        if (reply->error() != QNetworkReply::NoError) {
            emit networkError(reply->errorString());
        } else {
            m_package = reply->readAll();
            m_fileSize = m_package.size();
            emit distributionReady();
        }
        if (reply == m_reply)
            m_reply = nullptr;
        reply->deleteLater();
    });
}

bool UpdaterSupport::install()
{
    return installPackage(m_package, m_downloadUrl.fileName(QUrl::FullyDecoded));
}

bool UpdaterSupport::installPackage(const QByteArray &package, const QString &fileName)
{
    const QString name = observer::plainPackageName(fileName);
    if (name.isEmpty()) {
        kWarn() << "Refused the installation file name" << fileName;
        return false;
    }
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/kovra-update-XXXXXX"));
    if (!folder.isValid()) {
        kWarn() << "Can not write the installation file on disk";
        return false;
    }
    folder.setAutoRemove(false);
    QDir::setCurrent(folder.path());
    const QString signedPath = folder.filePath(name);
    QFile file(signedPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(package) != package.size() || !file.flush()) {
        kWarn() << "Can not write the installation file on disk";
        return false;
    }
    qDebug() << "Write install file:" << package.size();
    file.close();

    // Only what a good signature covers leaves gpgv, into a folder of its own.
    const QString verifiedFolder = folder.filePath(QStringLiteral("verified"));
    QDir().mkpath(verifiedFolder);
    const QString verified = verifiedFolder + QLatin1Char('/') + verifiedName(name);
    QProcess gpgv;
    gpgv.setProcessChannelMode(QProcess::MergedChannels);
    gpgv.start(QStringLiteral("gpgv"), {QStringLiteral("--keyring"), observer::updateKeyring(),
                                        QStringLiteral("--output"), verified, signedPath});
    const bool finished = gpgv.waitForFinished(kVerifyTimeoutMs);
    const QString report = QString::fromLocal8Bit(gpgv.readAll()).trimmed();
    if (!finished || gpgv.exitStatus() != QProcess::NormalExit || gpgv.exitCode() != 0) {
        if (!finished)
            gpgv.kill();
        QFile::remove(verified);
        kWarn().noquote() << "The update package failed the signature check:" << report << gpgv.errorString();
        return false;
    }
    kMsg().noquote() << "The update package signature is good:" << report;

    const QStringList command = observer::packageToolCommand(QDir::toNativeSeparators(verified));
    qDebug() << "Start install:" << command;
    if (command.isEmpty() || !QProcess::startDetached(command.first(), command.mid(1), folder.path())) {
        kWarn() << "Can not start the package tool" << command;
        return false;
    }
    return true;
}

namespace observer {

ProgressDialog::ProgressDialog(const QString &fileName, QWidget *parent) : QProgressDialog(parent)
{
    setWindowTitle(QStringLiteral("Download Progress"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setLabelText(QStringLiteral("Downloading %1.").arg(fileName));
    setMinimum(0);
    setValue(0);
    setMinimumDuration(0);
}

void ProgressDialog::networkReplyProgress(qint64 bytesRead, qint64 totalBytes)
{
    setMaximum(int(totalBytes));
    setValue(int(bytesRead));
}

QString plainPackageName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return QString();
    return name;
}

QString updateKeyring()
{
    const QString fallback = QCoreApplication::applicationDirPath() + QStringLiteral("/kovra-update-keyring.gpg");
    return observerStore()->value(QStringLiteral("UPDATE_KEYRING"), fallback).toString();
}

QStringList packageToolCommand(const QString &packagePath)
{
    const QStringList fallback{QStringLiteral("pkexec"), QStringLiteral("apt-get"), QStringLiteral("install"),
                               QStringLiteral("--yes"), QStringLiteral("%1")};
    QStringList command = observerStore()->value(QStringLiteral("UPDATE_INSTALLER"), fallback).toStringList();
    bool placed = false;
    for (QString &part : command) {
        if (part == QLatin1String("%1")) {
            part = packagePath;
            placed = true;
        }
    }
    if (!placed && !command.isEmpty())
        command << packagePath;
    return command;
}

} // namespace observer

} // namespace kovra
