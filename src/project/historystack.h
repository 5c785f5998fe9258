#pragma once
#include <QByteArray>
#include <QObject>
#include <QVector>
#include <functional>

class QTimer;

// One stored point: a whole state, or the XOR against the point before it,
// compressed either way.
struct HistoryItem
{
    bool delta = false;
    // False while the data waits, uncompressed, for a quiet moment.
    bool packed = true;
    QByteArray data;
};

// The project's undo history. Bursts of demands are collapsed: a state is
// stored at once only after a pause; otherwise it is parked and the timer
// stores the last parked state once the edits have paused.
class HistoryStack : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kBurstMs = 410;
    static constexpr int kTimerMs = 300;
    // Bounds for long sessions: a delta chain never grows longer than this,
    // and the oldest points go beyond these totals.
    static constexpr int kFullEvery = 32;
    static constexpr int kMaxPoints = 400;
    static constexpr qint64 kMaxBytes = 256ll * 1024 * 1024;

    using Clock = std::function<qint64()>; // milliseconds since the epoch

    explicit HistoryStack(QObject *parent = nullptr, Clock clock = {});
    ~HistoryStack() override;

    static HistoryStack *instance();
    static void demandState();

    // Suspended by an edit in progress (a drag), or in the quiet time of a
    // restore. The end of an edit ends the quiet time, and the end of the
    // quiet time never resumes an edit's suspension. Demands that an edit's
    // suspension held back make one demand when it is resumed; those of a
    // quiet time are dropped.
    bool isSuspended() const { return m_suspended || m_restoreQuiet; }
    void setSuspended(bool on);
    // Demands a restore causes itself (late notices, source bindings) are not
    // edits: dropped from its start until `ms` after its end.
    void beginRestoreQuiet();
    void endRestoreQuietAfter(int ms);
    bool restoreQuietActive() const { return m_restoreQuiet; }

    bool addState(QByteArray state);
    QByteArray undo();
    QByteArray redo();
    QByteArray stateAt(int index) const;
    void clear();
    // Forgets every point and stores `state` as the new base point at once;
    // it is compressed at the next timer tick or the next point, so that a
    // load does not wait for it.
    void restartWith(const QByteArray &state);

    int currentIndex() const { return m_currentIndex; }
    int count() const { return m_items.size(); }
    qint64 totalSize() const { return m_totalSize; }
    bool hasPendingState() const { return m_hasPendingState; }
    const QVector<HistoryItem> &items() const { return m_items; }

signals:
    void addStateDemand();
    // A point was stored, by a direct add or by the timer.
    void stateStored();

public slots:
    void timerTick();

private:
    bool storeState(const QByteArray &state, qint64 now, bool packLater = false);
    void packWaiting();
    void dropOldest();
    qint64 now() const;
    // False when suspended; a demand an edit holds back is remembered.
    bool takesDemands();

    QVector<HistoryItem> m_items;
    int m_currentIndex = 0;
    qint64 m_totalSize = 0;
    bool m_suspended = false;
    bool m_restoreQuiet = false;
    bool m_heldByEdit = false;
    quint32 m_quietGeneration = 0;
    qint64 m_lastStateTime = 0;
    QTimer *m_timer = nullptr;
    QByteArray m_pendingState;
    bool m_hasPendingState = false;
    Clock m_clock;
};
