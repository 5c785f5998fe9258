#pragma once
#include <QBasicTimer>
#include <QObject>

#include <functional>

namespace kovra {

// Runs a function once on the main thread after a delay, then deletes itself.
// May be created on any thread: `new CallAfterHere(ms, fn);` and forget it.
class CallAfterHere : public QObject
{
    Q_OBJECT
public:
    CallAfterHere(int delayMs, std::function<void()> function);

private slots:
    void startTimerSlot();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    std::function<void()> function_;
    int delayMs_;
    QBasicTimer timer_;
};

} // namespace kovra
