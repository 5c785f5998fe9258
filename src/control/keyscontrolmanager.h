#pragma once
#include <QByteArray>
#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QMultiHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <functional>

class QKeyEvent;


// One key bound, in one window scope, to one control address and the single
// argument it sends.
struct KeyMapRecord
{
    QKeySequence sequence;
    QString address;
    QVariant value;
    int scope = 0;

    bool operator==(const KeyMapRecord &o) const
    {
        return sequence == o.sequence && address == o.address && value == o.value && scope == o.scope;
    }
};

// Window scopes of keys and of key events.
enum KeyScope {
    KeyScopeGlobal = 0,
    KeyScopeCanvas = 1,
    KeyScopeConsole = 2,
    KeyScopeCanvasAndConsole = 3,
    KeyScopePixelMapping = 4,
    KeyScopeQml = 5,
    KeyScopeNone = 1000,
};

// The application's event filter that turns key presses into control
// messages through the keyboard map; unmapped presses go to the main
// window's own key handler, status tips to its status bar.
class KeysControlManager : public QObject
{
    Q_OBJECT
public:
    using KeyHandler = std::function<bool(QKeyEvent *, int)>;

    static KeysControlManager *instance();

    // The main window, its key handler and its UI mode (0: the console is
    // shown); keys pass untouched while there is none.
    void setMainWindow(QWidget *window, const KeyHandler &handler, const std::function<int()> &uiMode);
    QWidget *mainWindow() const { return m_mainWindow; }

    bool eventFilter(QObject *receiver, QEvent *event) override;

    int scopeForReceiver(const QObject *receiver) const;
    static bool scopeApplies(int recordScope, int eventScope);
    static int keySequenceModifiers(const QKeyEvent *event);

    bool processKeys(QKeyEvent *event, int scope);
    bool hasKey(QKeyEvent *event, int scope) const;

    void loadMap(const QByteArray &bytes, quint32 version);
    QByteArray saveMap() const;
    // Null when the bytes end early or are damaged.
    static bool readMap(const QByteArray &bytes, QList<KeyMapRecord> *records);
    static QByteArray writeMap(const QList<KeyMapRecord> &records);

    void addKey(const KeyMapRecord &record);
    void removeKey(const KeyMapRecord &record);
    void replaceKey(const KeyMapRecord &oldRecord, const KeyMapRecord &newRecord);
    void clearAddress(const QString &address);
    void clear();

    QByteArray factoryMap() const { return m_factoryMap; }
    const QMultiHash<QKeySequence, QString> &keyIndex() const { return m_keyIndex; }
    const QHash<QString, QList<KeyMapRecord>> &recordsByAddress() const { return m_recordsByAddress; }

    bool capturing() const { return m_capturing; }
    void setCapturing(bool on) { m_capturing = on; }

private:
    KeysControlManager();
    void buildFactoryMap();
    // The addresses a press is bound to, each once, most recently bound
    // first; empty for a pure modifier key.
    QStringList boundAddresses(const QKeySequence &sequence) const;
    const KeyMapRecord *applicable(const QString &address, const QKeySequence &sequence, int scope) const;
    static QKeySequence sequenceOf(const QKeyEvent *event);

    QByteArray m_factoryMap;
    QMultiHash<QKeySequence, QString> m_keyIndex;
    QHash<QString, QList<KeyMapRecord>> m_recordsByAddress;
    bool m_capturing = false;
    QPointer<QWidget> m_mainWindow;
    KeyHandler m_keyHandler;
    std::function<int()> m_uiMode;
};
