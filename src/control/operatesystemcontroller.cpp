#include "control/operatesystemcontroller.h"

#include "control/operatemodule.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>

OperateSystemController::OperateSystemController()
{
    m_changeTimer.setParent(this);
    m_changeTimer.setSingleShot(true);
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
    QMutexLocker lock(&m_controlLock);
    m_cacheValid = false;
    m_addressCache.clear();
}

void OperateSystemController::invalidCache()
{
    dropCache();
    if (QThread::currentThread() == thread()) {
        m_changeTimer.start();
    } else if (!m_restartQueued.exchange(true)) {
        // One queued restart stands for any number of invalidations.
        QMetaObject::invokeMethod(this, [this] {
            m_restartQueued = false;
            m_changeTimer.start();
        }, Qt::QueuedConnection);
    }
}

void OperateSystemController::registerModule(OperateModule *module)
{
    {
        QMutexLocker lock(&m_controlLock);
        m_modules.append(module);
    }
    invalidCache();
}

void OperateSystemController::unregisterModule(OperateModule *module)
{
    {
        QMutexLocker lock(&m_controlLock);
        m_modules.removeAll(module);
    }
    invalidCache();
}

bool OperateSystemController::isRegistered(const OperateModule *module)
{
    QMutexLocker lock(&m_controlLock);
    return m_modules.contains(const_cast<OperateModule *>(module));
}

QList<OperateModule *> OperateSystemController::modules()
{
    QMutexLocker lock(&m_controlLock);
    return m_modules;
}

void OperateSystemController::rebuildCache()
{
    m_addressCache.clear();
    for (OperateModule *module : qAsConst(m_modules)) {
        QMutexLocker moduleLock(&m_controlLock);
        const auto &items = module->m_operatedItems;
        for (auto it = items.constBegin(); it != items.constEnd(); ++it) {
            m_addressCache.insert(it.key(), it.value());
            for (const QString &alias : qAsConst(it.value()->m_aliases))
                m_addressCache.insert(alias, it.value());
        }
    }
    m_cacheValid = true;
}

QList<OperatedItem *> OperateSystemController::itemsForAddress(const QString &address)
{
    QMutexLocker lock(&m_controlLock);
    if (!m_cacheValid)
        rebuildCache();
    return m_addressCache.values(address);
}

bool OperateSystemController::execute(const QString &address, const QVariantList &arguments)
{
    QMutexLocker lock(&m_controlLock);
    const QList<OperatedItem *> items = itemsForAddress(address);
    for (OperatedItem *item : items)
        item->setWork(address, arguments);
    return !items.isEmpty();
}

QVariant OperateSystemController::value(const QString &address)
{
    QMutexLocker lock(&m_controlLock);
    const QList<OperatedItem *> items = itemsForAddress(address);
    for (OperatedItem *item : items) {
        const QVariant v = item->value(address);
        if (v.isValid())
            return v;
    }
    return QVariant();
}
