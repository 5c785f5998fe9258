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
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <limits>
#include <unistd.h>
#include <memory>

namespace kovra {

namespace {

// Bounds two waits: for gpgv to finish and for the package tool to start.
constexpr int kVerifyTimeoutMs = 60000;

SettingsStore *observerStore()
{
    return SettingsStore::instance(QLatin1String(observer::kStoreName));
}

// The signed file's name without its ".gpg" or ".sig" ending.
QString verifiedName(const QString &signedName)
{
    // Removes one ending at most: "kovra.deb.GPG" gives "kovra.deb". A file named just ".gpg"
    // keeps its name, since nothing would be left of it.
    for (const char *suffix : {".gpg", ".sig"}) {
        if (signedName.endsWith(QLatin1String(suffix), Qt::CaseInsensitive)
            && signedName.size() > int(qstrlen(suffix)))
            return signedName.left(signedName.size() - int(qstrlen(suffix)));
    }
    return signedName;
}

} // namespace

// Returns at once; the outcome arrives as distributionReady or networkError. The package stays in
// memory in `m_package` until prepareDownload writes it out.
void UpdaterSupport::download(bool showProgress)
{
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkReply *reply = m_network->get(QNetworkRequest(m_downloadUrl));
    m_reply = reply;
    const qint64 limit = observer::packageByteLimit();
    // Cut off as soon as the announced or the received size passes the bound.
    auto oversize = std::make_shared<bool>(false);
    // The flag is shared with the finished handler below and keeps the abort from being repeated
    // by further progress signals. An unknown total is reported as -1 and passes, so the received
    // count must be tested as well.
    connect(reply, &QNetworkReply::downloadProgress, this, [reply, limit, oversize](qint64 received, qint64 total) {
        if (*oversize || (received <= limit && total <= limit))
            return;
        *oversize = true;
        kWarn().noquote() << "Refused the download of" << reply->url().toString(QUrl::RemoveUserInfo)
                          << ": larger than" << limit << "bytes";
        reply->abort();
    });
    if (showProgress) {
        auto *dialog = new observer::ProgressDialog(QStringLiteral("new version"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // Aborting makes the reply finish with an error, so a cancelled download also ends in
        // networkError.
        connect(dialog, &QProgressDialog::canceled, reply, &QNetworkReply::abort);
        connect(dialog, &QProgressDialog::canceled, dialog, &QWidget::hide);
        connect(reply, &QNetworkReply::downloadProgress, dialog, &observer::ProgressDialog::networkReplyProgress);
        connect(reply, &QNetworkReply::finished, dialog, &QWidget::hide);
        dialog->show();
    }
    connect(reply, &QNetworkReply::finished, this, [this, reply, oversize, limit] {
        // Tested before the reply's error, because the abort sets one too and its text would hide
        // the real reason.
        if (*oversize) {
            emit networkError(QStringLiteral("The package is larger than %1 bytes").arg(limit));
        } else if (reply->error() != QNetworkReply::NoError) {
            emit networkError(reply->errorString());
        } else {
            m_package = reply->readAll();
            m_fileSize = int(qMin<qint64>(m_package.size(), std::numeric_limits<int>::max()));
            emit distributionReady();
        }
        // A later download may have put its own reply here, which must not be cleared by the end
        // of this one.
        if (reply == m_reply)
            m_reply = nullptr;
        reply->deleteLater();
    });
}

PreparedPackage UpdaterSupport::prepareDownload() const
{
    // Percent escapes are decoded before the name is checked, so "%20" is already a space there.
    return preparePackage(m_package, m_downloadUrl.fileName(QUrl::FullyDecoded));
}

// Name and size are checked before anything is written; then the signed file goes to a temporary
// folder and gpgv extracts the content from it. Each failure returns an empty package. The caller
// is blocked while gpgv runs, for a minute at most plus 5 s for ending it.
PreparedPackage UpdaterSupport::preparePackage(const QByteArray &package, const QString &fileName)
{
    const QString name = observer::plainPackageName(fileName);
    if (name.isEmpty()) {
        kWarn() << "Refused the installation file name" << fileName;
        return {};
    }
    // Repeated here because the bytes may come from a caller other than download, which has its
    // own check.
    if (package.size() > observer::packageByteLimit()) {
        kWarn() << "Refused the package" << name << "of" << package.size() << "bytes: larger than"
                << observer::packageByteLimit();
        return {};
    }
    // Removed on every way out, the tool's end included.
    PreparedPackage prepared;
    prepared.folder = std::make_shared<QTemporaryDir>(QDir::tempPath() + QLatin1String(observer::kPackageFolderPattern));
    if (!prepared.folder->isValid()) {
        kWarn() << "Can not write the installation file on disk";
        return {};
    }
    const QString signedPath = prepared.folder->filePath(name);
    QFile file(signedPath);
    // A short write counts as a failure, and the flush brings out errors that buffering would
    // hide, such as a full disk.
    if (!file.open(QIODevice::WriteOnly) || file.write(package) != package.size() || !file.flush()) {
        kWarn() << "Can not write the installation file on disk";
        return {};
    }
    qDebug() << "Write install file:" << package.size();
    file.close();

    // Only what a good signature covers leaves gpgv, into a folder of its own.
    const QString verifiedFolder = prepared.folder->filePath(QStringLiteral("verified"));
    QDir().mkpath(verifiedFolder);
    // verifiedName may return the name unchanged; without the separate folder the output path
    // would then equal the input path.
    const QString verified = verifiedFolder + QLatin1Char('/') + verifiedName(name);
    QProcess gpgv;
    // gpgv reports on its error channel, so both channels are merged for the log.
    gpgv.setProcessChannelMode(QProcess::MergedChannels);
    gpgv.start(QStringLiteral("gpgv"), {QStringLiteral("--keyring"), observer::updateKeyring(),
                                        QStringLiteral("--output"), verified, signedPath});
    const bool finished = gpgv.waitForFinished(kVerifyTimeoutMs);
    const QString report = QString::fromLocal8Bit(gpgv.readAll()).trimmed().left(2000);
    // A missing gpgv never starts and shows up as not finished. The exit status is tested before
    // the code, because the code means nothing after a crash.
    if (!finished || gpgv.exitStatus() != QProcess::NormalExit || gpgv.exitCode() != 0) {
        if (!finished) {
            gpgv.kill();
            gpgv.waitForFinished(5000);
        }
        kWarn().noquote() << "The update package failed the signature check:" << report << gpgv.errorString();
        return {};
    }
    kMsg().noquote() << "The update package signature is good:" << report;
    // The path is set only here, so a package that carries one has passed the signature check.
    prepared.verified = verified;
    return prepared;
}

// True means that the tool was started, not that it succeeded: `ended` is also called after a
// crash or a non-zero exit code.
bool UpdaterSupport::startPackageTool(const PreparedPackage &package, QObject *context, std::function<void()> ended)
{
    if (!package.isReady())
        return false;
    const QStringList command = observer::packageToolCommand(QDir::toNativeSeparators(package.verified));
    qDebug() << "Start install:" << command;
    if (command.isEmpty())
        return false;
    // The tool runs in the package's folder; the watchdog holds the folder
    // until the tool has ended, then removes it.
    auto *tool = new QProcess(context);
    tool->setWorkingDirectory(package.folder->path());
    tool->setProcessChannelMode(QProcess::ForwardedChannels);
    // The copy shares the folder with the caller's package, so the caller may drop its own while
    // the tool runs. The folder is removed when the last copy lets go of it.
    auto held = std::make_shared<PreparedPackage>(package);
    QObject::connect(tool, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), context,
                     [tool, held, ended](int code, QProcess::ExitStatus status) {
                         kMsg().noquote() << "The package tool"
                                          << (status == QProcess::NormalExit ? QStringLiteral("ended with %1").arg(code)
                                                                             : QStringLiteral("crashed"));
                         held->folder.reset();
                         // The process object is still emitting its signal here and must not be
                         // deleted directly.
                         tool->deleteLater();
                         if (ended)
                             ended();
                     });
    tool->start(command.first(), command.mid(1));
    if (!tool->waitForStarted(kVerifyTimeoutMs)) {
        kWarn() << "Can not start the package tool" << command << tool->errorString();
        // Deleting the process also drops its connection and, with it, the share of the folder
        // held there.
        delete tool;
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
    // Zero removes the dialog's usual delay before it appears.
    setMinimumDuration(0);
}

void ProgressDialog::networkReplyProgress(qint64 bytesRead, qint64 totalBytes)
{
    // Bytes serve directly as the dialog's units; a size within packageByteLimit fits an int.
    setMaximum(int(totalBytes));
    setValue(int(bytesRead));
}

// The name becomes part of a path, so it must be a single component. Others are refused, not
// repaired: "../a.deb" gives an empty string, not "a.deb".
QString plainPackageName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return QString();
    return name;
}

// This keyring decides whose signatures preparePackage accepts. The setting wins over the file
// beside the program.
QString updateKeyring()
{
    const QString fallback = QCoreApplication::applicationDirPath() + QStringLiteral("/kovra-update-keyring.gpg");
    return observerStore()->value(QStringLiteral("UPDATE_KEYRING"), fallback).toString();
}

qint64 packageByteLimit()
{
    constexpr qint64 kDefaultLimit = qint64(1) << 30;
    // A QByteArray holds at most 2 GiB less its header.
    constexpr qint64 kLargest = std::numeric_limits<int>::max() - 64;
    // Zero, a negative number or text that is no number gives the default of 1073741824 bytes. A
    // setting of 3000000000 is cut to 2147483583.
    const qint64 limit = observerStore()->value(QStringLiteral("UPDATE_MAX_BYTES"), kDefaultLimit).toLongLong();
    return limit > 0 ? qMin(limit, kLargest) : kDefaultLimit;
}

// Nothing here tells whether a folder is still in use, so this must not run while a prepared
// package or a running tool needs one.
int removeStalePackageFolders()
{
    const QString prefix = QString::fromLatin1(kPackageFolderPattern).mid(1).remove(QStringLiteral("XXXXXX"));
    const QDir temp(QDir::tempPath());
    int removed = 0;
    for (const QFileInfo &entry : temp.entryInfoList({prefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        // The temporary folder is shared between users: links and the folders of others are left
        // alone.
        if (entry.isSymLink() || entry.ownerId() != ::getuid())
            continue;
        // Only complete removals are counted; a folder that resists is skipped without a message.
        if (QDir(entry.absoluteFilePath()).removeRecursively()) {
            kMsg().noquote() << "Removed the package folder left behind:" << entry.absoluteFilePath();
            ++removed;
        }
    }
    return removed;
}

QStringList packageToolCommand(const QString &packagePath)
{
    const QStringList fallback{QStringLiteral("pkexec"), QStringLiteral("apt-get"), QStringLiteral("install"),
                               QStringLiteral("--yes"), QStringLiteral("%1")};
    QStringList command = observerStore()->value(QStringLiteral("UPDATE_INSTALLER"), fallback).toStringList();
    bool placed = false;
    for (QString &part : command) {
        // Only a part that is exactly "%1" is replaced. With "--file=%1" nothing matches, and the
        // path is added as the last argument.
        if (part == QLatin1String("%1")) {
            part = packagePath;
            placed = true;
        }
    }
    // An empty command stays empty, so that startPackageTool refuses it instead of running the
    // package path as a program.
    if (!placed && !command.isEmpty())
        command << packagePath;
    return command;
}

} // namespace observer

} // namespace kovra
