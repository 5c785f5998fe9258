// libFuzzer target for the project file reader: no input may crash it, a
// refused file always says why, and a file the check accepts must also read
// into a live project.
#include <QGuiApplication>
#include <QtGlobal>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/datastream.h"
#include "geometry/blendprocessor.h"
#include "geometry/perspectivecorrector.h"
#include "geometry/processor.h"
#include "geometry/splineedgefx.h"
#include "geometry/vectorfigure.h"
#include "geometry/warpprocessor.h"
#include "project/projectslices.h"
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
    // What the editor installs before it reads a file: the four processors
    // and the real mask readers (no test stand-ins).
    registerProcessorPrototype(new PerspectiveCorrector);
    registerProcessorPrototype(new SplineEdgeFx);
    registerProcessorPrototype(new WarpProcessor);
    registerProcessorPrototype(new BlendProcessor);
    MapPrimitive::initMeshTables(nullptr);
    kovra::initBezierBasisTable();
    kovra::installProjectSliceHooks();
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
