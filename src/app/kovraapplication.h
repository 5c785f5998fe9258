#pragma once
#include <QApplication>
#include <QPointer>
#include <atomic>

class QMutex;

namespace kovra {

class KovraApplication : public QApplication
{
    Q_OBJECT
public:
    KovraApplication(int &argc, char **argv);

    bool restartRequested() const { return m_restartOnExit; }
    void setRestartRequested(bool on) { m_restartOnExit = on; }
    bool shutdownRequested() const { return m_shutdownOnExit; }
    void setShutdownRequested(bool on) { m_shutdownOnExit = on; }
    bool noQuitConfirm() const { return m_noQuitConfirm; }

    // The window that quitWithoutConfirm() closes.
    void setMainWindow(QWidget *window) { m_mainWindow = window; }
    QWidget *mainWindow() const { return m_mainWindow; }

    // The key map's event filter: it sees every key before any window or
    // widget does. Until one is given, keys pass untouched.
    void setKeyFilter(QObject *filter);

    // The render mutex, taken with the GL gate while a window repaints.
    void setRepaintMutex(QMutex *mutex) { m_repaintMutex.store(mutex, std::memory_order_release); }

    bool notify(QObject *receiver, QEvent *event) override;

public slots:
    void quitWithoutConfirm();

private:
    class KeyFilterPlace;

    bool m_restartOnExit = false;
    bool m_shutdownOnExit = false;
    bool m_noQuitConfirm = false;
    QPointer<QWidget> m_mainWindow;
    KeyFilterPlace *m_keyFilter = nullptr;
    // Read by notify on every thread that has events.
    std::atomic<QMutex *> m_repaintMutex{nullptr};
};

// The one application object, set by main().
extern KovraApplication *kovraApp;

} // namespace kovra
