/*
 * Builds an in-memory editor for the project file tests and supplies geometry and file helpers.
 * The context holds pointers to the factory and the project, so the constructor sets both before
 * newProject() runs, and the destructor clears each after deleting it.
 */
#include "projectfiletestsupport.h"
#include "geometry/maskbase.h"

#include <QFile>

#include "core/datastream.h"
#include "geometry/perspectivecorrector.h"
#include "geometry/processor.h"
#include "geometry/warpprocessor.h"

namespace kovra::test {

Editor::Editor()
{
    factory = new SourcesFactory(&wc);
    wc.setSourcesFactory(factory);
    project = new Project(&wc, QString());
    wc.setProject(project);
    // Connected before newProject(), so notices raised while the new project is set up are logged
    // as well.
    QObject::connect(project, &Project::userNotice,
                     [this](int, const QString &title, const QString &text) { notices << QStringList{title, text}; });
    project->newProject();
}

Editor::~Editor()
{
    // The project goes first, while the context still points to a live factory.
    delete project;
    wc.setProject(nullptr);
    // Sources leave the factory through the context while it goes.
    delete factory;
    wc.setSourcesFactory(nullptr);
}

QByteArray Editor::historyBody() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    kovra::pinStreamVersion(out);
    project->save(out, true);
    return bytes;
}

QList<int> Editor::orderedIds() const
{
    QList<int> ids;
    for (Element *e : project->orderedElements(false))
        ids << e->id();
    return ids;
}

void installGeometry()
{
    registerProcessorPrototype(new PerspectiveCorrector);
    registerProcessorPrototype(new WarpProcessor);
    MapPrimitive::initMeshTables(nullptr);
    MapPrimitive::setMaskFactory([](int type, WorkContext *context) -> PrimitiveMask * {
        if (type == MaskBase::KinectKind)
            return MaskBase::create(type, context);
        // Type 1 yields the payload mask; any type other than this and KinectKind yields nullptr.
        return type == 1 ? new PayloadMask : nullptr;
    });
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads the same as an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // A short write counts as failure.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace kovra::test
