// Samples the frame rate that the editor writes into its status block for
// the watchdog: one line "SECONDS FPS" every 100 ms for the given time.
// Usage: status_fps BLOCK_SUFFIX SECONDS
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSharedMemory>
#include <QThread>
#include <cstdio>

#include "observer/statusblock.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: status_fps BLOCK_SUFFIX SECONDS\n");
        return 2;
    }
    QSharedMemory block(QString::fromLatin1(kovra::statusblock::kKeyPrefix) + args.at(1));
    if (!block.attach(QSharedMemory::ReadOnly) || block.size() < kovra::statusblock::kSize) {
        std::fprintf(stderr, "no status block %s\n", qPrintable(block.key()));
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    const qint64 end = qint64(args.at(2).toDouble() * 1000);
    while (clock.elapsed() < end) {
        block.lock();
        const float fps = kovra::statusblock::framesPerSecond(block.constData());
        block.unlock();
        std::printf("%.2f %.2f\n", clock.elapsed() / 1000.0, double(fps));
        std::fflush(stdout);
        QThread::msleep(100);
    }
    return 0;
}
