#pragma once
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QRecursiveMutex>
#include <QSet>
#include <QThread>
#include <atomic>
#include <set>

#include "core/lograte.h"
#include "devices/artnet/artnetnet.h"

class QUdpSocket;

// The Art-Net 3 enumerations, named through the meta-object system.
class ARTNET3
{
    Q_GADGET
public:
    enum ProgrammedAuthority { ProgrammedByUnknow = 0, ProgrammedByFrontPanel = 1, ProgrammedByNetwork = 2 };
    Q_ENUM(ProgrammedAuthority)
    enum ModeState { Mode_Unknown = 0, Mode_Locate = 1, Mode_Mute = 2, Mode_Normal = 3 };
    Q_ENUM(ModeState)
    enum ENUM_StyleCodes { StNode = 0, StController = 1, StMedia = 2, StRoute = 3, StBackup = 4, StConfig = 5,
                           StVisual = 6 };
    Q_ENUM(ENUM_StyleCodes)
    enum ENUM_PortTypes { PtDMX512 = 0, PtMIDI = 1, PtAvab = 2, PtColortranCMX = 3, PtADB625 = 4, PtArtNet = 5 };
    Q_ENUM(ENUM_PortTypes)
    enum ENUM_OpCodes {
        OpPoll = 0x2000, OpPollReply = 0x2100, OpDiagData = 0x2300, OpCommand = 0x2400, OpOutput = 0x5000,
        OpDmx = 0x5000, OpNzs = 0x5100, OpAddress = 0x6000, OpInput = 0x7000, OpTodRequest = 0x8000,
        OpTodData = 0x8100, OpTodControl = 0x8200, OpRdm = 0x8300, OpRdmSub = 0x8400, OpMedia = 0x9000,
        OpMediaPatch = 0x9100, OpMediaControl = 0x9200, OpMediaContrlReply = 0x9300, OpTimeCode = 0x9700,
        OpTimeSync = 0x9800, OpTrigger = 0x9900, OpDirectory = 0x9a00, OpDirectoryReply = 0x9b00,
        OpVideoSetup = 0xa010, OpVideoPalette = 0xa020, OpVideoData = 0xa040, OpMacMaster = 0xf000,
        OpMacSlave = 0xf100, OpFirmwareMaster = 0xf200, OpFirmwareReply = 0xf300, OpFileTnMaster = 0xf400,
        OpFileFnMaster = 0xf500, OpFileFnReply = 0xf600, OpIpProg = 0xf800, OpIpProgReply = 0xf900
    };
    Q_ENUM(ENUM_OpCodes)
    enum ENUM_NodeReportCodes {
        RcDebug = 0x0000, RcPowerOk = 0x0001, RcPowerFail = 0x0002, RcSocketWr1 = 0x0003, RcParseFail = 0x0004,
        RcUdpFail = 0x0005, RcShNameOk = 0x0006, RcLoNameOk = 0x0007, RcDmxError = 0x0008, RcDmxUdpFull = 0x0009,
        RcDmxRxFull = 0x000a, RcSwitchErr = 0x000b, RcConfigErr = 0x000c, RcDmxShort = 0x000d,
        RcFirmwareFail = 0x000e, RcUserFail = 0x000f
    };
    Q_ENUM(ENUM_NodeReportCodes)
    enum ENUM_AddressCommand {
        AcNone = 0x00, AcCancelMerge = 0x01, AcLedNormal = 0x02, AcLedMute = 0x03, AcLedLocate = 0x04,
        AcResetRxFlags = 0x05, AcMergeLtp0 = 0x10, AcMergeLtp1 = 0x11, AcMergeLtp2 = 0x12, AcMergeLtp3 = 0x13,
        AcMergeHtp0 = 0x50, AcMergeHtp1 = 0x51, AcMergeHtp2 = 0x52, AcMergeHtp3 = 0x53, AcArtNetSel0 = 0x60,
        AcArtNetSel1 = 0x61, AcArtNetSel2 = 0x62, AcArtNetSel3 = 0x63, AcAcnSel0 = 0x70, AcAcnSel1 = 0x71,
        AcAcnSel2 = 0x72, AcAcnSel3 = 0x73, AcClearOp0 = 0x90, AcClearOp1 = 0x91, AcClearOp2 = 0x92,
        AcClearOp3 = 0x93
    };
    Q_ENUM(ENUM_AddressCommand)
    enum ENUM_PriorityCodes { DpLow = 0x10, DpMed = 0x40, DpHigh = 0x80, DpCritical = 0xE0, DpVolatile = 0xF0 };
    Q_ENUM(ENUM_PriorityCodes)
};

// One received datagram.
struct ArtNetPacket {
    QHostAddress interfaceAddress;
    QHostAddress sender;
    quint16 senderPort = 0;
    QByteArray bytes;
};

struct ArtNetNodePort {
    qint32 portNumber = 0;
    quint8 bindIndex = 0;
    bool isInput = false;
    bool isOutput = false;
    qint32 protocol = 0;
    quint8 goodInput = 0, goodOutput = 0, swIn = 0, swOut = 0;
    QString text() const;
};

// One parsed ArtPollReply.
class ArtNetNode : public QObject
{
    Q_OBJECT
public:
    // The bytes must hold at least kMinReplySize; shorter replies are dropped before.
    ArtNetNode(const QByteArray &reply, const QHostAddress &sender, const QHostAddress &interfaceAddress,
               QObject *parent);
    static constexpr int kMinReplySize = 213;

    QString describe() const;
    QList<ArtNetNodePort> portsOfBind(quint8 bindIndex) const;
    ArtNetNodePort port(int i) const;
    bool isSameAs(const ArtNetNode &other) const;
    void mergeBoundPorts(quint8 bindIndex, const QList<ArtNetNodePort> &ports);

    QHostAddress ip, interfaceAddress;
    quint16 udpPort = 0;
    QString mac;
    QHostAddress bindIp;
    quint8 bindIndex = 0;
    quint16 version = 0;
    quint8 netSwitch = 0, subSwitch = 0;
    quint16 oem = 0;
    quint8 ubeaVersion = 0;
    quint16 esta = 0;
    bool ubeaPresent = false, rdmCapable = false, romBoot = false;
    ARTNET3::ProgrammedAuthority authority = ARTNET3::ProgrammedByUnknow;
    ARTNET3::ModeState modeState = ARTNET3::Mode_Unknown;
    QString shortName, longName, nodeReport;
    QList<ArtNetNodePort> ports;
    quint8 swVideo = 0, swMacro = 0, swRemote = 0;
    qint32 style = 0;
    bool supports15Bit = false, dhcpCapable = false, dhcpConfigured = false, webConfig = false;
};

// The discovery thread: polls every interface, answers polls and keeps the
// table of nodes that answered, by MAC text.
class ArtNetObserver : public QThread
{
    Q_OBJECT
public:
    ArtNetObserver();
    ~ArtNetObserver() override;

    // Takes the node lock and returns the node or none; the caller releases
    // the lock with unlockNodes in both cases.
    ArtNetNode *lockNode(const QString &mac);
    void unlockNodes();
    void requestRescan() { m_rescan = true; }
    QStringList nodeMacs();

    // What one sender, or all of them, can make the table hold.
    static constexpr int kMaxNodes = 256;
    static constexpr int kMaxNodesPerSender = 32;
    static constexpr int kMaxPortsPerNode = 32;
    // A node silent this long has missed a poll: a newcomer may take its place.
    static constexpr int kUnansweredMs = 8000;
    // Datagrams read from one socket in one pass, so that a pass always ends.
    static constexpr int kMaxReadsPerPass = 4096;
    // Changes of one node reach the controller at most this often.
    static constexpr int kChangeBatchMs = 250;

    // Datagrams taken from the sockets and handled since the start; for
    // tests and the benchmark.
    quint64 datagramsHandled() const { return m_handled; }

    static QByteArray pollPacket();
    // The reply for an interface address, with `mac` as the hardware address text.
    static QByteArray pollReplyPacket(const QHostAddress &interfaceAddress, const QString &mac);
    static const char *ownShortName();

signals:
    void nodeAcquired(const QString &mac);
    void nodeChanged(const QString &mac);
    void nodeGone(const QString &mac);

public slots:
    void receivePacket();

protected:
    void run() override;

private:
    void openSockets();
    void closeSockets();
    void handleQueue();
    void pollIfDue();
    void answerPoll(const QHostAddress &sender, const QHostAddress &interfaceAddress);
    void handleReply(const QByteArray &bytes, const QHostAddress &sender, const QHostAddress &interfaceAddress);
    void expireNodes();
    void flushChanges(bool force);
    // Makes room for a new node from `sender`; false when it is refused.
    bool admit(const QString &mac, const QHostAddress &sender);
    void forget(const QString &mac);
    void touch(const QString &mac, qint64 now);
    void refuse(const QHostAddress &sender, const QString &what);
    QHostAddress interfaceOf(const QHostAddress &destination, int interfaceIndex) const;

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_rescan{false};
    QHash<QHostAddress, QUdpSocket *> m_sockets;
    QUdpSocket *m_broadcastSocket = nullptr; // the wildcard socket: broadcasts reach only it
    QList<ArtNetPacket> m_queue;
    qint64 m_lastPoll = -1;
    QMap<QString, ArtNetNode *> m_nodes;
    QMap<QString, qint64> m_lastSeen;
    // The same times, oldest first, and who announced each node.
    std::set<std::pair<qint64, QString>> m_byAge;
    QHash<QString, quint32> m_senderOf;
    QHash<quint32, int> m_nodesOfSender;
    QSet<QString> m_pendingChanges;
    qint64 m_lastChangeFlush = 0;
    // One line a second per sender, 16 a second in all.
    kovra::LogRate m_refusals{1000, 256, [] { return kovra::artnet::nowMs() * 1000; }, 16};
    std::atomic<quint64> m_handled{0};
    QRecursiveMutex m_nodeLock;
};
