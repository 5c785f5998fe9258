#pragma once
#include <QList>
#include <functional>

class AreaSource;
class QDataStream;
class QString;
class SourcesFactory;
class WorkContext;

// What the project document asks of the sources factory: the sources block
// of its file, and the ghosts that outlive the elements a history step
// removes. The factory implements it.
class ProjectSources
{
public:
    virtual void store(QDataStream &stream) const = 0;
    // False when the block cannot be read to its end; `toLoad` gets the
    // sources that still need loading, `why` the message for the user.
    virtual bool restore(QDataStream &stream, int version, QList<AreaSource *> *toLoad, QString *why = nullptr) = 0;
    virtual void startLoading(const QList<AreaSource *> &sources) = 0;
    virtual bool keepGhosts() const = 0;
    virtual void setKeepGhosts(bool on) = 0;
    virtual void clearOldGhosts() = 0;
    // Holds back the factory's notices while a project is read.
    virtual bool blockSourceSignals(bool block) = 0;

protected:
    ~ProjectSources() = default;
};

namespace kovra {

// How the project reaches the sources library, which lies above it; the
// sources library installs them.
struct ProjectSourcesHooks
{
    // The project's view of a context's factory.
    std::function<ProjectSources *(SourcesFactory *factory)> view;
    // Reads a sources block into a factory of its own on `scratch` and
    // drops it, so that what follows the block can be read.
    std::function<bool(WorkContext *scratch, QDataStream &in, int version, QString *why)> readAway;
    // A missing file of `source` was found at `found`: saved slices and decks
    // still name the source as it was. Returns the source's new name.
    std::function<QString(AreaSource *source, const QString &found)> relink;
    // A file a network slave could not find, kept for the master's answer.
    std::function<void(AreaSource *source, const QString &path)> recordLost;
};

void setProjectSourcesHooks(ProjectSourcesHooks hooks);
const ProjectSourcesHooks &projectSourcesHooks();
// The context's factory as the project sees it; null without one.
ProjectSources *projectSources(WorkContext *context);

} // namespace kovra
