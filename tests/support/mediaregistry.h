#pragma once
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kovra::test {

// GStreamer's plug-in registry only caches what is installed: one file beside
// the test programs, so that an editor in a fresh home does not scan every
// plug-in again (many seconds on a loaded machine). Call before starting any
// process; they inherit it.
inline void shareMediaPluginRegistry()
{
    if (qEnvironmentVariableIsSet("GST_REGISTRY_1_0"))
        return;
    const QFileInfo self(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    if (self.exists())
        qputenv("GST_REGISTRY_1_0", QFile::encodeName(self.dir().filePath(QStringLiteral("gst-registry.bin"))));
}

} // namespace kovra::test
