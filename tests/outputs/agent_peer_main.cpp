// The plug-in's side of the agent link for tests, in a process of its own:
// the channel's reading half, an agents-directory writer, and a channel
// writer that can kill itself in the middle of a message.
//
//   agent_peer read KEY [--save DIR]      prints "msg SIZE MD5" per message, "failed" per dropped one
//   agent_peer write KEY SIZE... [--die-at-chunk N]   prints "sent SIZE" once each is delivered
//   agent_peer dir KEY                    stdin: "set SLOT ID NAME X1 Y1 X2 Y2 HW HH IW IH", "clear SLOT"
// Modes combine ("read KEY dir KEY"); every line of stdin is answered "ok"; EOF quits.
#include "agentpeerpattern.h"
#include "outputs/channel/chunkheader.h"
#include "outputs/channel/datastreamsupport.h"
#include "platform/sharedblock.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>
#include <atomic>
#include <thread>

using kovra::platform::SharedBlock;

namespace {

constexpr int kSlots = 32;
constexpr int kSlotBytes = 176;

void say(const QString &line)
{
    std::cout << line.toStdString() << std::endl;
}

struct Directory
{
    std::unique_ptr<SharedBlock> block;

    bool open(const QString &key)
    {
        block = std::make_unique<SharedBlock>(QStringLiteral("KVR2_AGENTS_") + key);
        if (block->attach(SharedBlock::ReadWrite))
            return true;
        if (!block->create(kSlots * kSlotBytes, SharedBlock::ReadWrite))
            return false;
        block->lock();
        std::memset(block->data(), 0, kSlots * kSlotBytes);
        block->unlock();
        return true;
    }

    bool command(const QStringList &words)
    {
        if (!block || !block->lock())
            return false;
        auto *bytes = static_cast<char *>(block->data());
        bool ok = false;
        const int slot = words.value(1).toInt();
        if (slot >= 0 && slot < kSlots) {
            char *s = bytes + slot * kSlotBytes;
            if (words.value(0) == QLatin1String("clear")) {
                std::memset(s, 0, kSlotBytes);
                ok = true;
            } else if (words.value(0) == QLatin1String("set") && words.size() == 12) {
                std::memset(s, 0, kSlotBytes);
                qint32 head[2] = {1, qint32(words[2].toLongLong())};
                std::memcpy(s, head, sizeof head);
                const QByteArray name = words[3] == QLatin1String("-") ? QByteArray() : words[3].toLocal8Bit().left(127);
                std::memcpy(s + 8, name.constData(), size_t(name.size()));
                for (int i = 0; i < 8; ++i) {
                    const qint32 v = words[4 + i].toInt();
                    std::memcpy(s + 136 + 4 * i, &v, 4);
                }
                ok = true;
            }
        }
        block->unlock();
        return ok;
    }
};

// Kills this process once the writer has put chunk `index` into the window.
void dieAtChunk(const QString &key, int index)
{
    std::thread([key, index] {
        SharedBlock window(key + QStringLiteral("_DATA"));
        while (!window.attach(SharedBlock::ReadOnly))
            QThread::msleep(1);
        for (;;) {
            window.lock();
            const ChunkHeader h = ChunkHeader::read(window.constData());
            window.unlock();
            if (h.index >= index)
                ::raise(SIGKILL);
            QThread::msleep(1);
        }
    }).detach();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    std::unique_ptr<DataStreamSupport> reader, writer;
    Directory directory;
    QString saveDir;
    int saved = 0;
    std::atomic_bool quitting{false};
    std::thread feeder;
    QList<int> sizes;
    int dieAt = -1;

    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--save"))
            saveDir = args.value(++i);
        else if (a == QLatin1String("--die-at-chunk"))
            dieAt = args.value(++i).toInt();
        else if (a == QLatin1String("read"))
            reader = std::make_unique<DataStreamSupport>(args.value(++i));
        else if (a == QLatin1String("write")) {
            writer = std::make_unique<DataStreamSupport>(args.value(++i));
            while (i + 1 < args.size() && !args[i + 1].startsWith(QLatin1String("--")) &&
                   args[i + 1].toInt() > 0)
                sizes << args[++i].toInt();
        } else if (a == QLatin1String("dir")) {
            if (!directory.open(args.value(++i))) {
                say(QStringLiteral("error directory"));
                return 2;
            }
        }
    }

    if (reader) {
        QObject::connect(reader.get(), &DataStreamSupport::recievedData, [&](const QByteArray &data) {
            if (!saveDir.isEmpty()) {
                QFile f(QDir(saveDir).filePath(QStringLiteral("msg_%1.bin").arg(saved++)));
                if (f.open(QIODevice::WriteOnly))
                    f.write(data);
            }
            say(QStringLiteral("msg %1 %2").arg(data.size()).arg(
                QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex())));
        });
        reader->startReceiver();
    }
    if (writer) {
        if (dieAt >= 0)
            dieAtChunk(writer->name(), dieAt);
        writer->startSender();
        feeder = std::thread([&writer, &quitting, sizes] {
            for (int size : sizes) {
                while (!writer->handOver(agentPeerPattern(size, size)))
                    if (quitting)
                        return;
                    else
                        QThread::msleep(1);
                while (!writer->sender()->isIdle())
                    if (quitting)
                        return;
                    else
                        QThread::msleep(1);
                say(QStringLiteral("sent %1").arg(size));
            }
        });
    }
    say(QStringLiteral("ready"));

    std::thread([&app, &directory] {
        std::string line;
        while (std::getline(std::cin, line)) {
            const QStringList words = QString::fromStdString(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            QMetaObject::invokeMethod(&app, [&directory, words] {
                say(directory.command(words) ? QStringLiteral("ok") : QStringLiteral("error"));
            });
        }
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); });
    }).detach();
    const int code = app.exec();
    quitting = true;
    if (feeder.joinable())
        feeder.join();
    writer.reset();
    reader.reset();
    directory.block.reset();
    // The stdin thread may still be blocked in its read.
    std::_Exit(code);
}
