#pragma once
#include <QJsonObject>
#include <QString>
#include <memory>

class AgentBindSource;
class Area;
class Project;
class SourcesFactory;
class WorkContext;

namespace kovra::test {

// Runs the Python scene decoder on a message; the decoded JSON, or an empty
// object with the decoder's complaint in `error`.
QJsonObject decodeScene(const QByteArray &message, QString *error);

// A project in agent mode without GL: factory, slices made by the project,
// mesh tables in memory, the sources' view of the agent key.
struct AgentProjectRig
{
    explicit AgentProjectRig(const QString &agentKey = QStringLiteral("SCENE"));
    ~AgentProjectRig();

    Area *addSlice(int corners);
    // An announced agent, registered with the factory.
    AgentBindSource *addAgent(int agentId, const QByteArray &name, int hardwareWidth = 1920, int inputWidth = 1920);

    std::unique_ptr<WorkContext> context;
    std::unique_ptr<SourcesFactory> factory;
    std::unique_ptr<Project> project;
};

} // namespace kovra::test
