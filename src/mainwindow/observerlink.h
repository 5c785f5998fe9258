#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QSharedMemory;
class QTimer;
class WorkContext;

namespace kovra {
namespace platform { class KeepAwake; }

// The editor's side of the watchdog link: the status block in shared memory
// that KovraObserver reads, the 500 ms activity timer that rewrites it (and
// drives the frame-rate caption, keep-awake, the hang watch heartbeat and the
// render stall wakes), and the start of the watchdog program.
class ObserverLink : public QObject
{
    Q_OBJECT
public:
    static constexpr int kBlockSize = 2064;
    static constexpr quint32 kTag = 0x00020301;
    static constexpr int kPathUnits = 1024;
    static constexpr int kTickMs = 500;
    static constexpr int kKeepAwakeTicks = 600;

    using FileNameSource = std::function<QString()>;
    using FrameRequester = std::function<void()>;

    // `context` is required. Without a keep-awake layer the desktop's own
    // is used.
    ObserverLink(WorkContext *context, QObject *parent,
                 std::shared_ptr<platform::KeepAwake> keepAwake = {});
    ~ObserverLink() override;

    // The loaded project's file name, read at every (re)creation of the
    // block. Default: the WorkContext's project.
    void setProjectFileSource(FileNameSource source);
    // A network slave names its block "slave" whatever project it loads.
    void setNetworkSlave(bool slave);
    // Wakes the render loop for one frame. Default: the clock controller,
    // when it exists.
    void setFrameRequester(FrameRequester requester);

    // "KOVRA_OBSERVER_" + the suffix of the current project.
    QString blockName() const;
    QSharedMemory *sharedMemory() const { return m_shm; }
    QTimer *activityTimer() const { return m_timer; }

    void startActivityTimer();
    void stopActivityTimer();

    // (Re)creates the block for the loaded project and writes the image.
    void createObserverIpc();

public slots:
    // One tick of the activity timer.
    void activityTick();
    // Starts KovraObserver from the application directory with `word`
    // ("show", "installupdate").
    void launchObserver(const QString &word);

private:
    QString nameSuffix(const QString &fileName) const;
    void writeImage();

    WorkContext *m_context;
    std::shared_ptr<platform::KeepAwake> m_keepAwake;
    FileNameSource m_fileSource;
    FrameRequester m_frameRequester;
    QSharedMemory *m_shm;
    QTimer *m_timer;
    bool m_networkSlave = false;
    int m_keepAwakeCountdown = 0;
    float m_fps = 0;
    qint64 m_activity = 0;
    alignas(8) uchar m_image[kBlockSize] = {};
};

} // namespace kovra
