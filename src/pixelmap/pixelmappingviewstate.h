#pragma once
#include <QMultiHash>
#include <QMutex>
#include <QPointer>
#include <QRgb>
#include <QSize>
#include <QVector>
#include <vector>

#include "pixelmap/pixelmappingelement.h"

class PixelDevicesView;
class Project;
class PixelMappingViewState;

// What the GPU pass samples from: the output frame's colour texture.
struct SamplingInput
{
    unsigned texture = 0;
    unsigned target = 0x0DE1; // GL_TEXTURE_2D
    QSize size;
};

// Per sensor view: the bound elements, the colours last sampled from the
// sensor, and the GL objects that sample it. The render thread writes the
// samples, the sender thread reads them and the elements, the main thread
// binds; all under `mutex`.
class PixelMappingViewState
{
public:
    static constexpr int kRowNodes = 8192;

    PixelMappingViewState(int sensorId, QObject *view, PixelDevicesView *devicesView);
    // The GL objects are handed to the render thread to free.
    ~PixelMappingViewState();
    PixelMappingViewState(const PixelMappingViewState &) = delete;
    PixelMappingViewState &operator=(const PixelMappingViewState &) = delete;

    int sensorId() const { return m_sensorId; }
    QObject *view() const { return m_view; }
    PixelDevicesView *devicesView() const { return m_devicesView; }

    // Bindings. Different fixtures may share a key; an element replaces only
    // the one that names the same fixture.
    void addElement(const PixelMappingElement &element);
    int removeElement(const PixelMappingElement &element);
    void replaceElements(const QList<PixelMappingElement> &elements);
    QList<PixelMappingElement> elementList() const;
    // The first element bound under the key, or an empty one.
    PixelMappingElement elementByKey(uint key) const;
    int elementCount() const;

    // Render thread, with the output's context current: samples the sensor
    // (looked up in the project) from the frame. Leaves the result target
    // bound; the caller restores its framebuffer.
    void evaluate(Project *project, const SamplingInput &input);

    // Copies under the mutex.
    QVector<QRgb> samples() const;
    bool hasNewSamples() const;

    // Sender-thread side of a pass: under the mutex, hands every bound
    // element with new samples to `send` and clears the flag.
    template <typename F>
    void takeNewSamples(F &&send)
    {
        QMutexLocker lock(&mutex);
        if (!m_hasNewSamples)
            return;
        const QVector<QRgb> &samples = samplesByCell();
        for (const PixelMappingElement &e : qAsConst(m_elements))
            send(samples, e);
        m_hasNewSamples = false;
    }

    int nodeTextureWidth() const { return m_width; }
    int nodeTextureRows() const { return m_rows; }
    unsigned nodeTexture() const { return m_nodeTexture; }
    unsigned resultTexture() const { return m_resultTexture; }

    // Render thread: frees the GL objects of destroyed view states. True
    // when the node texture format is the single-channel float one.
    static void releasePendingGL();
    static bool programLinked();

    mutable QMutex mutex;

private:
    friend class SensorSamplingBatch;
    // The first part of an evaluation: the sensor to sample on the GPU, or
    // null when there is none to sample (hidden: the samples are zeroed).
    // False when the sensor no longer exists.
    bool beginEvaluation(Project *project, class Sensor **toSample);
    // The last: new samples are there; tells the view.
    void endEvaluation();
    // Bindings name cells; on a vector view a cell's sample is that of its
    // node, found through the sensor's cell table. Under the mutex.
    const QVector<QRgb> &samplesByCell();
    void sampleOnGpu(class Sensor *sensor, const SamplingInput &input);
    void uploadNodes(class Sensor *sensor);

    QMultiHash<uint, PixelMappingElement> m_elements;
    QVector<QRgb> m_samples;
    QVector<qint32> m_cellNodes; // empty: cells are nodes
    QVector<QRgb> m_cellSamples;
    bool m_hasNewSamples = false;
    unsigned m_resultFbo = 0;
    unsigned m_resultTexture = 0;
    QSize m_resultSize;
    unsigned m_nodeTexture = 0;
    int m_width = 0;
    int m_rows = 0;
    std::vector<float> m_nodeCoordinates;
    QPointer<QObject> m_view;
    PixelDevicesView *m_devicesView;
    int m_sensorId;
};

// Samples every sensor of a frame in one target: each sensor is drawn into
// its own rows with its own pattern, and the whole target is read back
// once, so that the frame waits for the GPU once whatever the number of
// sensors. Gives the same samples as each state's own evaluation. Render
// thread only; the GL objects are handed to it to free on destruction.
class SensorSamplingBatch
{
public:
    SensorSamplingBatch() = default;
    ~SensorSamplingBatch();
    SensorSamplingBatch(const SensorSamplingBatch &) = delete;
    SensorSamplingBatch &operator=(const SensorSamplingBatch &) = delete;

    // Evaluates the states in order, as each one's evaluate() would.
    void evaluate(Project *project, const SamplingInput &input, const QList<PixelMappingViewState *> &states);
    QSize targetSize() const { return m_size; }

private:
    void ensureObjects(const QSize &size);

    unsigned m_nodeTexture = 0;
    unsigned m_resultTexture = 0;
    unsigned m_fbo = 0;
    QSize m_size; // result target: width x rows; the node texture has twice the rows
    std::vector<float> m_coordinates;
    std::vector<QRgb> m_readBack;
};
