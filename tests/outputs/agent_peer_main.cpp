// The plug-in's side of the agent link for tests, in a process of its own:
// the channel's reading half, an agents-directory writer, and a channel
// writer that can kill itself in the middle of a message.
//
//   agent_peer read KEY [--save DIR]      prints "msg SIZE MD5" per message, "failed" per dropped one
//   agent_peer write KEY SIZE... prints "sent SIZE" once each is delivered
//   agent_peer write KEY SIZE --die-at-chunk N   dies with chunk N of the message in the window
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

// A writer that dies mid-message: writes the chunks of a `size`-byte message
// as the channel's writer does, and kills this process once chunk `last` is
// in the window, before it is handed over. Done in this loop, not by a thread
// watching the writer, so no load lets the message complete first.
[[noreturn]] void writeThenDie(const QString &key, int size, int last)
{
    SharedBlock window(key + QStringLiteral("_DATA"));
    SyncSupport sync(key + QStringLiteral("_SYNC"));
    if (!joinSharedBlock(window, ChunkHeader::kWindowSize, nullptr, "agent_peer: no data window:")) {
        say(QStringLiteral("error window"));
        std::_Exit(2);
    }
    sync.setRole(SyncSupport::Writer);
    sync.markPresent();
    const QByteArray message = agentPeerPattern(size, size);
    const std::atomic_bool stop{false};
    for (int chunk = 0, position = 0;;) {
        const int length = qMin(size - position, ChunkHeader::kMaxPayload);
        if (!window.lock()) {
            QThread::msleep(20);
            continue;
        }
        auto *bytes = static_cast<char *>(window.data());
        ChunkHeader{size, 0, chunk, length}.write(bytes);
        std::memcpy(bytes + ChunkHeader::kSize, message.constData() + position, size_t(length));
        window.unlock();
        if (chunk == last)
            ::raise(SIGKILL);
        if (sync.exchangeTurn(stop)) {
            position += length;
            ++chunk;
        }
        QThread::msleep(2);
    }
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
    if (writer && dieAt >= 0) {
        // Chunk `dieAt` must not be the message's last, or it would not die mid-message.
        if (sizes.size() != 1 || qint64(dieAt) * ChunkHeader::kMaxPayload >= sizes[0] - ChunkHeader::kMaxPayload) {
            say(QStringLiteral("error die-at-chunk"));
            return 2;
        }
        say(QStringLiteral("ready"));
        writeThenDie(writer->name(), sizes[0], dieAt);
    }
    if (writer) {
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
