/*
 * Plays the part of an output device and notes which samples arrive, for which element, on which
 * thread and in which frame. beginFrame and endFrame keep the bracket state that writePixels
 * copies into its records, under one mutex. Tests read the results through the locking accessors
 * and can hold the calling thread inside endFrame until they release a semaphore.
 */
#pragma once
// A controller that records what the sender thread hands it.
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QVariant>
#include <QWidget>
#include <atomic>

#include "pixelmap/pixeldevicecontroller.h"

namespace kovra::test {

struct RecordedWrite
{
    QVector<QRgb> samples;
    PixelMappingElement element;
    QString thread;
    int frame = 0; // beginFrame count at the time of the write
    bool inBracket = false;
};

class RecordingController : public PixelDeviceController
{
public:
    RecordingController(WorkContext *context, int kind) : PixelDeviceController(context)
    {
        setKind(kind, kind == Dmx ? QStringLiteral("DMX") : kind == Serial ? QStringLiteral("Serial")
                                                                           : QStringLiteral("PixelPusher"));
    }

    void writePixels(const QVector<QRgb> &samples, const PixelMappingElement &element) override
    {
        QMutexLocker lock(&mutex);
        const QVariant name = QThread::currentThread()->property("log_thread_name");
        // Writes of the first frame carry 1, since beginFrame has already counted; 0 marks a write
        // before any frame.
        writes.append({samples, element, name.toString(), begins, open});
        ++writesInBracket;
    }
    QWidget *devicesWidget(QWidget *parent) override
    {
        if (!makePanel)
            return nullptr;
        auto *panel = new QWidget(parent);
        panel->setObjectName(QStringLiteral("devices of ") + name());
        return panel;
    }
    QWidget *elementsWidget(QWidget *, PixelMappingElement &) override { return nullptr; }
    void highlightElement(const PixelMappingElement &, int) override {}
    void clearHighlight(const PixelMappingElement &) override {}
    QList<PixelMappingElement> elements() override { return listed; }
    bool acceptsElement(const PixelMappingElement &e) override { return !refused.contains(e.elementId); }
    void beginFrame() override
    {
        QMutexLocker lock(&mutex);
        // Brackets do not nest: begin, begin, end, end gives two errors, one here and one at the
        // last end.
        if (open)
            ++nestingErrors;
        open = true;
        ++begins;
    }
    void endFrame() override
    {
        {
            QMutexLocker lock(&mutex);
            if (!open)
                ++nestingErrors;
            open = false;
            ++ends;
        }
        // The mutex is free again here, so the counters stay readable during the wait, and ends
        // already includes this frame.
        if (blockEnd) {
            blockedInEnd = true;
            // Each blocked call uses up one permit; clearing blockEnd does not wake a thread
            // already waiting.
            release.acquire();
        }
    }

    int beginCount() const
    {
        QMutexLocker lock(&mutex);
        return begins;
    }
    int endCount() const
    {
        QMutexLocker lock(&mutex);
        return ends;
    }
    // Returns a copy, so the caller can walk it while more writes are appended.
    QList<RecordedWrite> recorded() const
    {
        QMutexLocker lock(&mutex);
        return writes;
    }

    mutable QMutex mutex;
    QList<RecordedWrite> writes;
    QList<PixelMappingElement> listed;
    QList<int> refused;
    int begins = 0;
    int ends = 0;
    int writesInBracket = 0;
    int nestingErrors = 0;
    bool open = false;
    bool makePanel = false;
    std::atomic<bool> blockEnd{false};
    std::atomic<bool> blockedInEnd{false};
    QSemaphore release;
};

} // namespace kovra::test
