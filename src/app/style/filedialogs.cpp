/*
 * Runs file open and save dialogs and hands back the chosen file as a URL or a local path. The
 * path variants turn their start path into a URL, go through the URL variants and convert the
 * result back, so both kinds end in runDialog. The start location is first reduced to an existing
 * folder. A cancelled dialog gives an empty result.
 */
#include "app/style/filedialogs.h"

#include <QDir>
#include <QFileInfo>

namespace kovra {

QUrl existingDirectoryOf(const QUrl &url)
{
    if (!url.isLocalFile())
        return url;
    // A relative path is resolved against the current directory; an absolute one is used as it
    // stands.
    const QFileInfo info(QDir::current(), url.toLocalFile());
    if (info.isDir())
        return QUrl::fromLocalFile(QDir::cleanPath(info.absoluteFilePath()));
    const QFileInfo parent(info.absolutePath());
    if (parent.isDir())
        return QUrl::fromLocalFile(QDir::cleanPath(parent.absoluteFilePath()));
    return QUrl();
}

QUrl dialogStartDirectory(const QUrl &url)
{
    if (!url.isEmpty()) {
        const QUrl dir = existingDirectoryOf(url);
        if (!dir.isEmpty())
            return dir;
    }
    return QUrl::fromLocalFile(QDir::currentPath());
}

namespace {

QUrl runDialog(QWidget *parent, const QString &caption, const QUrl &start, const QString &filter,
               QString *selectedFilter, QFileDialog::Options options, bool save)
{
    // Only the folder is passed on: a given file name is not preselected.
    QFileDialog dialog(parent, caption, dialogStartDirectory(start).toLocalFile(), filter);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving must accept a name that does not exist yet; opening must not.
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setOptions(options);
    if (selectedFilter && !selectedFilter->isEmpty())
        dialog.selectNameFilter(*selectedFilter);
    // On cancel the caller's selectedFilter keeps its value; it is overwritten only after
    // acceptance.
    if (dialog.exec() != QDialog::Accepted)
        return QUrl();
    if (selectedFilter)
        *selectedFilter = dialog.selectedNameFilter();
    const QList<QUrl> urls = dialog.selectedUrls();
    return urls.isEmpty() ? QUrl() : urls.first();
}

QString localPath(const QUrl &url) { return url.isEmpty() ? QString() : url.toLocalFile(); }

} // namespace

QUrl getOpenFileUrl(QWidget *parent, const QString &caption, const QUrl &start,
                    const QString &filter, QString *selectedFilter, QFileDialog::Options options)
{
    return runDialog(parent, caption, start, filter, selectedFilter, options, false);
}

QUrl getSaveFileUrl(QWidget *parent, const QString &caption, const QUrl &start,
                    const QString &filter, QString *selectedFilter, QFileDialog::Options options)
{
    return runDialog(parent, caption, start, filter, selectedFilter, options, true);
}

QString getOpenFileName(QWidget *parent, const QString &caption, const QString &start,
                        const QString &filter, QString *selectedFilter, QFileDialog::Options options)
{
    // An empty start becomes an empty URL, so the dialog opens in the current directory.
    return localPath(getOpenFileUrl(parent, caption, QUrl::fromLocalFile(start), filter,
                                    selectedFilter, options));
}

QString getSaveFileName(QWidget *parent, const QString &caption, const QString &start,
                        const QString &filter, QString *selectedFilter, QFileDialog::Options options)
{
    return localPath(getSaveFileUrl(parent, caption, QUrl::fromLocalFile(start), filter,
                                    selectedFilter, options));
}

} // namespace kovra
