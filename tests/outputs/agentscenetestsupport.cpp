/*
 * Builds and tears down the project that the agent tests run on, and decodes scene messages
 * through an external Python script. The rig's constructor wires context, factory and project to
 * each other and installs hooks through static and free functions; the destructor takes most of
 * them out again. Those hooks are shared by the whole process, so the rig built last is the one
 * they serve.
 */
#include "agentscenetestsupport.h"

#include "geometry/area.h"
#include "geometry/maskbase.h"
#include "geometry/perspectivecorrector.h"
#include "geometry/processor.h"
#include "project/project.h"
#include "core/workcontext.h"
#include "sources/defaultsource.h"
#include "sources/sourcesfactory.h"
#include "sources/sourceshost.h"

#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryFile>

namespace kovra::test {

// Callers test for an empty object. A script that fails or runs past 30 seconds also puts its
// error output in `error`; on success `error` is left as it was.
QJsonObject decodeScene(const QByteArray &message, QString *error)
{
    QTemporaryFile file;
    // The script opens the file by name in another process, so buffered bytes must be flushed
    // first.
    if (!file.open() || file.write(message) != message.size() || !file.flush()) {
        *error = QStringLiteral("cannot write the message");
        return {};
    }
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral(KOVRA_SCENE_DECODER), file.fileName()});
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        *error = QString::fromUtf8(python.readAllStandardError());
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

AgentProjectRig::AgentProjectRig(const QString &agentKey)
{
    // The prototype is registered once per process, however many rigs are built.
    static bool once = [] {
        registerProcessorPrototype(new PerspectiveCorrector);
        return true;
    }();
    Q_UNUSED(once)
    context = std::make_unique<WorkContext>([](const QString &, const QVariant &fallback) { return fallback; });
    context->setAgentKey(agentKey);
    MapPrimitive::initMeshTables(nullptr);
    Project::setSliceSupport({[](WorkContext *c, int corners) -> MapPrimitive * { return new Area(c, corners); },
                              [](Element *e, int number, QSize target) {
                                  if (auto *a = dynamic_cast<Area *>(e))
                                      a->setNumber(number, target);
                              },
                              [](int next) { Area::setNameCounter(next); }});
    MaskBase::setEnvironment({[](WorkContext *c) { return c && c->project() ? c->project()->targetSize() : QSize(); },
                              [](WorkContext *c) -> QObject * { return c ? c->project() : nullptr; }});
    factory = std::make_unique<SourcesFactory>(context.get());
    context->setSourcesFactory(factory.get());
    project = std::make_unique<Project>(context.get(), agentKey);
    context->setProject(project.get());
    project->setTargetSize(QSize(1280, 720));
    SourcesHost host;
    Project *p = project.get();
    // Captures the bare project pointer, so this host must not be used after the rig is gone; the
    // destructor replaces it with an empty one.
    host.agentKey = [p] { return p->agentKey(); };
    setSourcesHost(host);
}

AgentProjectRig::~AgentProjectRig()
{
    // The project goes first, while the factory and the context it was built on still exist. The
    // context is a member declared first and so is destroyed last, after this body.
    project.reset();
    context->setProject(nullptr);
    factory.reset();
    context->setSourcesFactory(nullptr);
    setSourcesHost(SourcesHost());
    Project::setSliceSupport({});
}

Area *AgentProjectRig::addSlice(int corners)
{
    auto *slice = new Area(context.get(), corners);
    // The slice joins the project before its geometry and mesh are computed.
    project->addPrimitive(slice);
    slice->updateGeometry();
    slice->updateMesh();
    return slice;
}

AgentBindSource *AgentProjectRig::addAgent(int agentId, const QByteArray &name, int hardwareWidth, int inputWidth)
{
    auto *source = new AgentBindSource(agentId, context.get(), QString::fromLocal8Bit(name));
    factory->addSource(source);
    AgentDescription d;
    d.positionName = name;
    // Viewport corners are inclusive, so 1279 and 719 describe an output of 1280 x 720.
    d.viewport[2] = 1279;
    d.viewport[3] = 719;
    d.hardwareWidth = hardwareWidth;
    d.hardwareHeight = 1080;
    d.inputWidth = inputWidth;
    d.inputHeight = 1080;
    source->setDescription(d);
    return source;
}

} // namespace kovra::test
