#pragma once
#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QRecursiveMutex>
#include <QString>
#include <QWaitCondition>
#include <array>
#include <atomic>

class PusherStrip;

// The 24-byte header every discovery datagram begins with; values
// little-endian.
struct DeviceHeader
{
    static constexpr int kSize = 24;
    // False for a datagram shorter than the header.
    static bool parse(const QByteArray &datagram, DeviceHeader &out);

    std::array<quint8, 6> mac{};
    std::array<quint8, 4> ip{};
    quint8 deviceType = 0;
    quint8 protocolVersion = 0;
    quint16 vendorId = 0;
    quint16 productId = 0;
    quint16 hardwareRevision = 0;
    quint16 softwareRevision = 0;
    quint32 linkSpeed = 0;
    QByteArray payload;
    quint32 ipAddress = 0; // first octet in the top byte
    QString macText;

    QString ipText() const; // dotted
    QString toString() const;
};

// One PixelPusher controller as its discovery datagrams describe it, with
// its strips and the pacing its card thread uses.
class PixelPusher
{
public:
    static constexpr int kMinPayload = 28;
    static constexpr int kDefaultPort = 9798;
    static constexpr int kFallbackPort = 9897;
    // A controller drives eight strips (the datagram has eight strip
    // flags); a strip's pixels, at six bytes each, must fit one datagram
    // with its counter and strip number. Larger announcements are clamped.
    static constexpr int kMaxStrips = 8;
    static constexpr int kMaxPixelsPerStrip = (65507 - 4 - 1) / 6;

    PixelPusher(const QByteArray &payload, const DeviceHeader &header);
    ~PixelPusher();
    PixelPusher(const PixelPusher &) = delete;
    PixelPusher &operator=(const PixelPusher &) = delete;

    void initPusher();
    void updateFrom(const PixelPusher &other);
    void refreshValues(const PixelPusher &other);
    bool sameSetup(const PixelPusher *other) const;
    void raiseThrottleDelay(qint64 ms);
    void lowerThrottleDelay(qint64 ms);
    qint64 extraDelay() const { return autothrottle ? throttleDelay.load() : 0; }

    QString macText() const { return header.macText; }
    int stripPixelCount(int index) const;
    int effectivePort() const { return port < 1 ? kFallbackPort : port; }
    QString addressText() const;
    QString describeText() const;
    void setCorrectionEnabled(bool on);
    void invalidateCorrectionTables();
    PusherStrip *strip(int index) const;
    const QList<PusherStrip *> &strips() const { return m_strips; }
    int stripCount() const { return m_strips.size(); }

    DeviceHeader header;
    int stripsAttached = 0;
    // Refreshed by discovery's thread from every datagram while the card
    // thread paces and packs by them.
    std::atomic<int> maxStripsPerPacket{0};
    int pixelsPerStrip = 0;
    std::atomic<quint32> updatePeriod{0};
    std::atomic<quint32> powerTotal{0};
    std::atomic<quint32> deltaSequence{0};
    qint32 controllerOrdinal = 0;
    qint32 groupOrdinal = 0;
    qint16 artnetUniverse = 0;
    qint16 artnetChannel = 0;
    qint16 port = kDefaultPort;
    std::array<bool, 8> stripFlags{};
    // The datagram announced more strips or pixels than are kept.
    bool clamped = false;
    // Where its first discovery datagram came from (IPv4, host order).
    quint32 senderAddress = 0;

    std::atomic<qint64> throttleDelay{0};
    std::atomic<bool> autothrottle{false};
    std::atomic<bool> changedFlag{false};
    std::atomic<bool> dataReady{false};
    // Card threads running for this record (a retiring one may overlap
    // its successor): waits for the sender give up when none does.
    std::atomic<int> senderActive{0};
    QRecursiveMutex stripLock;
    QMutex conditionLock;
    QWaitCondition frameCondition;
    std::atomic<double> measuredRate{0.0};
    std::atomic<int> currentDelay{0};
    std::atomic<float> pauseMultiplier{1.0f};

private:
    void makeStrips();
    void destroyStrips();

    QList<PusherStrip *> m_strips;
};
