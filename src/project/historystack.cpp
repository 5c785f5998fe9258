/*
 * Keeps undo states as compressed points, either whole or as the XOR against the point before, and
 * rebuilds a requested one by walking from a whole point. A demand only emits a signal; the bytes
 * come back through addState, which stores them or parks them for the timer. The current index
 * marks the state in use, and storing a point removes those after it. Suspension by an edit and
 * the quiet time of a restore are separate flags that both hold demands back.
 */
#include "project/historystack.h"

#include <QDateTime>
#include <QTimer>

#include "core/msglog.h"

namespace {

HistoryStack *g_instance = nullptr;

// Both arrays must have the same size, as the loop runs over a's length and reads b. The same
// operation makes and applies a delta: 0x41 ^ 0x43 = 0x02, and 0x41 ^ 0x02 = 0x43.
QByteArray xorOf(const QByteArray &a, const QByteArray &b, bool *differs)
{
    QByteArray out(a.size(), '\0');
    const char *pa = a.constData();
    const char *pb = b.constData();
    char *po = out.data();
    bool any = false;
    for (int i = 0; i < a.size(); ++i) {
        po[i] = char(pa[i] ^ pb[i]);
        any |= po[i] != 0;
    }
    if (differs)
        *differs = any;
    return out;
}

// The difference taken as unsigned: a clock that went backwards counts as a
// long pause.
bool pausedLongEnough(qint64 now, qint64 last, qint64 limit, bool orEqual)
{
    // For example, now = 1000 and last = 5000 wrap to 2^64 - 4000, far above the limit, so a clock
    // set back cannot block new points.
    const quint64 d = quint64(now) - quint64(last);
    return orEqual ? d >= quint64(limit) : d > quint64(limit);
}

} // namespace

HistoryStack::HistoryStack(QObject *parent, Clock clock)
    : QObject(parent)
    , m_clock(std::move(clock))
{
    m_timer = new QTimer(this);
    m_timer->setInterval(kTimerMs);
    connect(m_timer, &QTimer::timeout, this, &HistoryStack::timerTick);
    m_timer->start();
    g_instance = this;
}

HistoryStack::~HistoryStack()
{
    // A newer stack may have taken over the pointer, which must then stay.
    if (g_instance == this)
        g_instance = nullptr;
}

HistoryStack *HistoryStack::instance() { return g_instance; }

void HistoryStack::beginRestoreQuiet()
{
    m_restoreQuiet = true;
    // Makes any running timer of an earlier restore out of date, so it can't end this quiet time
    // early.
    ++m_quietGeneration;
}

void HistoryStack::endRestoreQuietAfter(int ms)
{
    // A later restore's quiet time is its own: an earlier timer leaves it.
    const quint32 generation = m_quietGeneration;
    QTimer::singleShot(ms, this, [this, generation] {
        if (generation == m_quietGeneration)
            m_restoreQuiet = false;
    });
}

void HistoryStack::setSuspended(bool on)
{
    const bool resumed = m_suspended && !on;
    m_suspended = on;
    if (!resumed)
        return;
    // An edit that ends in a restore's quiet time has its point.
    m_restoreQuiet = false;
    if (m_heldByEdit) {
        // Cleared before the signal, since a receiver may call back into addState at once.
        m_heldByEdit = false;
        emit addStateDemand();
    }
}

// Not a plain query: during an edit it records the demand for setSuspended to repeat. If a quiet
// time is active as well, that wins and the demand is dropped.
bool HistoryStack::takesDemands()
{
    if (!isSuspended())
        return true;
    if (!m_restoreQuiet)
        m_heldByEdit = true;
    return false;
}

void HistoryStack::demandState()
{
    if (g_instance && g_instance->takesDemands())
        emit g_instance->addStateDemand();
}

qint64 HistoryStack::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

// False means that no point was stored now; the state may still be parked for the timer.
bool HistoryStack::addState(QByteArray state)
{
    if (!takesDemands())
        return false;
    const qint64 t = now();
    if (!pausedLongEnough(t, m_lastStateTime, kBurstMs, true)) {
        // Each parked state restarts the wait. After a point stored at 1000, states at 1200 and
        // 1400 are parked, the second replacing the first, and the first tick later than 1810
        // stores it.
        m_lastStateTime = t;
        m_pendingState = state;
        m_hasPendingState = true;
        return false;
    }
    // A parked state is older than this one; storing it later would put an
    // old state on top of the history.
    m_pendingState.clear();
    m_hasPendingState = false;
    return storeState(state, t);
}

bool HistoryStack::storeState(const QByteArray &state, qint64 t, bool packLater)
{
    packWaiting();
    // A new state after an undo ends the redo branch: with five points and index 2, points 3 and 4
    // go.
    while (m_items.size() > m_currentIndex + 1) {
        m_totalSize -= m_items.last().data.size();
        m_items.removeLast();
    }
    m_lastStateTime = t;
    HistoryItem item;
    if (m_items.isEmpty()) {
        item.packed = !packLater;
        item.data = packLater ? state : qCompress(state, 1);
        kMsg() << "add undo item as the full";
    } else {
        const QByteArray previous = stateAt(m_currentIndex);
        if (previous.size() == state.size()) {
            bool differs = false;
            const QByteArray x = xorOf(previous, state, &differs);
            // An unchanged state makes no point and no stateStored signal.
            if (!differs)
                return false;
            // A full point now and then keeps every reconstruction short.
            int chain = 0;
            for (int i = m_currentIndex; i > 0 && m_items[i].delta; --i)
                ++chain;
            // With point 0 whole and 1 to 31 as deltas, the chain is 31 and 31 + 1 reaches 32, so
            // point 32 is stored whole.
            if (chain + 1 >= kFullEvery) {
                item.data = qCompress(state, 1);
            } else {
                item.delta = true;
                item.data = qCompress(x, 1);
            }
        } else {
            // States of different length can't be XORed, so this one is kept whole.
            item.data = qCompress(state, 1);
            kMsg() << "add undo item as the full";
        }
    }
    m_items.append(item);
    m_currentIndex = m_items.size() - 1;
    m_totalSize += item.data.size();
    // The last remaining point is kept even if it alone exceeds kMaxBytes.
    while (m_items.size() > 1 && (m_items.size() > kMaxPoints || m_totalSize > kMaxBytes))
        dropOldest();
    kMsg() << "History points:" << m_currentIndex << ", last state size =" << item.data.size() << ", total size"
           << m_totalSize << "bytes";
    // Emitted after the index and totals are up to date, so receivers see the finished stack.
    emit stateStored();
    return true;
}

// Only a restart's base point waits, and it is packed before any other
// point is stored, so it is always the first.
void HistoryStack::packWaiting()
{
    if (m_items.isEmpty() || m_items.first().packed)
        return;
    HistoryItem &base = m_items.first();
    m_totalSize -= base.data.size();
    base.data = qCompress(base.data, 1);
    base.packed = true;
    m_totalSize += base.data.size();
}

void HistoryStack::dropOldest()
{
    // The next point becomes the oldest: it must hold its whole state.
    if (m_items.size() > 1 && m_items[1].delta) {
        // Must be rebuilt while the oldest point is still there, as the delta builds on it. Later
        // deltas stay valid because the state itself does not change.
        const QByteArray whole = stateAt(1);
        m_totalSize -= m_items[1].data.size();
        m_items[1].delta = false;
        m_items[1].data = qCompress(whole, 1);
        m_totalSize += m_items[1].data.size();
    }
    m_totalSize -= m_items.first().data.size();
    m_items.removeFirst();
    m_currentIndex = qMax(0, m_currentIndex - 1);
}

QByteArray HistoryStack::stateAt(int index) const
{
    if (index < 0 || index >= m_items.size())
        return QByteArray();
    // Walk back to the nearest whole point, then apply the deltas forward.
    int base = index;
    // Ends at index 0 at the latest, which is always a whole point.
    while (base > 0 && m_items[base].delta)
        --base;
    QByteArray state = m_items[base].packed ? qUncompress(m_items[base].data) : m_items[base].data;
    for (int i = base + 1; i <= index; ++i) {
        const QByteArray x = qUncompress(m_items[i].data);
        // A delta that doesn't fit gives an empty state, which callers treat as nothing to
        // restore.
        if (x.size() != state.size())
            return QByteArray();
        state = xorOf(state, x, nullptr);
    }
    return state;
}

QByteArray HistoryStack::undo()
{
    if (m_items.isEmpty())
        return QByteArray();
    m_currentIndex = qMax(0, m_currentIndex - 1);
    // A parked state stored by the timer after this step would cut off the redo points.
    m_pendingState.clear();
    m_hasPendingState = false;
    return stateAt(m_currentIndex);
}

QByteArray HistoryStack::redo()
{
    // At the newest point nothing moves, and a parked state stays parked.
    if (m_items.isEmpty() || m_currentIndex >= m_items.size() - 1)
        return QByteArray();
    ++m_currentIndex;
    m_pendingState.clear();
    m_hasPendingState = false;
    return stateAt(m_currentIndex);
}

void HistoryStack::clear()
{
    m_pendingState.clear();
    m_hasPendingState = false;
    m_currentIndex = 0;
    m_totalSize = 0;
    m_items.clear();
}

// The base point also sets the time of the last state, so a state added within 410 ms of a load is
// parked.
void HistoryStack::restartWith(const QByteArray &state)
{
    clear();
    storeState(state, now(), true);
}

void HistoryStack::timerTick()
{
    // Runs on every tick, so a base point waits about one timer interval at most while the event
    // loop is running.
    packWaiting();
    const qint64 t = now();
    if (!m_hasPendingState || !pausedLongEnough(t, m_lastStateTime, kBurstMs, false))
        return;
    const QByteArray state = m_pendingState;
    m_pendingState.clear();
    m_hasPendingState = false;
    // If an edit is in progress the parked bytes are lost, but takesDemands remembers the demand,
    // and a fresh state is asked for when the edit ends.
    if (takesDemands())
        storeState(state, t);
}
