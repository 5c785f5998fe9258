/*
 * Gives a QML scene its OSC types: a message value, an item that sends and an item that receives.
 * Incoming packets reach the receiver's recievePacket slot, and the scene gets them as OSCMsg
 * values through recieveMessage. Outgoing messages start at one of the send calls, which take a
 * command and up to four arguments. Port, address, bundling and frequency are properties with
 * change signals, so a scene can bind to them.
 */
#pragma once
#include <QHostAddress>
#include <QQuickItem>
#include <QStringList>
#include <QVariant>

class OSCPacket;
class OSCPort;

// One received OSC message as a scene sees it.
class OSCMsg
{
    // A gadget is a plain value without signals: it can be copied freely, but a binding on one of
    // its properties is not told when a setter changes it.
    Q_GADGET
    Q_PROPERTY(QString command READ command WRITE setCommand)
    Q_PROPERTY(QStringList commandSplitted READ commandSplitted)
    Q_PROPERTY(QVariant param1 READ param1 WRITE setParam1)
    Q_PROPERTY(QVariant param2 READ param2 WRITE setParam2)
    Q_PROPERTY(QVariant param3 READ param3 WRITE setParam3)
    Q_PROPERTY(QVariant param4 READ param4 WRITE setParam4)
    Q_PROPERTY(int paramsCount READ paramsCount)
public:
    OSCMsg() = default;
    OSCMsg(const QString &address, const QVariantList &arguments);

    QString command() const { return m_command; }
    QStringList commandSplitted() const { return m_split; }
    QVariant param1() const { return m_params[0]; }
    QVariant param2() const { return m_params[1]; }
    QVariant param3() const { return m_params[2]; }
    QVariant param4() const { return m_params[3]; }
    int paramsCount() const { return m_count; }
    // Neither a property nor invokable, so only C++ can read the list; a scene sees the arguments
    // through param1 to param4.
    QVariantList arguments() const { return m_arguments; }

    Q_INVOKABLE void setCommand(const QString &command);
    Q_INVOKABLE void setParam1(const QVariant &v) { setParam(0, v); }
    Q_INVOKABLE void setParam2(const QVariant &v) { setParam(1, v); }
    Q_INVOKABLE void setParam3(const QVariant &v) { setParam(2, v); }
    Q_INVOKABLE void setParam4(const QVariant &v) { setParam(3, v); }

private:
    // Changes one slot only. The index is not checked, so callers must pass 0 to 3. m_count and
    // m_arguments stay as they are: after setParam1(5) on a default message, param1 is 5 and
    // paramsCount is still 0.
    void setParam(int i, const QVariant &v)
    {
        if (m_params[i] != v)
            m_params[i] = v;
    }
    QString m_command;
    QStringList m_split;
    // Slots that were not filled hold an invalid QVariant, which QML sees as undefined.
    QVariant m_params[4];
    int m_count = 0;
    QVariantList m_arguments;
};
// Lets an OSCMsg travel inside a QVariant. It has to follow the full class definition.
Q_DECLARE_METATYPE(OSCMsg)

// Sends OSC messages from a scene, one datagram each or timed bundles.
class OSCSender : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(int port READ port WRITE setPort NOTIFY portChanged)
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY addressChanged)
    Q_PROPERTY(bool bundle READ bundle WRITE setBundle NOTIFY bundleChanged)
    Q_PROPERTY(double frequency READ frequency WRITE setFrequency NOTIFY frequencyChanged)
public:
    explicit OSCSender(QQuickItem *parent = nullptr);
    ~OSCSender() override;

    int port() const { return m_port; }
    QString address() const { return m_address; }
    bool bundle() const { return m_bundle; }
    double frequency() const { return m_frequency; }
    OSCPort *oscPort() const { return m_oscPort; }
    // 1000 / frequency, kept within 1..10000 ms.
    static int intervalFor(double frequency);

    Q_INVOKABLE void send(const QString &cmd);
    Q_INVOKABLE void sendP1(const QString &cmd, const QVariant &p1);
    Q_INVOKABLE void sendP2(const QString &cmd, const QVariant &p1, const QVariant &p2);
    Q_INVOKABLE void sendP3(const QString &cmd, const QVariant &p1, const QVariant &p2, const QVariant &p3);
    Q_INVOKABLE void sendP4(const QString &cmd, const QVariant &p1, const QVariant &p2, const QVariant &p3,
                            const QVariant &p4);

signals:
    void beforeSend();
    void afterSend();
    void portChanged(int port);
    void addressChanged(QString address);
    void bundleChanged(bool bundle);
    void frequencyChanged(double frequency);

public slots:
    void setPort(int port);
    void setAddress(const QString &address);
    void setBundle(bool bundle);
    void setFrequency(double frequency);

private:
    void openPort();
    // Takes a list of arguments but is neither a slot nor invokable, so a scene is limited to the
    // four arguments of sendP4.
    void sendArguments(const QString &cmd, const QVariantList &arguments);

    int m_port = 7555;
    QString m_address = QHostAddress(QHostAddress::LocalHost).toString();
    bool m_bundle = false;
    double m_frequency = 30.0;
    OSCPort *m_oscPort = nullptr;
    // Has no property, so a scene cannot change it.
    QHostAddress m_bindAddress = QHostAddress(QHostAddress::LocalHost);
};

// Listens on a UDP port (or shares the editor's OSC input) and hands each
// received message to the scene on the main thread.
class OSCReciever : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(int port READ port WRITE setPort NOTIFY portChanged)
public:
    explicit OSCReciever(QQuickItem *parent = nullptr);
    ~OSCReciever() override;

    int port() const { return m_port; }
    OSCPort *oscPort() const { return m_oscPort; }
    // The messages of a packet in order, nested bundles flattened.
    static QList<OSCMsg> messagesOf(const OSCPacket *packet);

    Q_INVOKABLE void suspend();
    Q_INVOKABLE void resume();

signals:
    // The message goes by value, so a handler keeps its own copy.
    void recieveMessage(OSCMsg msg);
    void portChanged(int port);

public slots:
    void setPort(int port);
    void recievePacket(OSCPacket *msg);

private:
    void openPort();

    int m_port = 7556;
    OSCPort *m_oscPort = nullptr;
    // Names one single connection, so it can be cut without touching others. It is invalid until
    // assigned.
    QMetaObject::Connection m_sharedLink;
};
