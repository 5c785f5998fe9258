#pragma once
#include <QList>
#include <QPoint>
#include <QThread>
#include <QVector>
#include <atomic>

#include "pixelmap/automapscreen.h"

class PixelDeviceController;

// One 8 x 8 block of the camera picture.
struct ScanBlock
{
    qint32 x = 0;
    qint32 y = 0;
    qint32 offset = 0;
    ScanBlock *links[4] = {nullptr, nullptr, nullptr, nullptr}; // below, above, left, right
    bool accepted = false;
    double energy = 0;
    qint32 average = 0;
    qint32 maximum = 0;
};

// Finds the camera positions of the LEDs of the controllers' elements:
// lights each element, keeps the blocks that light up, then lights its
// pixels one by one and takes the centre of the bright pixels in them.
class AutoPixelMappingProcess : public QThread
{
    Q_OBJECT
public:
    AutoPixelMappingProcess(AutomapScreen *screen, const QList<PixelDeviceController *> &controllers,
                            QObject *parent = nullptr);
    ~AutoPixelMappingProcess() override;

    void stop() { m_stopped = true; }
    AutomapScreen *screen() const { return m_screen; }
    QList<ScanResult> results() const { return m_results; }
    int threshold() const { return m_threshold; }
    float ratio() const { return m_ratio; }

    // Per frame steps, public for their benchmark: the frame geometry and
    // blocks, the reference, the gate and subtraction, the block measure.
    void setGeometry(int width, int height, int bytesPerLine);
    void setReference(const uchar *frame, int noiseThreshold);
    void subtractReference(uchar *frame, int noiseThreshold) const;
    int measureBlocks(const uchar *frame);
    const QVector<ScanBlock> &blocks() const { return m_blocks; }
    static int luminance(const uchar *pixel);
    static void thresholdsFor(float sensitivity, int *threshold, float *ratio);

signals:
    void complete();

protected:
    void run() override;

private:
    struct ElementBlocks
    {
        PixelMappingElement element;
        QVector<ScanBlock> blocks;
        PixelDeviceController *controller;
    };
    // The next frame's slot, locked; null when the scan stopped waiting.
    FrameSlot *freshFrame();
    QVector<ScanBlock> growRegion(int maximum);
    void visit(ScanBlock *block, double e, int maximum, QVector<ScanBlock> &found);
    QPoint centroid(const QVector<ScanBlock> &blocks, const uchar *frame) const;
    void pause(int ms);

    AutomapScreen *m_screen;
    QList<PixelDeviceController *> m_controllers;
    std::atomic<bool> m_stopped{false};
    int m_latency = 100;
    int m_threshold = 20;
    float m_ratio = 0.2f;
    QVector<ScanBlock> m_blocks;
    int m_width = 0, m_height = 0, m_across = 0, m_down = 0, m_bytesPerLine = 0, m_bytesPerPixel = 4;
    int m_lastFrame = -1;
    bool m_mirrored = false;
    QByteArray m_reference;
    QList<ScanResult> m_results;
};
