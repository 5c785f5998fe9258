#pragma once
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <functional>

class OSCListener;
class OSCMessage;
class OperateModule;
class OperateSystemController;
class OperatedItem;
class Parameter;
class QDateTime;
class QRecursiveMutex;
class WorkContext;

// Argument type codes of operated items.
enum OperatedArgumentType {
    OperatedArgInt = 0,
    OperatedArgFloat = 1,
    OperatedArgDouble = 2,
    OperatedArgOnOff = 3,
    OperatedArgBool = 4,
    OperatedArgText = 5,
};

// One address that can be driven from outside: its handler runs on the
// item's (the main) thread, queued after setWork.
class OperatedItem : public QObject
{
    Q_OBJECT
public:
    using ValueGetter = std::function<QVariant()>;

    OperateModule *module() const { return m_module; }
    QString address() const { return m_address; }
    QString title() const { return m_title; }
    QString link() const { return m_link; }
    QString helpTemplate() const { return m_helpTemplate; }
    QStringList aliases() const { return m_aliases; }
    bool isBranch() const { return m_branch; }
    QList<int> argumentTypes() const { return m_argumentTypes; }
    void setValueGetter(const ValueGetter &getter) { m_valueGetter = getter; }

    virtual void setWork(const QString &address, const QVariantList &arguments);
    virtual QVariant value(const QString &address) const;
    QString helpText() const;

signals:
    void changing();
    void doSetWork(const QVariantList &params);
    void doSetWorkBranch(const QString &adr, const QVariantList &params);

private:
    friend class OperateModule;
    friend class OperateSystemController;
    OperatedItem(OperateModule *module, const QString &address, bool branch);

    OperateModule *m_module;
    QString m_address;
    QString m_title;
    QString m_link;
    QString m_helpTemplate;
    QStringList m_aliases;
    ValueGetter m_valueGetter;
    bool m_branch;
    QList<int> m_argumentTypes;
};

// What modules need of the control system, which lives above them and
// installs this before any module exists. Without it a module stands alone:
// no registry, no input port, no loading project, and its main-thread work
// is queued to the application.
class OperateSystemLink
{
public:
    virtual ~OperateSystemLink() = default;
    virtual void registerModule(OperateModule *module) = 0;
    virtual void unregisterModule(OperateModule *module) = 0;
    // A new item: announce its changes and rebuild the address cache.
    virtual void itemAdded(OperatedItem *item) = 0;
    virtual void invalidCache() = 0;
    // The work context's OSC input port offers messages under `root` to the
    // listener, until it stops listening (which waits for a dispatch inside it).
    virtual void listen(WorkContext *context, const QString &root, OSCListener *listener) = 0;
    virtual void stopListening(WorkContext *context, OSCListener *listener) = 0;
    virtual bool projectLoading(WorkContext *context) = 0;
    // Has callInMainThreadSlot; null queues to the application.
    virtual QObject *mainThreadReceiver(WorkContext *context) = 0;
};

void setOperateSystemLink(OperateSystemLink *link);

// The control lock: taken before module item or handler tables are read
// or changed. No handler runs while it is held.
QRecursiveMutex *operateControlLock();
// Makes the control system rebuild its address cache.
void invalidOperateSystemCache();

// The receiving side of the OSC dispatch for control modules: finds the item
// of a message (exact address, else the longest registered prefix)
// and moves the work to the main thread.
class OSCListener
{
public:
    explicit OSCListener(WorkContext *workContext);
    virtual ~OSCListener();

    // Defined with the control system, whose ports hand the messages over.
    bool processMessage(const QDateTime &time, const OSCMessage &message);
    // What processMessage does with a message's address; its arguments are
    // asked for only when an item takes it.
    bool takeMessage(const QString &address, const std::function<QVariantList()> &arguments);

    void addAddressHandler(const QString &address, OperatedItem *item);
    void addPrefixHandler(const QString &prefix, OperatedItem *item);
    void clearHandlers();
    WorkContext *workContext() const { return m_workContext; }

protected:
    // The item that takes `address` now; call under the control lock.
    OperatedItem *findHandler(const QString &address) const;

private:
    WorkContext *m_workContext;
    QHash<QString, OperatedItem *> m_exactHandlers;
    QMap<QString, OperatedItem *> m_prefixHandlers;
    const quint64 m_serial; // identifies the listener to work queued for it
};

// Base of every controllable object: owns its items and registers itself
// with the control system for its lifetime.
class OperateModule : public OSCListener
{
public:
    using Handler = std::function<void(const QVariantList &)>;
    using BranchHandler = std::function<void(const QString &, const QVariantList &)>;

    explicit OperateModule(WorkContext *workContext);
    ~OperateModule() override;

    void registerRoot(const QString &address);
    void setRootAddress(const QString &address);
    void setRootAddresses(const QStringList &addresses);
    QStringList rootAddresses() const { return m_rootAddresses; }
    // Heads the module's section of the control help page.
    QString moduleHelp() const { return m_moduleHelp; }
    void setModuleHelp(const QString &text) { m_moduleHelp = text; }

    OperatedItem *addOperatedItem(const QString &address, const QList<int> &argumentTypes,
                                  const Handler &handler, const QString &helpText);
    OperatedItem *addOperatedBranch(const QString &prefix, const BranchHandler &handler,
                                    const QString &helpText);
    void addOperatedItemAlias(const QString &address, const QString &alias);
    void setOperatedItemTitle(const QString &address, const QString &title);
    void setOperatedItemLink(const QString &address, const QString &link);
    void removeAllOperatedItems();
    // As removeAllOperatedItems, but the old items live on until the work
    // already queued for them has run (a rebuild while messages arrive).
    void retireAllOperatedItems();

    // Items of a parameter under `addressPrefix` (which ends in "/"): the
    // main item, or null for parameters that are not controllable.
    OperatedItem *addParameterItems(const QString &addressPrefix, const QString &titlePrefix,
                                    Parameter *parameter);

    QMap<QString, OperatedItem *> operatedItems() const;
    OperatedItem *operatedItem(const QString &address) const;

private:
    friend class OperateSystemController;
    OperatedItem *insertItem(OperatedItem *item);
    OperatedItem *finishItem(OperatedItem *item);
    static void disposeItem(OperatedItem *item);
    void clearItems(bool retire);

    QMap<QString, OperatedItem *> m_operatedItems;
    // Items whose address was given again: they leave the item map but keep
    // answering through the handler tables until the next rebuild.
    QList<OperatedItem *> m_replacedItems;
    QStringList m_rootAddresses;
    // Retired items not yet deleted; the module's end deletes them with it.
    QList<QPointer<OperatedItem>> m_retiredItems;
    QString m_moduleHelp;
};
