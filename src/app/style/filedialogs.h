#pragma once
#include <QFileDialog>
#include <QString>
#include <QUrl>

namespace kovra {

// Window-modal QFileDialog objects (not the static helpers), so the
// application style can turn native dialogs off when the user asks.
QUrl getOpenFileUrl(QWidget *parent, const QString &caption, const QUrl &start,
                    const QString &filter, QString *selectedFilter = nullptr,
                    QFileDialog::Options options = QFileDialog::Options());
QUrl getSaveFileUrl(QWidget *parent, const QString &caption, const QUrl &start,
                    const QString &filter, QString *selectedFilter = nullptr,
                    QFileDialog::Options options = QFileDialog::Options());
QString getOpenFileName(QWidget *parent, const QString &caption, const QString &start,
                        const QString &filter, QString *selectedFilter = nullptr,
                        QFileDialog::Options options = QFileDialog::Options());
QString getSaveFileName(QWidget *parent, const QString &caption, const QString &start,
                        const QString &filter, QString *selectedFilter = nullptr,
                        QFileDialog::Options options = QFileDialog::Options());

// The folder of a local URL that exists (the URL itself or its parent), an
// empty URL when neither does; non-local URLs come back unchanged.
QUrl existingDirectoryOf(const QUrl &url);
// existingDirectoryOf, falling back to the process's current directory.
QUrl dialogStartDirectory(const QUrl &url);

} // namespace kovra
