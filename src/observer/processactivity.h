#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <memory>

namespace kovra::platform { class SharedBlock; }

namespace kovra::observer {

// The one editor the watchdog watches: its start-up configuration, the test
// switches and the handle of its status block.
class ProcessActivity : public QObject
{
    Q_OBJECT
public:
    explicit ProcessActivity(int number, QObject *parent = nullptr);
    ~ProcessActivity() override;

    void load();
    void save() const;
    QString groupName() const;
    // A new unattached handle for the key of the current project (or "slave").
    void attachSharedMemory();
    QString projectFile() const { return project; }
    QString blockKey() const;

    QString project;
    int number;
    bool networkSlave = false;
    QString executablePath;
    bool checkOnHang = true;
    bool checkLowFps = false;
    float lowFPSThreshold = 10;
    bool checkProcess = true;
    int checkPeriod = 5;
    int startupDelay = 20000;
    std::unique_ptr<platform::SharedBlock> statusMemory;
    int attachFailures = 0;
    qint64 lastActivityCounter = -1;
    QElapsedTimer hangTimer;
    QElapsedTimer lowFpsTimer;
    QString parameters = QStringLiteral("--disablerestore");
};

} // namespace kovra::observer
