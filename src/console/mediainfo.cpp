#include "console/mediainfo.h"

#include <QFileInfo>
#include <QMutex>
#include <string>

// The library's own loader: wide strings, the Linux library name.
#define UNICODE
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-variable"
#include <MediaInfoDLL/MediaInfoDLL.h>
#pragma GCC diagnostic pop

namespace mediainfo {

namespace {
QMutex &loaderLock()
{
    static QMutex lock;
    return lock;
}
} // namespace

bool isAvailable()
{
    QMutexLocker lock(&loaderLock());
    // A missing file or entry point leaves the module unloaded; a
    // successful load stays for the rest of the run.
    if (!MediaInfoDLL_IsLoaded())
        MediaInfoDLL_Load();
    return MediaInfoDLL_IsLoaded();
}

QString htmlReport(const QString &path)
{
    if (!isAvailable())
        return QString();
    void *handle = MediaInfo_New();
    if (!handle)
        return QString();
    QString report;
    const std::wstring file = QFileInfo(path).absoluteFilePath().toStdWString();
    if (MediaInfo_Open(handle, file.c_str())) {
        MediaInfo_Option(handle, L"Inform", L"HTML");
        if (const wchar_t *text = MediaInfo_Inform(handle, 0))
            report = QString::fromWCharArray(text);
    }
    MediaInfo_Delete(handle);
    return report;
}

} // namespace mediainfo
