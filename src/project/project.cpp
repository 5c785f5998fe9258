/*
 * Keeps a project's elements by id in m_elements and lets callers add, remove, select and query
 * them, beside network, fader and caption settings held largely in m_properties. Adding, removing
 * and clearing change the map under the render mutex; the projectChanged signal and the demand for
 * a history state follow after the unlock. m_currentElement is null or one of the elements, and
 * updateSelectionFlags has to follow a change of it so that the selected flags agree. Slices come
 * from hooks shared by all projects, with a plain Area where no hook supplies one.
 */
#include "project/project.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSet>
#include <QStandardPaths>

#include "core/datastream.h"
#include "core/msglog.h"
#include "core/networknode.h"
#include "geometry/area.h"
#include "geometry/mapprimitive.h"
#include "params/parameter.h"
#include "project/historystack.h"
#include "platform/glcontext/glgate.h"

namespace {

// Built on first use, so the hooks can be set before any project exists. They belong to the
// process, not to one project.
SliceSupport &sliceSupport()
{
    static SliceSupport support;
    return support;
}

const QString kProjectFolderKey = QStringLiteral("projectfolder");

// Takes the first documents location the system reports, or the home folder when it reports none.
QString documentsFolder()
{
    const QStringList docs = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
    return docs.isEmpty() ? QDir::homePath() : docs.first();
}

// Runs `f` under the render mutex when the context has one.
template <typename F>
void underRenderMutex(WorkContext *context, F &&f)
{
    // Without a context or mutex the work still runs, just unlocked.
    QMutex *m = context ? context->renderMutex() : nullptr;
    if (m)
        m->lock();
    // The unlock is a plain call after this one, so f has to return normally.
    f();
    if (m)
        m->unlock();
}

} // namespace

Project::Project(WorkContext *context, const QString &agentKey)
    : m_workContext(context)
    , m_agentKey(agentKey)
{
    m_history = new HistoryStack(this);
    // Queued, so a demand is handled from the event loop and not inside the code that raised it.
    connect(m_history, &HistoryStack::addStateDemand, this, &Project::addHistoryStateDemand, Qt::QueuedConnection);
    connect(m_history, &HistoryStack::stateStored, this, &Project::onHistoryPointStored);

    if (m_workContext) {
        m_workContext->setElementDirectory(this);
        QVariantMap &options = m_workContext->startupOptions();
        if (options.contains(kProjectFolderKey)) {
            m_projectFolder = options.value(kProjectFolderKey).toString();
            // A configured folder that no longer exists is replaced, and the replacement is
            // written back to the startup options so that other readers of them see the same
            // folder.
            if (!QDir(m_projectFolder).exists()) {
                m_projectFolder = documentsFolder();
                options.insert(kProjectFolderKey, m_projectFolder);
            }
        } else {
            m_projectFolder = documentsFolder();
            options.insert(kProjectFolderKey, m_projectFolder);
        }
    } else {
        m_projectFolder = documentsFolder();
    }
    // With an agent key the project's identity is that key read as a UUID, so it stays the same
    // from run to run; otherwise each project gets a random one.
    const QUuid id = m_agentKey.isEmpty() ? QUuid::createUuid() : QUuid(m_agentKey);
    m_properties.current()->values.insert(QStringLiteral("UUID"), id);
    createSnapshot(QStringLiteral("Base"), QUuid(), QUuid());
}

Project::~Project()
{
    // The elements go first, while the history and the context's element directory are still in
    // place.
    clear();
    delete m_history;
    m_history = nullptr;
    if (!m_autosaveFile.isEmpty())
        QFile::remove(m_autosaveFile);
    // Another project may have registered itself since, and its registration must stay.
    if (m_workContext && m_workContext->elementDirectory() == this)
        m_workContext->setElementDirectory(nullptr);
}

// Replaces the hooks for every project at once. Each hook may be left empty, and its callers test
// for that.
void Project::setSliceSupport(SliceSupport support) { sliceSupport() = std::move(support); }

void Project::numberSlice(Element *slice, int number) const
{
    if (sliceSupport().number)
        sliceSupport().number(slice, number, m_targetSize);
}

int Project::takeElementId() { return m_nextElementId++; }

// Keeps fresh ids above adopted ones: with the counter at 5, adopting 9 moves it to 10, while
// adopting 3 changes nothing. INT_MAX is passed over because adding one would overflow.
void Project::raiseElementCounter(int adoptedId)
{
    if (adoptedId >= m_nextElementId && adoptedId < INT_MAX)
        m_nextElementId = adoptedId + 1;
}

Element *Project::element(int id) const { return m_elements.value(id); }

bool Project::isNetworkEnabled() const
{
    // This switch lives in the group with the null id, unlike NETWORK_MASTER, which
    // setNetworkMaster writes to the current group. A missing group or value counts as off.
    const PropertyGroup *local = m_properties.group(QUuid());
    return local && local->values.value(QStringLiteral("NETWORK_ENABLE")).toBool();
}

bool Project::isNetworkMaster() const
{
    return m_properties.boolValue(QStringLiteral("NETWORK_MASTER"), false);
}

void Project::setNetworkEnabled(bool on)
{
    m_properties.group(QUuid()).values.insert(QStringLiteral("NETWORK_ENABLE"), on);
    // The node receives its name, id and role before it is switched on.
    if (on)
        applyNetworkSettings();
    if (kovra::NetworkNode *network = kovra::NetworkNode::instance())
        network->setEnabled(on);
}

void Project::setNetworkMaster(bool on)
{
    m_properties.current()->values.insert(QStringLiteral("NETWORK_MASTER"), on);
    if (kovra::NetworkNode *network = kovra::NetworkNode::instance())
        network->setMaster(on);
}

QString Project::networkName() const
{
    return networkNodeName();
}

void Project::setNetworkName(const QString &name)
{
    // Compared with the name in effect, so asking for the host's name while that is the fallback
    // stores nothing.
    if (name == networkName())
        return;
    m_properties.setValue(QStringLiteral("NETWORK_NAME"), name);
    if (kovra::NetworkNode *network = kovra::NetworkNode::instance())
        network->setNodeName(name);
    emit networkNameChanged();
}

void Project::applyNetworkSettings()
{
    // Without a node there is nothing to configure; the settings stay in the properties for a
    // later call.
    kovra::NetworkNode *network = kovra::NetworkNode::instance();
    if (!network)
        return;
    network->setAutoWakeOnLan(m_properties.boolValue(QStringLiteral("AUTO_SEND_WOL"), true));
    const QVariant id = m_properties.current()->values.value(QStringLiteral("UUID"));
    // The id may be held as a QUuid, as the constructor stores it, or as text, which is parsed
    // here.
    const QUuid projectId = id.userType() == QMetaType::QUuid ? id.toUuid() : QUuid::fromString(id.toString());
    const quint32 role = isNetworkMaster() ? kovra::NetworkNode::kMasterFlag : kovra::NetworkNode::kSlaveFlag;
    // The port is 0 when no query for it is set.
    network->setEntity(networkName(), projectId, role, m_oscPortQuery ? m_oscPortQuery() : 0);
}

int Project::uiMode() const
{
    return m_properties.intValue(QStringLiteral("UI_MODE"), 1);
}

void Project::setUiMode(int mode)
{
    m_properties.current()->values.insert(QStringLiteral("UI_MODE"), mode);
}

bool Project::hasSelectedSlices() const
{
    // Looks at the flag alone, whereas selectedElements also counts the current element.
    for (const Element *e : m_elements)
        if (e->isKind(KindSlice) && e->isSelected())
            return true;
    return false;
}

QString Project::loadedFileName() const
{
    QString name = m_loadedFileName;
    return name.remove(QStringLiteral(".autosave"));
}

// Elements ------------------------------------------------------------------

MapPrimitive *Project::makeSlice(int corners)
{
    // The hook may be unset or return null; either way a plain Area is made, so callers always get
    // a slice.
    if (sliceSupport().create)
        if (MapPrimitive *slice = sliceSupport().create(m_workContext, corners))
            return slice;
    return new Area(m_workContext, corners);
}

MapPrimitive *Project::createArea() { return makeSlice(4); }
MapPrimitive *Project::createTriArea() { return makeSlice(3); }

void Project::addPrimitive(MapPrimitive *primitive)
{
    if (!primitive)
        return;
    // Keys at the top level go up in steps of ten: after a last key of 20 the new element gets 30,
    // and the first one gets 10.
    primitive->setOrderKey(m_order.isEmpty() ? 10 : m_order.lastKey() + 10);
    underRenderMutex(m_workContext, [&] {
        m_elements.insert(primitive->id(), primitive);
        m_currentElement = primitive;
        updateSelectionFlags();
        m_manyElements = m_elements.size() > kManyElements;
        updateOrder();
        primitive->invalidateGeometry();
    });
    // Demanded after the unlock, when the new element is already in the map and current.
    HistoryStack::demandState();
    emit projectChanged();
    emit currentPrimitiveChanged();
}

// Inserts a batch in the order given. Each element enters the map as it is reached, so a group has
// to stand before its members in the list.
void Project::addPrimitives(const QList<MapPrimitive *> &primitives)
{
    if (primitives.isEmpty())
        return;
    underRenderMutex(m_workContext, [&] {
        int key = m_order.isEmpty() ? 0 : m_order.lastKey();
        for (MapPrimitive *p : primitives) {
            if (p->parentId() == -1) {
                key += 10;
                p->setOrderKey(key);
            } else if (Element *group = m_elements.value(p->parentId())) {
                if (!group->children().contains(p->id())) {
                    group->children().append(p->id());
                    // Taken after the append, so the first member gets 100 and the second 200. A
                    // member the group already lists keeps its key.
                    p->setOrderKey(group->children().size() * 100);
                }
            } else {
                // The group must come first; an orphan joins the top level.
                kWarn() << "Project::addPrimitives: group" << p->parentId() << "is not in the project";
                p->setParentId(-1);
                key += 10;
                p->setOrderKey(key);
            }
            m_elements.insert(p->id(), p);
        }
        if (m_elements.size() > kManyElements)
            m_manyElements = true;
        // Runs on the complete batch and before updateOrder, so the order is made from a tree
        // without loops.
        repairTree();
        updateOrder();
    });
    m_currentElement = m_order.isEmpty() ? nullptr : m_order.last();
    updateSelectionFlags();
    HistoryStack::demandState();
    emit projectChanged();
    emit currentPrimitiveChanged();
}

// Makes child lists and parent ids agree, then breaks loops. The first pass trusts the child's
// parent id and removes the id from any other group's list; ids of unknown elements are left
// alone.
void Project::repairTree()
{
    for (Element *e : qAsConst(m_elements)) {
        QList<int> &kids = e->children();
        // Counts down because removeAt shifts the later entries.
        for (int i = kids.size() - 1; i >= 0; --i) {
            Element *child = m_elements.value(kids[i]);
            if (child && child->parentId() != e->id()) {
                kWarn() << "Project: element" << kids[i] << "is not a child of" << e->id();
                kids.removeAt(i);
            }
        }
    }
    for (Element *e : qAsConst(m_elements)) {
        // Climbs from the element to the top and stops if an id comes up twice. If a and b are
        // each other's parent and a is visited first, a moves to the top level; the climb from b
        // then ends normally.
        QSet<int> seen{e->id()};
        Element *p = m_elements.value(e->parentId());
        while (p) {
            if (seen.contains(p->id())) {
                kWarn() << "Project: element" << e->id() << "is inside its own group";
                if (Element *parent = m_elements.value(e->parentId()))
                    parent->children().removeAll(e->id());
                e->setParentId(-1);
                break;
            }
            seen.insert(p->id());
            p = m_elements.value(p->parentId());
        }
    }
}

// Deletes an element with all its descendants. It neither locks nor touches m_order, which still
// holds the deleted pointers afterwards, so the caller must hold the render mutex and call
// updateOrder, as removeElements does.
void Project::removeElement(Element *element)
{
    if (!element || !m_elements.contains(element->id()))
        return;
    const int id = element->id();
    emit deletingElement(id);
    // A copy, because each removed child takes its own id out of the original list.
    const QList<int> children = element->children();
    for (int childId : children)
        if (childId != id)
            removeElement(m_elements.value(childId));
    if (element->parentId() != -1) {
        if (Element *parent = m_elements.value(element->parentId()))
            parent->children().removeAll(id);
        element->setParentId(-1);
    }
    // Out of the map before the delete, so a lookup during destruction does not return it.
    m_elements.remove(id);
    if (m_currentElement == element)
        m_currentElement = nullptr;
    delete element;
}

void Project::removeElements(const QList<int> &ids)
{
    underRenderMutex(m_workContext, [&] {
        // The position is read before anything is deleted, as it decides the next current element.
        const QList<Element *> before = m_order.values();
        const int position = before.indexOf(m_currentElement);
        // An id may already have gone along with its group; the lookup then gives null and it is
        // skipped.
        for (int id : ids)
            if (Element *e = m_elements.value(id))
                removeElement(e);
        // A project is not left without elements: removing the last one brings in a fresh
        // four-corner slice.
        if (m_elements.isEmpty()) {
            MapPrimitive *slice = createArea();
            m_elements.insert(slice->id(), slice);
        }
        m_manyElements = m_elements.size() > kManyElements;
        updateOrder();
        const QList<Element *> after = m_order.values();
        // If B is removed from A, B, C while current, C moves to index 1 and becomes current. When
        // the index is past the end, or there was no current element, the last one is taken.
        if (position >= 0 && position < after.size())
            m_currentElement = after.at(position);
        else
            m_currentElement = after.isEmpty() ? nullptr : after.last();
        updateSelectionFlags();
    });
    emit projectChanged();
    emit currentPrimitiveChanged();
    HistoryStack::demandState();
}

void Project::clear()
{
    QList<Element *> doomed;
    underRenderMutex(m_workContext, [&] {
        // Directly connected slots run while the elements still exist, and with the render mutex
        // held if there is one.
        emit projectClear();
        m_currentElement = nullptr;
        updateSelectionFlags();
        // Keeps the pointers for deletion after the map has been emptied.
        doomed = m_elements.values();
        // Emptied first: no destructor finds a sibling that is already gone.
        m_elements.clear();
        m_order.clear();
    });
    // Out of the render loop's reach now. Deleted outside the render mutex:
    // a movie's unload joins its decoder thread, which takes that mutex to
    // free its textures.
    qDeleteAll(doomed);
    m_manyElements = false;
}

void Project::addFirstSlice()
{
    if (sliceSupport().setNameCounter)
        sliceSupport().setNameCounter(1);
    // The name is set only if the slice has none, so a name given by the creating hook wins.
    MapPrimitive *slice = createArea();
    if (slice->name().isEmpty())
        slice->setName(QStringLiteral("Slice %1").arg(1));
    addPrimitive(slice);
    if (sliceSupport().setNameCounter)
        sliceSupport().setNameCounter(2);
}

// Clears the old content, adds one slice and gives the project a new identity, or for an agent
// only a caption made from its key. m_loading stays true until the history has restarted, and the
// signals go out after that.
void Project::newProject()
{
    m_loading = true;
    clear();
    addFirstSlice();
    if (!m_agentKey.isEmpty())
        setCaption(QStringLiteral("instance_%1").arg(m_agentKey));
    else
        resetForNewProject();
    // resetForNewProject has put the counter back to 1 although the first slice exists, so it is
    // moved on again.
    if (sliceSupport().setNameCounter)
        sliceSupport().setNameCounter(2);
    // The old project's points must not be undone into the new one.
    restartHistory();
    m_loading = false;
    emit newProjectLoaded();
    emit projectChanged();
}

void Project::resetForNewProject()
{
    if (sliceSupport().setNameCounter)
        sliceSupport().setNameCounter(1);
    m_untitled = true;
    m_loadedFileName = m_projectFolder + QLatin1Char('/');
    // The reset comes before the values written below, which would otherwise be lost with the old
    // ones.
    m_properties.reset();
    // m_faderMode is a copy of a property and has to be read again after the reset.
    refreshFaderMode();
    m_properties.current()->values.insert(QStringLiteral("UUID"), QUuid::createUuid());
    setCaption(QStringLiteral("new"));
    renewAutosaveFile();
    HistoryStack::demandState();
    m_properties.group(QUuid()).values.insert(QStringLiteral("NETWORK_ENABLE"), false);
    // The network starts again only when asked, under the new identity.
    if (kovra::NetworkNode *network = kovra::NetworkNode::existing())
        network->reset();
    resetSnapshots();
    if (m_showMode) {
        m_showMode = false;
        emit liveModeChanged();
    }
    // Set last, so the new project counts as saved whatever the steps above have changed.
    m_saved = true;
}

// Queries -------------------------------------------------------------------

Element *Project::findElementByName(const QString &name) const
{
    // Names need not be unique; the first match in the map's own order is returned.
    for (Element *e : m_elements)
        if (e->name() == name)
            return e;
    return nullptr;
}

QList<Element *> Project::selectedElements() const
{
    QList<Element *> out;
    // The current element counts as selected even without its flag, and is still listed once.
    for (Element *e : m_elements)
        if (e->isSelected() || e == m_currentElement)
            out.append(e);
    return out;
}

QList<int> Project::selectedIds() const
{
    QList<int> out;
    for (Element *e : selectedElements())
        out.append(e->id());
    return out;
}

// Gives the range from the current element to e, with e first. For A, B, C, D with B current,
// asking for D yields D, B, C. The result is empty when the two have different parents.
QList<Element *> Project::elementsBetween(Element *e) const
{
    if (!m_currentElement || !e || e->parentId() != m_currentElement.load()->parentId())
        return {};
    if (e == m_currentElement)
        return {e};
    const QList<Element *> list = orderedElements(false);
    const int from = list.indexOf(m_currentElement);
    const int to = list.indexOf(e);
    QList<Element *> out{e};
    if (from < 0 || to < 0)
        return out;
    const int step = to > from ? 1 : -1;
    for (int i = from; i != to; i += step)
        out.append(list.at(i));
    return out;
}

QList<MapPrimitive *> Project::primitives(bool topLevelOnly) const
{
    QList<MapPrimitive *> out;
    for (Element *e : orderedElements(topLevelOnly))
        if (e->isKind(KindPrimitive))
            out.append(static_cast<MapPrimitive *>(e));
    return out;
}

QList<MapPrimitive *> Project::areas(bool topLevelOnly) const
{
    QList<MapPrimitive *> out;
    // A child can be reached both from m_order and through its group; the set lists it once and
    // also stops a walk that would go in circles.
    QSet<Element *> seen;
    std::function<void(Element *)> walk = [&](Element *e) {
        if (seen.contains(e))
            return;
        seen.insert(e);
        if (e->isKind(KindSlice))
            out.append(static_cast<MapPrimitive *>(e));
        if (topLevelOnly)
            return;
        for (Element *child : e->childElements())
            walk(child);
    };
    for (Element *e : m_order)
        walk(e);
    return out;
}

void Project::invalidateElements()
{
    for (Element *e : m_elements)
        e->invalidateGeometry();
}

void Project::updatePrimitivesGeometry()
{
    underRenderMutex(m_workContext, [&] {
        // The meshes go into vertex buffers of this thread's context.
        kovra::GLGate::Scope glTurn;
        // Geometry goes before the mesh for each primitive. The gate is released at the end of
        // this lambda, before the render mutex.
        for (MapPrimitive *p : primitives(false)) {
            p->updateGeometry();
            p->updateMesh();
        }
    });
}

// Current element -----------------------------------------------------------

void Project::updateSelectionFlags()
{
    // Leaves at most the current element selected and emits only for flags that really change.
    for (Element *e : m_elements) {
        const bool selected = e == m_currentElement;
        if (e->isSelected() != selected) {
            e->setSelected(selected);
            emit e->selectedChanged();
        }
    }
}

void Project::setCurrentElementById(int id)
{
    if (m_currentElement && m_currentElement.load()->id() == id)
        return;
    // An unknown id leaves no current element.
    m_currentElement = m_elements.value(id);
    updateSelectionFlags();
    emit currentPrimitiveChanged();
}

void Project::selectElementAt(int index)
{
    const QList<Element *> list = orderedElements(false);
    // An index out of range keeps the current element, yet the signal below is still sent.
    if (index >= 0 && index < list.size()) {
        m_currentElement = list.at(index);
        updateSelectionFlags();
    }
    emit currentPrimitiveChanged();
}

void Project::selectNextElement()
{
    if (!m_currentElement)
        return;
    const QList<Element *> list = orderedElements(false);
    const int i = list.indexOf(m_currentElement);
    // Wraps from the last element to the first. A current element absent from the list gives i =
    // -1 and so also leads to the first.
    m_currentElement = list.value(i + 1 < list.size() ? i + 1 : 0);
    updateSelectionFlags();
    emit currentPrimitiveChanged();
}

void Project::selectPreviousElement()
{
    if (!m_currentElement)
        return;
    const QList<Element *> list = orderedElements(false);
    const int i = list.indexOf(m_currentElement);
    // Wraps from the first element to the last; an element absent from the list leads there too.
    m_currentElement = list.value(i > 0 ? i - 1 : list.size() - 1);
    updateSelectionFlags();
    emit currentPrimitiveChanged();
}

// Options -------------------------------------------------------------------

void Project::setInputMode(bool input)
{
    if (input == m_inputMode)
        return;
    m_inputMode = input;
    emit inputModeChanged(input);
}

void Project::setCaption(const QString &caption)
{
    if (caption == m_caption)
        return;
    // baseName drops the folder and everything from the first dot on, so "/shows/tour.v2.kva"
    // becomes "tour".
    m_caption = QFileInfo(caption).baseName().remove(QStringLiteral(".kva"));
    emit captionChanged(m_caption);
}

void Project::setLoadedFileName(const QString &path)
{
    if (path == m_loadedFileName)
        return;
    m_loadedFileName = path;
    emit loadedFileNameChanged(path);
}

// Asks the current OpenGL context. Without one on this thread the size stays 0 and 16384 is
// assumed.
int Project::maxTextureSize()
{
    GLint size = 0;
    if (QOpenGLContext *ctx = QOpenGLContext::currentContext())
        ctx->functions()->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    return size > 0 ? size : 16384;
}

void Project::setTargetSize(QSize size)
{
    // Only negative sides make a QSize invalid, so a size of zero is not replaced here.
    if (!size.isValid())
        size = QSize(1024, 768);
    if (size == m_targetSize)
        return;
    const int max = maxTextureSize();
    if (max > 0)
        size = size.boundedTo(QSize(max, max));
    m_targetSize = size;
    updateOrder();
    emit targetSizeChanged();
}

void Project::setOverlayGraphics(const QVector<OverlayItem> &items)
{
    m_overlayGraphics = items;
    emit overlayGfxChanged();
}

void Project::setGlobalFader(float level)
{
    if (level == m_globalFader)
        return;
    // Stored before the parameters are notified, so whatever they re-apply sees the new level.
    m_globalFader = level;
    // "Opacity" is a slice parameter, not one of the panel's parameters();
    // its change re-applies the fader to the slice's render record.
    for (Element *e : m_elements)
        if (auto *slice = qobject_cast<Area *>(e))
            if (Parameter *opacity = slice->sliceParameter(QStringLiteral("Opacity")))
                opacity->onChangeParameter();
    emit globalFaderChanged();
}

// Copies the property into m_faderMode, with 1 as the default. Needed after each change of the
// property or of the whole set.
void Project::refreshFaderMode()
{
    m_faderMode = m_properties.intValue(QStringLiteral("PRJ_FADER_MODE"), 1);
}

void Project::setFaderMode(int mode)
{
    m_properties.current()->values.insert(QStringLiteral("PRJ_FADER_MODE"), mode);
    refreshFaderMode();
    if (m_workContext)
        m_workContext->updateCanvas();
}

void Project::setFaderLinkToSound(bool linked)
{
    m_properties.current()->values.insert(QStringLiteral("PRJ_FADER_LINK2SOUND"), linked);
}

QList<Area *> Project::selectedAreas() const
{
    QList<Area *> out;
    // Follows the project's order, unlike selectedElements, which follows the map. The cast relies
    // on every element of this kind being an Area.
    for (Element *e : orderedElements(false))
        if (e->isKind(KindSlice) && (e->isSelected() || e == m_currentElement))
            out << static_cast<Area *>(e);
    return out;
}

void Project::setAllCollapsed(bool collapsed)
{
    // Applies to every element at any depth, with one signal at the end.
    for (Element *e : m_elements)
        e->setCollapsed(collapsed);
    emit projectChanged();
}
