#pragma once
#include <QDate>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QTemporaryDir;

class QNetworkAccessManager;
class QNetworkReply;

namespace kovra {

// Four dot-separated numbers packed into 32 bits (4, 4, 8 and 16 bits, most
// significant first); any other number of parts gives 0.
quint32 parseVersion(const QString &version);

// The update-information address of the editor's checkers: "http://" + the
// "UPDATE_HOST" setting of the editor's store + "/s/updateinfo.php".
QString updateInfoAddress();
// The editor's query: v = packed current version, p = product name without blanks.
QString editorUpdateQuery();

constexpr const char *kEditorVersion = "2.3.1.2849";
constexpr const char *kProductDisplayName = "KOVRA 2 Dravo (64 bits)";

// A package written into a temporary folder of its own and checked with
// gpgv. The folder is removed with the last copy of this value.
struct PreparedPackage
{
    std::shared_ptr<QTemporaryDir> folder;
    QString verified; // what gpgv let out; empty when the package was refused
    bool isReady() const { return !verified.isEmpty(); }
};

// Asks the update server whether a newer release exists. Exactly one of
// existUpdate, noUpdate and networkError follows each check; a reply larger
// than kMaxInfoBytes, later than the check's time bound, not JSON or with a
// version that is not four numbers is a networkError. The download
// and the install are the watchdog's (kovra_observer defines them); the
// editor only checks.
class UpdaterSupport : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxInfoBytes = 64 * 1024;
    static constexpr int kCheckTimeoutMs = 20000;

    UpdaterSupport(const QString &address, const QString &query, const QString &installedVersion,
                   QObject *parent = nullptr);

    QUrl updateInfoUrl() const { return m_updateInfoUrl; }
    QString newVersion() const { return m_newVersion; }
    QString status() const { return m_status; }
    QUrl infoUrl() const { return m_infoUrl; }
    QUrl downloadUrl() const { return m_downloadUrl; }
    QString description() const { return m_description; }
    QDate releaseDate() const { return m_releaseDate; }
    int fileSize() const { return m_fileSize; }
    QByteArray package() const { return m_package; }
    void setEdition(const QString &edition) { m_edition = edition; }
    void setCheckTimeout(int ms) { m_checkTimeoutMs = ms; }

    // Fetches downloadUrl; distributionReady or networkError follows. A
    // download larger than the watchdog's bound is cut off as an error.
    void download(bool showProgress);
    // preparePackage with the downloaded bytes under the URL's file name.
    PreparedPackage prepareDownload() const;
    // Writes the signed package into a new temporary folder and verifies it;
    // a refused package leaves no folder behind.
    static PreparedPackage preparePackage(const QByteArray &package, const QString &fileName);
    // Hands a verified package to the system's package tool, in its folder;
    // `ended` runs once the tool has ended and the folder is gone. False
    // (and the folder gone) when the tool did not start.
    static bool startPackageTool(const PreparedPackage &package, QObject *context, std::function<void()> ended);

public slots:
    void check();

signals:
    void existUpdate();
    void noUpdate();
    void distributionReady();
    void networkError(const QString &message);

private slots:
    void updateInfoReady();

private:
    // Aborts the reply; updateInfoReady then reports `why`.
    void refuseReply(QNetworkReply *reply, const QString &why);
    // Fills the fields from the reply; the reason when it is malformed.
    QString readInfo(const QByteArray &body);

    QUrl m_updateInfoUrl;
    QString m_query;
    QString m_installedVersion;
    QString m_platform = QStringLiteral("Linux");
    QString m_edition = QStringLiteral("Dravo");
    QString m_arch = QStringLiteral("x64");
    QString m_newVersion;
    QString m_status;
    QUrl m_downloadUrl;
    QString m_description;
    QUrl m_infoUrl;
    QDate m_releaseDate;
    QByteArray m_package;
    int m_fileSize = 0;
    QNetworkAccessManager *m_network = nullptr;
    QNetworkReply *m_reply = nullptr;
    int m_checkTimeoutMs = kCheckTimeoutMs;
};

} // namespace kovra
