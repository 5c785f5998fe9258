#include "params/operatemodule.h"

#include "core/callinmainfunc.h"
#include "core/numbers.h"
#include "core/prefixlookup.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QRecursiveMutex>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

namespace {

// Listeners by serial, so that work queued to the main thread can find its
// listener again, or learn that it is gone. Guarded by the control lock.
QHash<quint64, OSCListener *> &listenersBySerial()
{
    static QHash<quint64, OSCListener *> listeners;
    return listeners;
}

quint64 nextSerial()
{
    static std::atomic<quint64> serial{0};
    return ++serial;
}

OperateSystemLink *g_link = nullptr;

QRecursiveMutex *controlLock()
{
    return operateControlLock();
}

// An argument an item takes as an integer may come as any OSC or MIDI
// number: one outside int's range (or NaN) would make the handler's toInt()
// undefined or wrap it to a small valid number, so it is clamped here, once
// for every handler. NaN becomes no value, which handlers refuse.
QVariantList integersClamped(const QList<int> &types, QVariantList arguments)
{
    for (int i = 0; i < arguments.size() && i < types.size(); ++i) {
        const int type = types.at(i);
        if (type != OperatedArgInt && type != OperatedArgOnOff && type != OperatedArgBool)
            continue;
        QVariant &a = arguments[i];
        switch (a.userType()) {
        case QMetaType::Double:
        case QMetaType::Float: {
            const double d = a.toDouble();
            if (std::isnan(d))
                a = QVariant();
            else if (d < double(INT_MIN) || d > double(INT_MAX))
                a = kovra::variantToInt<int>(a);
            break;
        }
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::UInt:
            a = kovra::variantToInt<int>(a);
            break;
        default:
            break;
        }
    }
    return arguments;
}

} // namespace

void setOperateSystemLink(OperateSystemLink *link)
{
    g_link = link;
}

QRecursiveMutex *operateControlLock()
{
    static QRecursiveMutex lock;
    return &lock;
}

void invalidOperateSystemCache()
{
    if (g_link)
        g_link->invalidCache();
}

// ---- OperatedItem

OperatedItem::OperatedItem(OperateModule *module, const QString &address, bool branch)
    : m_module(module), m_address(address), m_title(address), m_branch(branch)
{
    // Handlers run in the item's thread, which must be the main thread even
    // when a module builds its items elsewhere.
    QCoreApplication *app = QCoreApplication::instance();
    if (app && thread() != app->thread())
        moveToThread(app->thread());
}

void OperatedItem::setWork(const QString &address, const QVariantList &arguments)
{
    const QVariantList clamped = integersClamped(m_argumentTypes, arguments);
    if (m_branch)
        emit doSetWorkBranch(address, clamped);
    else
        emit doSetWork(clamped);
}

QVariant OperatedItem::value(const QString &) const
{
    if (m_branch || !m_valueGetter)
        return QVariant();
    return m_valueGetter();
}

QString OperatedItem::helpText() const
{
    QString text = m_helpTemplate;
    text.replace(QLatin1String("%ADDR%"), m_address);
    text.replace(QLatin1String("%LNK%"), m_link);
    return text;
}

// ---- OSCListener

OSCListener::OSCListener(WorkContext *workContext)
    : m_workContext(workContext), m_serial(nextSerial())
{
    QMutexLocker lock(controlLock());
    listenersBySerial().insert(m_serial, this);
}

OSCListener::~OSCListener()
{
    // Waits for a dispatch that is inside this listener to return.
    if (g_link)
        g_link->stopListening(m_workContext, this);
    QMutexLocker lock(controlLock());
    listenersBySerial().remove(m_serial);
    m_exactHandlers.clear();
    m_prefixHandlers.clear();
}

OperatedItem *OSCListener::findHandler(const QString &address) const
{
    const auto exact = m_exactHandlers.constFind(address);
    if (exact != m_exactHandlers.constEnd())
        return exact.value();
    // The longest registered prefix; the walk from the greatest key down
    // that takes the first prefix ends on the same key.
    const auto prefix = longestPrefixKey(m_prefixHandlers, address, address.size());
    return prefix == m_prefixHandlers.constEnd() ? nullptr : prefix.value();
}

bool OSCListener::takeMessage(const QString &messageAddress, const std::function<QVariantList()> &messageArguments)
{
    if (g_link && g_link->projectLoading(m_workContext))
        return false;
    QMutexLocker lock(controlLock());
    const QString address = messageAddress;
    if (!findHandler(address))
        return false;
    // The item is looked up again on the main thread: the module may have
    // rebuilt its items, or be gone, by the time the call runs.
    const quint64 serial = m_serial;
    const QVariantList arguments = messageArguments();
    callInMainThread(g_link ? g_link->mainThreadReceiver(m_workContext) : nullptr, [serial, address, arguments] {
        QMutexLocker lock(controlLock());
        OSCListener *listener = listenersBySerial().value(serial);
        if (!listener)
            return;
        if (OperatedItem *item = listener->findHandler(address))
            item->setWork(address, arguments);
    });
    return true;
}

void OSCListener::addAddressHandler(const QString &address, OperatedItem *item)
{
    QMutexLocker lock(controlLock());
    m_exactHandlers.insert(address, item);
}

void OSCListener::addPrefixHandler(const QString &prefix, OperatedItem *item)
{
    QMutexLocker lock(controlLock());
    m_prefixHandlers.insert(prefix, item);
}

void OSCListener::clearHandlers()
{
    QMutexLocker lock(controlLock());
    m_exactHandlers.clear();
    m_prefixHandlers.clear();
}

// ---- OperateModule

OperateModule::OperateModule(WorkContext *workContext) : OSCListener(workContext)
{
    if (g_link)
        g_link->registerModule(this);
}

OperateModule::~OperateModule()
{
    if (g_link)
        g_link->unregisterModule(this);
    removeAllOperatedItems();
}

void OperateModule::registerRoot(const QString &address)
{
    if (g_link)
        g_link->listen(workContext(), address, this);
}

void OperateModule::setRootAddress(const QString &address)
{
    m_rootAddresses = QStringList{address};
    registerRoot(address);
}

void OperateModule::setRootAddresses(const QStringList &addresses)
{
    m_rootAddresses = addresses;
    for (const QString &address : addresses)
        registerRoot(address);
}

OperatedItem *OperateModule::insertItem(OperatedItem *item)
{
    QMutexLocker lock(controlLock());
    if (OperatedItem *old = m_operatedItems.value(item->m_address))
        m_replacedItems.append(old);
    m_operatedItems.insert(item->m_address, item);
    if (item->m_branch)
        addPrefixHandler(item->m_address, item);
    else
        addAddressHandler(item->m_address, item);
    return item;
}

OperatedItem *OperateModule::addOperatedItem(const QString &address, const QList<int> &argumentTypes,
                                             const Handler &handler, const QString &helpText)
{
    auto *item = new OperatedItem(this, address, false);
    item->m_argumentTypes = argumentTypes;
    item->m_helpTemplate = helpText;
    if (handler)
        QObject::connect(item, &OperatedItem::doSetWork, item, handler, Qt::QueuedConnection);
    return finishItem(insertItem(item));
}

OperatedItem *OperateModule::addOperatedBranch(const QString &prefix, const BranchHandler &handler,
                                               const QString &helpText)
{
    auto *item = new OperatedItem(this, prefix, true);
    item->m_helpTemplate = helpText;
    if (handler)
        QObject::connect(item, &OperatedItem::doSetWorkBranch, item, handler, Qt::QueuedConnection);
    return finishItem(insertItem(item));
}

OperatedItem *OperateModule::finishItem(OperatedItem *item)
{
    registerRoot(item->m_address);
    if (g_link)
        g_link->itemAdded(item);
    return item;
}

void OperateModule::addOperatedItemAlias(const QString &address, const QString &alias)
{
    {
        QMutexLocker lock(controlLock());
        OperatedItem *item = m_operatedItems.value(address);
        if (!item)
            return;
        item->m_aliases.append(alias);
        if (item->m_branch)
            addPrefixHandler(alias, item);
        else
            addAddressHandler(alias, item);
    }
    registerRoot(alias);
    invalidOperateSystemCache();
}

void OperateModule::setOperatedItemTitle(const QString &address, const QString &title)
{
    QMutexLocker lock(controlLock());
    if (OperatedItem *item = m_operatedItems.value(address))
        item->m_title = title;
}

void OperateModule::setOperatedItemLink(const QString &address, const QString &link)
{
    QMutexLocker lock(controlLock());
    if (OperatedItem *item = m_operatedItems.value(address))
        item->m_link = link;
}

void OperateModule::removeAllOperatedItems()
{
    clearItems(false);
}

void OperateModule::retireAllOperatedItems()
{
    clearItems(true);
}

void OperateModule::clearItems(bool retire)
{
    QMutexLocker lock(controlLock());
    QList<OperatedItem *> old = m_operatedItems.values() + m_replacedItems;
    m_operatedItems.clear();
    m_replacedItems.clear();
    if (!retire) {
        for (const QPointer<OperatedItem> &item : qAsConst(m_retiredItems))
            if (item)
                old.append(item.data());
        m_retiredItems.clear();
    }
    for (OperatedItem *item : qAsConst(old)) {
        if (retire) {
            // Queued work runs before the deferred delete posted after it.
            m_retiredItems.append(item);
            item->deleteLater();
        } else {
            disposeItem(item);
        }
    }
    m_retiredItems.erase(std::remove_if(m_retiredItems.begin(), m_retiredItems.end(),
                                        [](const QPointer<OperatedItem> &p) { return p.isNull(); }),
                         m_retiredItems.end());
    invalidOperateSystemCache();
    // Under the same lock, so no reader ever sees a deleted item.
    clearHandlers();
}

void OperateModule::disposeItem(OperatedItem *item)
{
    // An item lives in the main thread and may be running a handler there:
    // a rebuild from another thread leaves its deletion to that thread.
    if (item->thread() == QThread::currentThread())
        delete item;
    else
        item->deleteLater();
}

QMap<QString, OperatedItem *> OperateModule::operatedItems() const
{
    QMutexLocker lock(controlLock());
    return m_operatedItems;
}

OperatedItem *OperateModule::operatedItem(const QString &address) const
{
    QMutexLocker lock(controlLock());
    return m_operatedItems.value(address);
}
