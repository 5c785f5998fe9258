/*
 * Runs the sending side of one PixelPusher: it sleeps on the record's frameCondition until
 * dataReady, packs the dirty strips into datagrams and sends them over UDP with a pause after
 * each. stripLock covers the packing and conditionLock covers the wait; where both are held,
 * stripLock is taken first. The thread ends on cancel() or once the record's changedFlag is set.
 */
#include "devices/pixelpusher/cardthread.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QUdpSocket>
#include <QtEndian>
#include <cmath>

#include "core/msglog.h"
#include "devices/pixelpusher/deviceregistry.h"
#include "devices/pixelpusher/pixelpusher.h"
#include "devices/pixelpusher/pusherstrip.h"

CardThread::CardThread(PixelPusher *record, int port, DeviceRegistry *registry)
    : QThread(nullptr), m_record(record), m_registry(registry), m_packets(8),
      m_address(record->header.ipAddress), m_port(record->port > 0 ? record->port : PixelPusher::kFallbackPort)
{
    Q_UNUSED(port);
    moveToThread(this);
}

CardThread::~CardThread() = default;

bool CardThread::cancel()
{
    // Set before the lock is taken. The thread tests the flag under conditionLock, so it either
    // sees it or is already waiting and gets the wake-up. This call does not wait for the thread
    // to end.
    m_cancel = true;
    // Out of its wait now rather than at the next time-out.
    QMutexLocker lock(&m_record->conditionLock);
    m_record->frameCondition.wakeAll();
    return true;
}

qint64 CardThread::basePauseFor(quint32 updatePeriod, float multiplier)
{
    // A period of 16667 gives 17; with a multiplier of 1.5 the product 25.5 is cut to 25.
    qint64 base = 4;
    if (updatePeriod > 1000 && updatePeriod < 100000)
        base = qint64(std::ceil(updatePeriod / 1000.0));
    return qint64(float(base) * multiplier);
}

void CardThread::run()
{
    ++m_record->senderActive;
    // Created here and not in the constructor, so that the socket belongs to the thread that uses
    // it.
    m_socket = new QUdpSocket();
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    qCInfo(lcMsg).noquote() << "Start the pixels sending thread for:" + m_record->describeText();
    int frames = 0;
    QElapsedTimer window;
    window.start();
    while (!m_cancel) {
        if (m_record->changedFlag)
            break;
        {
            QMutexLocker lock(&m_record->conditionLock);
            while (!m_record->dataReady && !m_cancel && !m_record->changedFlag)
                m_record->frameCondition.wait(&m_record->conditionLock, 500);
        }
        if (m_cancel || m_record->changedFlag)
            break;
        if (sendFrame() > 0)
            ++frames;
        if (window.elapsed() > 1000) {
            // 45 frames in 1500 ms give 30 per second. While no frame comes, this line isn't
            // reached and the last rate stands.
            m_record->measuredRate = 1000.0 / double(window.elapsed()) * frames;
            frames = 0;
            window.restart();
        }
    }
    delete m_socket;
    m_socket = nullptr;
    qCInfo(lcMsg).noquote() << "Stop the pixels sending thread for:" + m_record->describeText();
    // A frame left ready would keep the controller's waits and its frame
    // path blocked until a successor takes it.
    QMutexLocker lock(&m_record->conditionLock);
    --m_record->senderActive;
    m_record->dataReady = false;
    m_record->frameCondition.wakeAll();
}

int CardThread::sendFrame()
{
    int k = 0;
    qint64 pause = 0;
    {
        QMutexLocker strips(&m_record->stripLock);
        const float scale = float(m_registry->powerScale.load());
        m_basePause = basePauseFor(m_record->updatePeriod, m_record->pauseMultiplier);
        pause = m_basePause + m_addedPause + m_record->extraDelay();
        m_record->currentDelay = int(pause);
        // Zero strips a datagram would never advance: one strip each.
        const int perPacket = qMax(1, m_record->maxStripsPerPacket.load());
        const QList<PusherStrip *> &list = m_record->strips();
        int j = 0;
        while (j < list.size()) {
            if (k >= m_packets.size())
                m_packets.resize(k + 1);
            QByteArray &packet = m_packets[k];
            packet.clear();
            uchar counter[4];
            qToLittleEndian<quint32>(quint32(m_datagramCounter), counter);
            packet.append(reinterpret_cast<const char *>(counter), 4);
            bool any = false;
            // Clean strips use up places too: with two per packet and strips 0, 3 and 4 of five
            // dirty, three datagrams carry one strip each. A group with no dirty strip takes no
            // counter value, and its buffer is filled again by the next group.
            for (int taken = 0; taken < perPacket && j < list.size(); ++taken, ++j) {
                PusherStrip *s = list[j];
                if (!s->dirty)
                    continue;
                s->brightness = scale;
                packet.append(char(quint8(s->index)));
                packet.append(s->packBytes());
                any = true;
            }
            if (any) {
                ++m_datagramCounter;
                ++k;
            }
        }
        // Everything to send is in m_packets by now, so the strips are free again before the slow,
        // paced sending starts.
        QMutexLocker condition(&m_record->conditionLock);
        m_record->dataReady = false;
        m_record->frameCondition.wakeAll();
    }
    if (k == 0)
        return 0;
    int total = 0;
    for (int i = 0; i < k; ++i) {
        const QByteArray &packet = m_packets[i];
        if (!m_socket || m_socket->writeDatagram(packet, m_address, quint16(m_port)) < 0)
            qCWarning(lcMsg).noquote() << "PixelPusher data packet sending is failed, error:" +
                                              (m_socket ? m_socket->errorString() : QStringLiteral("no socket"));
        total += packet.size();
        // The sum can be negative if the added pause is, and as an unsigned number that would be a
        // very long sleep.
        if (pause > 0 && !m_cancel)
            msleep(quint32(pause));
        // A cancelled thread ends now; the rest of the frame is not wanted.
        if (m_cancel)
            break;
    }
    return total;
}
