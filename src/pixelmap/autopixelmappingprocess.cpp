/*
 * Finds where each LED of the pixel outputs appears in the camera picture, on a thread of its own.
 * A reference frame is taken first and subtracted from the later ones. A first pass lights whole
 * elements and grows the region of 8 x 8 blocks that each one brightens. A second pass lights the
 * LEDs one by one and takes the centre of the bright pixels within that region. Frames come from
 * the screen's buffer through freshFrame and are read and altered in place under the slot's mutex.
 */
#include "pixelmap/autopixelmappingprocess.h"

#include <QDebug>
#include <QMutexLocker>
#include <cmath>
#include <cstring>
#include <functional>

#include "pixelmap/pixeldevicecontroller.h"

namespace {

// Side of a block in pixels. measureBlocks divides by 64, its square, so the two have to change
// together.
constexpr int kBlock = 8;
// The region growing recurses once per block away from a seed.
constexpr uint kStackBytes = 64u << 20;

} // namespace

AutoPixelMappingProcess::AutoPixelMappingProcess(AutomapScreen *screen,
                                                 const QList<PixelDeviceController *> &controllers, QObject *parent)
    : QThread(parent), m_screen(screen), m_controllers(controllers)
{
    setProperty("log_thread_name", QStringLiteral("PAMap"));
    // Has an effect only before the thread starts, hence in the constructor.
    setStackSize(kStackBytes);
}

AutoPixelMappingProcess::~AutoPixelMappingProcess()
{
    stop();
    // run uses this object's members, so it must have returned before they are destroyed.
    wait();
}

// The weights add up to 255, so the result stays within 0 to 255: equal bytes of value v give v,
// and 0, 100, 0 gives 72. They go by byte position in the pixel.
int AutoPixelMappingProcess::luminance(const uchar *p)
{
    const float sum = 53.55f * p[0] + 183.6f * p[1] + 17.85f * p[2];
    return int(std::round(double(sum) / 255.0));
}

void AutoPixelMappingProcess::thresholdsFor(float sensitivity, int *threshold, float *ratio)
{
    *threshold = int(sensitivity * 40.0f + 5.0f);
    *ratio = float((1.0 - double(sensitivity)) * 0.3 + 0.05);
}

void AutoPixelMappingProcess::pause(int ms)
{
    // In short steps, so that a stop is not held up by a long latency.
    for (int left = ms; left > 0 && !m_stopped; left -= 20)
        QThread::msleep(ulong(qMin(left, 20)));
}

// Asks for a frame numbered above m_lastFrame + 1, so at least one is passed over while scanning:
// after frame 6 it waits for 8, as 7 may have been exposed before the lights changed. Returns null
// when stopped without a frame. The slot is not locked yet; callers lock it before use.
FrameSlot *AutoPixelMappingProcess::freshFrame()
{
    int number = m_lastFrame;
    int slot = m_screen->waitFrame(m_lastFrame + 1, &number);
    // A camera that never delivers keeps the scan here only until it stops.
    while (slot < 0 && !m_stopped) {
        QThread::msleep(5);
        slot = m_screen->waitFrame(-1, &number);
    }
    if (slot < 0 || !m_screen->frameBuffer())
        return nullptr;
    m_lastFrame = number;
    m_mirrored = m_screen->isMirrored();
    return &m_screen->frameBuffer()->slot(slot);
}

// Cuts the frame into whole blocks, stored column by column, and links each to its neighbours.
// Pixels beyond the last whole block are not scanned: a width of 644 gives 80 blocks and leaves 4
// columns. The links point into m_blocks, so resizing or copying the vector would leave them
// pointing at the old storage.
void AutoPixelMappingProcess::setGeometry(int width, int height, int bytesPerLine)
{
    m_width = qMax(0, width);
    m_height = qMax(0, height);
    m_bytesPerLine = bytesPerLine;
    m_bytesPerPixel = m_width > 0 ? qMax(1, bytesPerLine / m_width) : 4;
    m_across = m_width / kBlock;
    m_down = m_height / kBlock;
    m_blocks = QVector<ScanBlock>(m_across * m_down);
    const auto at = [&](int bx, int by) -> ScanBlock * {
        if (bx < 0 || by < 0 || bx >= m_across || by >= m_down)
            return nullptr;
        return &m_blocks[bx * m_down + by];
    };
    for (int bx = 0; bx < m_across; ++bx)
        for (int by = 0; by < m_down; ++by) {
            ScanBlock &b = *at(bx, by);
            b.x = bx * kBlock;
            b.y = by * kBlock;
            // In a 640-pixel RGB24 frame with 1920-byte lines, block (1, 2) starts at 16 * 1920 +
            // 8 * 3 = 30744.
            b.offset = b.y * m_bytesPerLine + b.x * m_bytesPerPixel;
            b.links[0] = at(bx, by + 1);
            b.links[1] = at(bx, by - 1);
            b.links[2] = at(bx - 1, by);
            b.links[3] = at(bx + 1, by);
        }
    // All zero, so until setReference runs nothing is subtracted.
    m_reference = QByteArray(m_bytesPerLine * m_height, '\0');
}

// The frame must hold at least as many bytes as the reference, which run checks first. Gated like
// the later frames, so that both sides of the subtraction are alike.
void AutoPixelMappingProcess::setReference(const uchar *frame, int noiseThreshold)
{
    std::memcpy(m_reference.data(), frame, size_t(m_reference.size()));
    kovra::pixelmap::noiseGate(reinterpret_cast<uchar *>(m_reference.data()), m_width, m_height, m_bytesPerLine,
                               m_bytesPerPixel, noiseThreshold);
}

void AutoPixelMappingProcess::subtractReference(uchar *frame, int noiseThreshold) const
{
    // Gated before subtracting, as the threshold applies to the camera's brightness and a lit
    // pixel may fall below it afterwards.
    kovra::pixelmap::noiseGate(frame, m_width, m_height, m_bytesPerLine, m_bytesPerPixel, noiseThreshold);
    const auto *ref = reinterpret_cast<const uchar *>(m_reference.constData());
    for (int i = 0, n = m_reference.size(); i < n; ++i)
        frame[i] = frame[i] > ref[i] ? uchar(frame[i] - ref[i]) : uchar(0);
}

// Returns the mean of the block averages. Energy is the mean of cubed brightness and so favours
// bright pixels: a block at half brightness has 0.125, one with a single full pixel among dark
// ones 1/64.
int AutoPixelMappingProcess::measureBlocks(const uchar *frame)
{
    if (m_blocks.isEmpty())
        return 0;
    qint64 total = 0;
    for (ScanBlock &b : m_blocks) {
        int sum = 0, most = 0;
        double energy = 0;
        for (int r = 0; r < kBlock; ++r) {
            const uchar *p = frame + b.offset + r * m_bytesPerLine;
            for (int c = 0; c < kBlock; ++c, p += m_bytesPerPixel) {
                const int l = luminance(p);
                sum += l;
                most = qMax(most, l);
                const double e = l / 255.0;
                energy += e * e * e;
            }
        }
        b.average = sum / 64;
        b.maximum = most;
        b.energy = energy / 64;
        b.accepted = false;
        total += b.average;
    }
    return int(total / m_blocks.size());
}

// Accepts a block whose brightest pixel comes near the maximum and whose energy exceeds e, then
// goes on to its neighbours. The flag is set before the recursion, so neighbours do not come
// straight back.
void AutoPixelMappingProcess::visit(ScanBlock *block, double e, int maximum, QVector<ScanBlock> &found)
{
    while (block) {
        block->accepted = maximum - block->maximum < m_threshold && block->energy > e;
        if (!block->accepted)
            return;
        bool known = false;
        // growRegion also starts from blocks already reached, so a block can pass here more than
        // once.
        for (const ScanBlock &f : qAsConst(found))
            if (f.x == block->x && f.y == block->y) {
                known = true;
                break;
            }
        if (!known)
            found.append(*block);
        // Neighbours need only a quarter of the energy, 0.2, then 0.05, then 0.0125, so a region
        // can spread into its dimmer edge.
        e *= 0.25;
        for (int link : {3, 2, 1})
            if (ScanBlock *n = block->links[link]; n && !n->accepted)
                visit(n, e, maximum, found);
        // The block below is followed by the loop instead of a call, which saves stack depth.
        ScanBlock *below = block->links[0];
        block = below && !below->accepted ? below : nullptr;
    }
}

// Tries every block as a seed and gathers all regions into one list. The list holds copies, so
// their brightness values outlast the next measureBlocks.
QVector<ScanBlock> AutoPixelMappingProcess::growRegion(int maximum)
{
    QVector<ScanBlock> found;
    for (ScanBlock &b : m_blocks)
        visit(&b, m_ratio, maximum, found);
    return found;
}

// Averages the positions of pixels close to the brightness their block reached with the whole
// element lit. Gives (-1, -1) when there is none.
QPoint AutoPixelMappingProcess::centroid(const QVector<ScanBlock> &blocks, const uchar *frame) const
{
    qint64 count = 0, sumX = 0, sumY = 0;
    for (const ScanBlock &b : blocks)
        for (int r = 0; r < kBlock; ++r) {
            const uchar *p = frame + b.offset + r * m_bytesPerLine;
            for (int c = 0; c < kBlock; ++c, p += m_bytesPerPixel)
                if (b.maximum - luminance(p) < m_threshold) {
                    ++count;
                    sumX += b.x + c;
                    sumY += b.y + r;
                }
        }
    if (count == 0)
        return QPoint(-1, -1);
    const int y = int(sumY / count);
    // For a camera that delivers its bottom row first y is turned over: 100 of 480 becomes 380.
    return QPoint(int(sumX / count), m_mirrored ? m_height - y : y);
}

void AutoPixelMappingProcess::run()
{
    qDebug() << "Scanning process is started";
    FrameSlot *slot = freshFrame();
    thresholdsFor(m_screen->sensitivity, &m_threshold, &m_ratio);
    m_latency = m_screen->latency();
    if (slot) {
        QMutexLocker lock(&slot->mutex);
        setGeometry(slot->width, slot->height, slot->bytesPerLine);
        if (slot->pixels.size() < m_reference.size())
            slot = nullptr; // a frame smaller than it says: nothing to scan
    }
    for (PixelDeviceController *c : qAsConst(m_controllers))
        c->beginScanning();
    pause(1000 + m_latency);
    // Clamped to one byte and copied to the three colour channels: 64 gives 0xFF404040.
    const QRgb grey = 0xFF000000u + quint32(qBound(0, m_screen->testLevel, 255)) * 0x010101u;
    const auto light = [](PixelDeviceController *c, const std::function<void()> &fill) {
        c->beginFrame();
        fill();
        c->endFrame();
    };
    // Gates and subtracts the reference, then runs `use` on the frame; false
    // when no frame came.
    const auto analyse = [&](PixelDeviceController *c, const PixelMappingElement &e,
                             const std::function<void(const uchar *)> &use) {
        // Lets the new light reach the camera before a frame is taken.
        pause(m_latency);
        FrameSlot *s = freshFrame();
        if (!s)
            return false;
        QMutexLocker lock(&s->mutex);
        // The frame is already held, so the element can go dark during the analysis. This also
        // clears the single LED lit in the second pass.
        light(c, [&] { c->fillElement(e, 0); });
        if (s->pixels.size() < m_reference.size())
            return false;
        auto *frame = reinterpret_cast<uchar *>(s->pixels.data());
        subtractReference(frame, m_screen->threshold());
        use(frame);
        return true;
    };

    QList<ElementBlocks> lit;
    if (slot && !m_stopped) {
        if (FrameSlot *s = freshFrame()) {
            // Taken before this thread lights any element, so the reference shows the scene
            // without them.
            QMutexLocker lock(&s->mutex);
            if (s->pixels.size() >= m_reference.size())
                setReference(reinterpret_cast<const uchar *>(s->pixels.constData()), m_screen->threshold());
        }
        pause(m_latency);
        for (PixelDeviceController *c : qAsConst(m_controllers)) {
            if (m_stopped)
                break;
            const QList<PixelMappingElement> elements = c->elements();
            c->setCorrectionEnabled(false);
            for (const PixelMappingElement &e : elements) {
                if (m_stopped)
                    break;
                light(c, [&] { c->fillElement(e, grey); });
                int mean = 0;
                if (!analyse(c, e, [&](const uchar *frame) { mean = measureBlocks(frame); }))
                    break;
                int maximum = 0;
                double squares = 0;
                for (const ScanBlock &b : qAsConst(m_blocks)) {
                    maximum = qMax(maximum, int(b.average));
                    squares += double(b.average - mean) * double(b.average - mean);
                }
                const double deviation = m_blocks.isEmpty() ? 0 : std::sqrt(squares / m_blocks.size());
                qDebug() << "strip " << e.elementId + 1 << " - ";
                qDebug() << "       average = " << mean;
                qDebug() << "       maximum = " << maximum;
                qDebug() << "       deviation = " << deviation;
                qDebug() << "       average/deviation = " << mean / deviation;
                // An element the camera does not see barely changes the block averages. Of 4800
                // blocks, 4 at 100 and the rest at 0 give about 2.9 and are skipped; 48 at 100
                // give about 9.9 and go on.
                if (deviation < 4) {
                    qDebug() << "       skip this element (deviation < 4.0)";
                    continue;
                }
                const QVector<ScanBlock> found = growRegion(maximum);
                if (!found.isEmpty()) {
                    lit.append({e, found, c});
                    qDebug() << "       apply used blocks:" << found.size();
                }
            }
            c->setCorrectionEnabled(true);
        }
    }
    m_results.clear();
    if (!m_stopped) {
        for (const ElementBlocks &eb : qAsConst(lit)) {
            if (m_stopped)
                break;
            PixelDeviceController *c = eb.controller;
            // LEDs not reached because of a stop keep (-1, -1), the mark for not found.
            QVector<QPoint> positions(eb.element.pixelCount, QPoint(-1, -1));
            c->setCorrectionEnabled(false);
            for (int i = 0; i < eb.element.pixelCount && !m_stopped; ++i) {
                light(c, [&] { c->fillPixel(eb.element, i, grey); });
                if (!analyse(c, eb.element, [&](const uchar *frame) { positions[i] = centroid(eb.blocks, frame); }))
                    break;
            }
            c->setCorrectionEnabled(true);
            m_results.append({eb.element, positions});
        }
    }
    // Reached after a stop or without any frame as well, so each beginScanning is matched.
    for (PixelDeviceController *c : qAsConst(m_controllers))
        c->endScanning();
    // Emitted after a stop too, with the results gathered so far already stored.
    emit complete();
    qDebug() << "Scanning process is finished";
}
