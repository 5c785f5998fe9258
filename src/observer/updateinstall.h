#pragma once
#include <QProgressDialog>
#include <QString>
#include <QStringList>

namespace kovra::observer {

// The download's progress window.
class ProgressDialog : public QProgressDialog
{
    Q_OBJECT
public:
    ProgressDialog(const QString &fileName, QWidget *parent = nullptr);
public slots:
    void networkReplyProgress(qint64 bytesRead, qint64 totalBytes);
};

// The file name a package is written under: a plain name, or empty when the
// name is empty, ".", "..", or holds a folder separator.
QString plainPackageName(const QString &name);

// The keyring gpgv checks packages against: the "UPDATE_KEYRING" setting,
// else "kovra-update-keyring.gpg" beside the program.
QString updateKeyring();
// The package tool and its arguments ("UPDATE_INSTALLER" setting); "%1"
// stands for the verified package, which is appended when no "%1" is given.
QStringList packageToolCommand(const QString &packagePath);

// The largest package taken, downloaded or pushed over the network: the
// "UPDATE_MAX_BYTES" setting, 1 GiB when unset.
qint64 packageByteLimit();
// The package folders below the temporary folder.
constexpr const char *kPackageFolderPattern = "/kovra-update-XXXXXX";
// Removes the package folders of this user that a watchdog ended during an
// installation left behind; the number removed.
int removeStalePackageFolders();

} // namespace kovra::observer
