// Reads the observer status block the way the watchdog does (read-only
// attach, lock, activity, fps) plus the tag and the path, and prints them.
#include <QCoreApplication>
#include <QSharedMemory>
#include <QtEndian>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The exit code tells the caller what happened: 2 for wrong arguments, 1 when attaching or
    // locking failed, with the reason on standard output, and 0 after a full print.
    if (argc != 2) {
        std::fprintf(stderr, "usage: observerblock_reader KEY\n");
        return 2;
    }
    QSharedMemory shm(QString::fromLocal8Bit(argv[1]));
    if (!shm.attach(QSharedMemory::ReadOnly)) {
        std::printf("error=%s\n", qPrintable(shm.errorString()));
        return 1;
    }
    if (!shm.lock()) {
        std::printf("error=%s\n", qPrintable(shm.errorString()));
        return 1;
    }
    // Little-endian layout: tag at byte 0, fps at 4, activity at 8, and the path from 16 on in
    // two-byte units.
    const auto *bytes = static_cast<const uchar *>(shm.constData());
    const qint64 activity = qFromLittleEndian<qint64>(bytes + 8);
    const quint32 fpsBits = qFromLittleEndian<quint32>(bytes + 4);
    const quint32 tag = qFromLittleEndian<quint32>(bytes);
    QString path;
    // The path ends at the first zero unit, or after 1024 units if there is none.
    for (int i = 0; i < 1024; ++i) {
        const quint16 unit = qFromLittleEndian<quint16>(bytes + 16 + 2 * i);
        if (!unit)
            break;
        path.append(QChar(unit));
    }
    const int size = shm.size();
    // Everything needed has been copied out by now, so the lock is not held while printing.
    shm.unlock();
    shm.detach();
    float fps;
    std::memcpy(&fps, &fpsBits, sizeof fps);
    std::printf("size=%d\ntag=0x%08x\nfps=%.2f\nactivity=%lld\npath=%s\n", size, tag, double(fps),
                static_cast<long long>(activity), path.toUtf8().constData());
    return 0;
}
