/*
 * Connects control modules, their addressed items and OSC input with the stored control maps.
 * Modules arrive through a link object set before main; each registration or new item drops the
 * address cache and restarts a delay timer that ends in systemChanged(). The next lookup rebuilds
 * the cache under the recursive control lock, which execute() and value() hold across lookup and
 * item calls. Loading and saving move the keys map, the MIDI block and the OSC input port between
 * the running objects and either the project's tables or the application settings.
 */
#include "control/operatesystemcontroller.h"

#include "app/settingsstore.h"
#include "control/keyscontrolmanager.h"
#include "control/osc/oscdispatch.h"
#include "control/osc/oscpacket.h"
#include "control/osc/oscport.h"
#include "control/oscinput.h"
#include "control/workcontextaccess.h"
#include "core/msglog.h"
#include "core/numbers.h"
#include "params/operatemodule.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>
#include <memory>

namespace {

// Until the MIDI controller exists the block is kept as it came and written
// back unchanged, so no project loses its MIDI map.
class KeptMidiSettings : public MidiSettingsKeeper
{
public:
    QByteArray saveSettings() override { return m_bytes; }
    void restoreSettings(const QByteArray &bytes, quint32) override { m_bytes = bytes; }

private:
    QByteArray m_bytes = emptySettings();
};

KeptMidiSettings g_keptMidi;

// These keys name stored data, so changing one orphans what was saved under it. VERSION is used
// with the application settings only; a project's version comes from its work context.
const QString kVersionKey = QStringLiteral("VERSION");
const QString kKeysMapKey = QStringLiteral("KEYSMAP");
const QString kMidiSetsKey = QStringLiteral("MIDISETS");
const QString kPortKey = QString::fromLatin1(kovra::kOscInputPortKey);

// A module on the dispatch table of a port.
class DispatchTarget : public OSCMessageListener
{
public:
    // The dispatch table identifies a listener by pointer, so this adapter's own address is what
    // has to be handed back for removal.
    explicit DispatchTarget(OSCListener *listener) : m_listener(listener) {}
    bool processMessage(const QDateTime &time, const OSCMessage &message) override
    {
        return m_listener->processMessage(time, message);
    }

private:
    OSCListener *const m_listener;
};

// What the modules below reach of the control system.
class ControlSystemLink : public OperateSystemLink
{
public:
    void registerModule(OperateModule *module) override
    {
        OperateSystemController::instance()->registerModule(module);
    }
    void unregisterModule(OperateModule *module) override
    {
        OperateSystemController::instance()->unregisterModule(module);
    }
    void itemAdded(OperatedItem *item) override
    {
        OperateSystemController *controller = OperateSystemController::instance();
        const QString address = item->address();
        // The address is copied, so the lambda does not touch the item when it runs. With the
        // controller as context, a change signalled from another thread is delivered in the
        // controller's thread.
        QObject::connect(item, &OperatedItem::changing, controller,
                         [controller, address] { emit controller->operatedItemChanged(address); });
        controller->invalidCache();
    }
    void invalidCache() override { OperateSystemController::instance()->invalidCache(); }
    void listen(WorkContext *context, const QString &root, OSCListener *listener) override
    {
        if (OSCPort *port = kovra::workContextOscInputPort(context))
            port->dispatchTable()->addListener(root, target(listener));
    }
    void stopListening(WorkContext *context, OSCListener *listener) override
    {
        // Declared outside the lock's scope so that the adapter is deleted last, after
        // removeListener() has waited for a dispatch still inside it. That wait must not happen
        // under m_mutex: the handler being waited for could itself call listen() and block on it.
        std::unique_ptr<DispatchTarget> gone;
        {
            QMutexLocker lock(&m_mutex);
            gone.reset(m_targets.take(listener));
        }
        if (!gone)
            return;
        if (OSCPort *port = kovra::workContextOscInputPort(context))
            port->dispatchTable()->removeListener(gone.get());
    }
    bool projectLoading(WorkContext *context) override { return kovra::workContextProjectLoading(context); }
    QObject *mainThreadReceiver(WorkContext *context) override { return kovra::workContextObject(context); }

private:
    // Gives one adapter per listener, however many roots it listens on, so a single removal in
    // stopListening() clears them all.
    DispatchTarget *target(OSCListener *listener)
    {
        QMutexLocker lock(&m_mutex);
        // A reference into the hash: an unknown listener gets a null entry here, which is filled
        // in before the lock is released.
        DispatchTarget *&t = m_targets[listener];
        if (!t)
            t = new DispatchTarget(listener);
        return t;
    }

    // Guards m_targets only and is separate from the control lock. The hash owns its adapters
    // until stopListening() takes them out.
    QMutex m_mutex;
    QHash<OSCListener *, DispatchTarget *> m_targets;
};

// Set before main, so that no module is ever made without the system it
// registers with; never deleted, as modules may end after static objects.
[[maybe_unused]] const bool g_linked = (setOperateSystemLink(new ControlSystemLink), true);

} // namespace

bool OSCListener::processMessage(const QDateTime &, const OSCMessage &message)
{
    // The arguments are passed as a callable, so the variant list is built only if takeMessage()
    // asks for it. The lambda refers to the message and is good only while that message lives.
    return takeMessage(message.address(), [&message] { return message.arguments(); });
}

OperateSystemController::OperateSystemController()
    : m_midi(&g_keptMidi)
{
    // As a child the timer moves along when moveToThread() moves the controller; a plain member
    // would stay behind in the creating thread.
    m_changeTimer.setParent(this);
    m_changeTimer.setSingleShot(true);
    // Each restart begins the delay anew, so a burst gives one signal: invalidations at 0, 200 and
    // 400 ms lead to a single systemChanged() at about 900 ms.
    m_changeTimer.setInterval(kChangeDelayMs);
    connect(&m_changeTimer, &QTimer::timeout, this, &OperateSystemController::systemChanged);
    // Its timer must run in the main thread, whichever thread asks first.
    if (QCoreApplication *app = QCoreApplication::instance())
        if (thread() != app->thread())
            moveToThread(app->thread());
}

OperateSystemController *OperateSystemController::instance()
{
    static OperateSystemController *controller = new OperateSystemController;
    return controller;
}

void OperateSystemController::dropCache()
{
    QMutexLocker lock(mutex());
    m_cacheValid = false;
    m_addressCache.clear();
}

void OperateSystemController::invalidCache()
{
    // Done at once in the calling thread, so the next lookup cannot return an old item; only the
    // announcement waits. A timer can be started only from its own thread, hence the two branches
    // below.
    dropCache();
    if (QThread::currentThread() == thread()) {
        m_changeTimer.start();
    } else if (!m_restartQueued.exchange(true)) {
        // One queued restart stands for any number of invalidations.
        QMetaObject::invokeMethod(this, [this] {
            // Cleared before the start, so that an invalidation arriving from now on queues a
            // restart of its own.
            m_restartQueued = false;
            m_changeTimer.start();
        }, Qt::QueuedConnection);
    }
}

void OperateSystemController::registerModule(OperateModule *module)
{
    {
        QMutexLocker lock(mutex());
        m_modules.append(module);
    }
    invalidCache();
}

void OperateSystemController::unregisterModule(OperateModule *module)
{
    {
        QMutexLocker lock(mutex());
        m_modules.removeAll(module);
    }
    invalidCache();
}

bool OperateSystemController::isRegistered(const OperateModule *module)
{
    // Compares pointers without following them; the cast is needed only because the list holds
    // non-const ones.
    QMutexLocker lock(mutex());
    return m_modules.contains(const_cast<OperateModule *>(module));
}

QList<OperateModule *> OperateSystemController::modules()
{
    QMutexLocker lock(mutex());
    return m_modules;
}

// The caller must hold the control lock, as itemsForAddress() does; taking it again per module
// works because it is recursive.
void OperateSystemController::rebuildCache()
{
    m_addressCache.clear();
    for (OperateModule *module : qAsConst(m_modules)) {
        QMutexLocker moduleLock(mutex());
        const auto &items = module->m_operatedItems;
        for (auto it = items.constBegin(); it != items.constEnd(); ++it) {
            // One key can hold several items, and one item several keys: an item with two aliases
            // is entered three times. Later insertions come first in values(), so modules
            // registered later are asked first.
            m_addressCache.insert(it.key(), it.value());
            for (const QString &alias : qAsConst(it.value()->m_aliases))
                m_addressCache.insert(alias, it.value());
        }
    }
    m_cacheValid = true;
}

QList<OperatedItem *> OperateSystemController::itemsForAddress(const QString &address)
{
    QMutexLocker lock(mutex());
    if (!m_cacheValid)
        rebuildCache();
    return m_addressCache.values(address);
}

bool OperateSystemController::execute(const QString &address, const QVariantList &arguments)
{
    // Held from the lookup to the last call, since the returned list copies only pointers and does
    // not keep the items alive. itemsForAddress() locks again inside.
    QMutexLocker lock(mutex());
    const QList<OperatedItem *> items = itemsForAddress(address);
    for (OperatedItem *item : items)
        item->setWork(address, arguments);
    return !items.isEmpty();
}

QVariant OperateSystemController::value(const QString &address)
{
    QMutexLocker lock(mutex());
    const QList<OperatedItem *> items = itemsForAddress(address);
    // An item without a valid value is passed over: if the first of three gives none and the
    // second does, the second's is returned and the third is not asked.
    for (OperatedItem *item : items) {
        const QVariant v = item->value(address);
        if (v.isValid())
            return v;
    }
    return QVariant();
}

void OperateSystemController::setMidiSettingsKeeper(MidiSettingsKeeper *keeper)
{
    // m_midi is thus never null, which lets the load and save methods call it unchecked.
    m_midi = keeper ? keeper : &g_keptMidi;
}

void OperateSystemController::setWorkContext(WorkContext *context)
{
    // Drops the old project's connections first, so setting the same context twice does not make
    // each load or save run twice.
    if (QObject *project = kovra::workContextProject(m_workContext))
        disconnect(project, nullptr, this, nullptr);
    m_workContext = context;
    if (QObject *project = kovra::workContextProject(context)) {
        connect(project, SIGNAL(newProjectLoaded()), this, SLOT(loadingProject()));
        connect(project, SIGNAL(projectStartSave()), this, SLOT(saveingProject()));
    }
    loadingProject();
}

void OperateSystemController::setOscInputPort(quint32 port)
{
    // The parameter is wider than a port so that bad values arrive unclipped: 70000 cast straight
    // to quint16 would open 4464. Callers pass 0x10000 on purpose to have a value refused and the
    // current port kept.
    if (port > 0xFFFF) {
        kWarn() << "Stored OSC input port is not a port number, the port stays:" << port;
        return;
    }
    if (OSCPort *input = kovra::workContextOscInputPort(m_workContext))
        input->setPort(quint16(port));
}

void OperateSystemController::loadingProject()
{
    QHash<QString, QByteArray> *datas = kovra::workContextProjectDatas(m_workContext);
    QHash<QString, QVariant> *values = kovra::workContextProjectValues(m_workContext);
    if (!datas || !values)
        return;
    // The keys map entry decides for the whole set: without it the project counts as having no
    // maps of its own and all three parts come from the application defaults.
    if (!datas->contains(kKeysMapKey)) {
        loadApplicationMap();
        return;
    }
    const quint32 version = quint32(kovra::workContextProjectVersion(m_workContext));
    KeysControlManager::instance()->loadMap(datas->value(kKeysMapKey), version);
    const QByteArray midi = datas->value(kMidiSetsKey);
    if (!midi.isEmpty())
        m_midi->restoreSettings(midi, version);
    if (values->contains(kPortKey)) {
        bool ok = false;
        // Read as 64 bits so that the range is checked before narrowing; 4294976296 would
        // otherwise shrink to 9000 and pass as a port.
        const qlonglong port = kovra::variantToInt<qlonglong>(values->value(kPortKey), &ok);
        // Out of range is refused; what does not convert counts as 0.
        setOscInputPort(!ok ? 0u : port < 0 || port > 0xFFFF ? 0x10000u : quint32(port));
    }
}

void OperateSystemController::saveingProject()
{
    saveProjectMap();
}

void OperateSystemController::saveProjectMap()
{
    QHash<QString, QByteArray> *datas = kovra::workContextProjectDatas(m_workContext);
    QHash<QString, QVariant> *values = kovra::workContextProjectValues(m_workContext);
    if (!datas || !values)
        return;
    // Written on every save, so the next load of this project takes its own maps and not the
    // application defaults.
    datas->insert(kKeysMapKey, KeysControlManager::instance()->saveMap());
    datas->insert(kMidiSetsKey, m_midi->saveSettings());
    // Without an input port an earlier stored number stays in the table.
    if (OSCPort *input = kovra::workContextOscInputPort(m_workContext))
        values->insert(kPortKey, int(input->port()));
}

void OperateSystemController::loadApplicationMap()
{
    if (!m_workContext)
        return;
    kovra::SettingsStore *settings = kovra::SettingsStore::instance();
    // Applies to stored blocks only. Each fallback below passes kMapVersion instead, so stored
    // keys may load with an old version while the missing MIDI block is replaced by an empty one
    // of the current version.
    const quint32 version = settings->value(kVersionKey).toUInt();
    const QByteArray keys = settings->value(kKeysMapKey).toByteArray();
    if (!keys.isEmpty())
        KeysControlManager::instance()->loadMap(keys, version);
    else
        KeysControlManager::instance()->loadMap(KeysControlManager::instance()->factoryMap(), kMapVersion);
    const QByteArray midi = settings->value(kMidiSetsKey).toByteArray();
    if (!midi.isEmpty())
        m_midi->restoreSettings(midi, version);
    else
        m_midi->restoreSettings(MidiSettingsKeeper::emptySettings(), kMapVersion);
    bool ok = false;
    const uint port = settings->value(kPortKey, kovra::kDefaultOscInputPort).toUInt(&ok);
    // Unlike in loadingProject(), a value that does not convert is refused here and the port
    // stays.
    setOscInputPort(ok ? port : 0x10000);
}

void OperateSystemController::loadFactoryMap()
{
    if (!m_workContext)
        return;
    // Changes only the maps in use; the stored defaults stay until saveApplicationMap() is called.
    KeysControlManager::instance()->loadMap(KeysControlManager::instance()->factoryMap(), kMapVersion);
    m_midi->restoreSettings(MidiSettingsKeeper::emptySettings(), kMapVersion);
    setOscInputPort(kovra::kDefaultOscInputPort);
}

void OperateSystemController::saveApplicationMap()
{
    if (!m_workContext)
        return;
    kovra::SettingsStore *settings = kovra::SettingsStore::instance();
    // Stored beside the blocks because loadApplicationMap() hands this number to their loaders.
    settings->setValue(kVersionKey, kMapVersion);
    settings->setValue(kKeysMapKey, KeysControlManager::instance()->saveMap());
    settings->setValue(kMidiSetsKey, m_midi->saveSettings());
    if (OSCPort *input = kovra::workContextOscInputPort(m_workContext))
        settings->setValue(kPortKey, int(input->port()));
}
