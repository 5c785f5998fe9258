// libFuzzer target for the project file reader: no input may crash it, a
// refused file always says why, and a file the check accepts must also read
// into a live project.
#include <QGuiApplication>
#include <QtGlobal>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/datastream.h"
#include "projectfiletestsupport.h"

namespace {
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quiet); // every refused input logs why
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "project_reader_fuzz";
    static char *argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
    kovra::test::installGeometry();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    QString why;
    quint32 version = 0;
    if (!Project::checkFile(bytes, &why, &version)) {
        if (why.isEmpty())
            abort(); // refused without a reason
        return 0;
    }
    kovra::test::Editor ed;
    QDataStream in(bytes);
    kovra::pinStreamVersion(in);
    in.skipRawData(4 + 2 * 5 + 4);
    ed.project->clear();
    if (!ed.project->restore(in, int(version), 0))
        abort(); // the check and the reader disagree
    return 0;
}
