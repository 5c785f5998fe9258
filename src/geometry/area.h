#pragma once
#include "geometry/arearenderstate.h"
#include "geometry/mapprimitive.h"
#include <QList>
#include <QPolygonF>
#include <QSize>
#include <QVariant>
#include <functional>

class AreaSource;
class Computer;
class PerspectiveCorrector;
class SelectorParameter;
class VectorMask;

// What a slice reads of its project: the global fader with its mode
// (0 opacity, 1 white level, other values neither) and whether the editor
// runs as a plug-in's render agent. The project installs it.
struct SliceEnvironment
{
    std::function<float(WorkContext *)> globalFader;
    std::function<int(WorkContext *)> faderMode;
    std::function<bool(WorkContext *)> isAgent;
    std::function<Element *(WorkContext *)> currentElement;
};

// The slice: a primitive that shows a source, with its colour and blend
// settings, vector masks and the render record the renderer draws from.
class Area : public MapPrimitive
{
    Q_OBJECT
public:
    static constexpr int kMaxOldVersion = 0x20002;

    Area(WorkContext *context, int corners);
    explicit Area(const Area &other);
    Area(WorkContext *context, QDataStream &stream, int version);
    ~Area() override;

    static void setEnvironment(SliceEnvironment environment);
    // The next number a new slice's name takes ("Slice %1").
    static void setNameCounter(int next);
    static int nameCounter();

    AreaSource *source() const { return m_source; }
    void setSource(AreaSource *source);
    bool isSourceFlipped() const;
    void setPerspectiveEnabled(bool on);
    PerspectiveCorrector *perspectiveCorrector() const { return m_perspectiveCorrector; }
    Computer *computer() const;

    int sliceNumber() const { return m_sliceNumber; }
    QSize targetSize() const { return m_targetSize; }
    // Numbering by the project: position, output size and corner ranges.
    void setNumber(int number, QSize targetSize);
    bool geometryUpdated() const { return m_geometryUpdated; }

    QList<VectorMask *> &outputVectorMasks() { return m_outputVectorMasks; }
    QList<VectorMask *> &inputVectorMasks() { return m_inputVectorMasks; }
    const QList<PrimitiveContour *> &mappedOutputMasks() const { return m_mappedOutputMasks; }
    const QList<PrimitiveContour *> &mappedInputMasks() const { return m_mappedInputMasks; }
    // [0] input, [1] output coordinates; sides Top, Right, Bottom, Left.
    QPolygonF (&blendZones())[2][4] { return m_blendZones; }
    const QByteArray &outputMaskQuads() const { return m_outputMaskQuads; }
    const QByteArray &inputMaskQuads() const { return m_inputMaskQuads; }
    const AreaRenderState &renderRecord() const { return m_record; }

    // The slice parameters in creation order, made on first use: until then
    // the slice keeps their values plain.
    const QList<Parameter *> &sliceParameters() const;
    Parameter *sliceParameter(const QString &name) const;
    // "Opacity" to "Black level", the ten colour-correction parameters.
    QList<Parameter *> colourParameters() const;
    // The thirteen real parameters in saved order.
    QList<Parameter *> savedParameters() const;
    // 0 "Gamma" of the blend, 1 "Center offset", 2 "Curvature\Power".
    Parameter *blendParameter(int which) const;
    // The three blend values into the render record, from their parameters.
    void storeBlendValues();
    // Non-zero makes the renderer draw the slice's edge adjustment pattern.
    void setAdjustingPattern(bool on) { m_record.adjustingPattern = on ? 1 : 0; }

    bool matchesCurrentSource() const override;
    QList<Parameter *> *parameters() override;
    void save(QDataStream &stream) const override;
    void restore(QDataStream &stream, int version, bool constructing) override;
    // Binds the source the record named, from the new context's factory.
    void adoptWorkContext(WorkContext *context) override;
    void applyQuality(bool silent) override;
    bool updateGeometry() override;
    bool updateMesh() override;
    bool outputClockwise() const override;
    const void *renderState() const override { return &m_record; }

    void updateOpacity();
    void updateSourceInputs();

public slots:
    void removeSource();
    void invalidateAppearanceSlot();
    void hideInRenderChangeSlot();

private:
    void initSlice();
    void resetSliceValues();
    void makeSliceParameters() const;
    double realValue(int index) const { return m_values[index]; }
    void restoreRealValues(QDataStream &stream, int version, int count);
    void resetRenderState();
    void applyColourParameters();
    void findPerspectiveCorrector();
    void restoreVectorMasks(QDataStream &stream, int version, int outputs, int inputs);
    bool restoreOldMasks(QDataStream &stream, int version, int first, int second);
    void restoreOldForm(QDataStream &stream, int version);
    void bindSourceByRef(int reference);
    void mapVectorMasks();
    void fillBlendQuads();
    void uploadMaskQuads(const QByteArray &quads, quint32 &buffer);
    QPolygonF completed(const QPolygonF &corners) const;

    int m_sliceNumber = -1;
    QList<VectorMask *> m_outputVectorMasks;
    QList<VectorMask *> m_inputVectorMasks;
    QSize m_targetSize;
    bool m_geometryUpdated = false;
    AreaSource *m_source = nullptr;
    int m_sourceRef = 0; // as the record named it
    PerspectiveCorrector *m_perspectiveCorrector = nullptr;
    QList<PrimitiveContour *> m_mappedOutputMasks;
    QList<PrimitiveContour *> m_mappedInputMasks;
    QPolygonF m_blendZones[2][4];
    QByteArray m_outputMaskQuads;
    QByteArray m_inputMaskQuads;
    quint32 m_outputMaskQuadBuffer = 0;
    quint32 m_inputMaskQuadBuffer = 0;
    AreaRenderState m_record;

    // The thirteen real values in creation order as stored while their
    // parameters are not made.
    QVariant m_realValues[13];
    // The same values as plain numbers, always current: the clock thread
    // reads them (opacity, white level) under the render mutex and never
    // touches the parameters, which are made on the main thread.
    double m_values[13] = {};
    mutable SelectorParameter *m_meshQuality = nullptr;
    mutable Parameter *m_rectangleInputParameter = nullptr;
    mutable QList<Parameter *> m_sliceParameters;
    QList<Parameter *> m_parameterList;
};
