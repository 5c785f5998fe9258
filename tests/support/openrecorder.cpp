/*
 * Registers itself as the URL handler for each given scheme, so matching
 * QDesktopServices::openUrl() calls land in open() and are listed, until destruction unregisters
 * it.
 */
#include "support/openrecorder.h"

#include <QDesktopServices>

namespace kovra::test {

OpenRecorder::OpenRecorder(const QStringList &schemes) : m_schemes(schemes)
{
    for (const QString &scheme : m_schemes)
        QDesktopServices::setUrlHandler(scheme, this, "open");
}

OpenRecorder::~OpenRecorder()
{
    for (const QString &scheme : m_schemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

void OpenRecorder::open(const QUrl &url)
{
    opened << url;
}

} // namespace kovra::test
