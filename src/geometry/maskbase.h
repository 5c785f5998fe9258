#pragma once
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSize>
#include <QSizeF>
#include <QTransform>
#include <atomic>
#include <functional>

#include "geometry/mapprimitive.h"
#include "geometry/maskrenderoptions.h"

class MaskRenderer;
class Parameter;
class WorkContext;

// What a mask reads of its project: the output size and the object that
// announces its changes with a targetSizeChanged() signal. The editor
// installs it; without it the space is square.
struct MaskEnvironment
{
    std::function<QSize(WorkContext *)> outputSize;
    std::function<QObject *(WorkContext *)> sizeNotifier;
};

// The base of the bitmap masks: a grey-level picture placed over a
// primitive's input or output map, with its tone parameters and the packed
// record the renderer and the agent link read.
class MaskBase : public QObject, public PrimitiveMask
{
    Q_OBJECT
public:
    enum Kind { ImageKind = 1, KinectKind = 2 };

    explicit MaskBase(WorkContext *context);
    ~MaskBase() override;

    static void setEnvironment(MaskEnvironment environment);
    // The mask of a saved kind code, or null for a kind this build lacks.
    static MaskBase *create(int kind, WorkContext *context);

    WorkContext *workContext() const { return m_workContext; }
    int kind() const { return m_kind; }
    bool isActive() const { return m_active; }
    void setActive(bool on) { m_active = on; }
    void setInputSide(bool on) { m_inputSide = on; }
    bool isStretched() const { return m_stretch; }
    void setStretched(bool on) { m_stretch = on; }
    MapPrimitive *owner() const { return m_owner; }
    // A mask its owner made itself (a Kinect group's depth mask): never deleted.
    bool isFixed() const { return m_fixed; }
    void setFixed(bool on) { m_fixed = on; }

    Parameter *anchorX() const { return m_anchorX; }
    Parameter *anchorY() const { return m_anchorY; }
    Parameter *moveX() const { return m_moveX; }
    Parameter *moveY() const { return m_moveY; }
    Parameter *scaleX() const { return m_scaleX; }
    Parameter *scaleY() const { return m_scaleY; }
    Parameter *rotate() const { return m_rotate; }
    Parameter *invert() const { return m_invert; }
    Parameter *lockAspect() const { return m_lockAspect; }
    Parameter *offset() const { return m_offset; }
    Parameter *contrast() const { return m_contrast; }
    Parameter *threshold() const { return m_threshold; }

    // Width over height of the space the mask lives in.
    double spaceAspect() const;
    QTransform placement(double spaceAspect) const;

    virtual QSize frameSize() const;
    virtual QSizeF frameSizeF() const;
    virtual quint32 textureId() const;
    virtual QList<Parameter *> parameters() const;
    // Draws the mask into the current target; the base draws nothing.
    virtual void render(MaskRenderer *renderer, MapPrimitive *primitive);
    virtual void save(QDataStream &stream) const;
    virtual void restore(QDataStream &stream, int version);
    // Rebuilds the record under the render mutex.
    virtual void updateRenderOptions();
    // The picture bytes that travel with the record to the plug-in agent.
    virtual QByteArray cacheData() const;
    // Whether the picture changed since the last call; clears that state.
    // Only the record rebuild calls it; other readers use the generation.
    virtual bool takeModified();
    virtual quint32 contentKey() const;
    // Read under the render mutex.
    const MaskRenderOptions *renderOptions() const override { return &m_record; }
    // A copy taken under the render mutex.
    QByteArray renderOptionsBytes() const;

    // Counts picture changes. Every reader keeps the last value it saw, so
    // one reader taking a change does not hide it from the others.
    quint64 pictureGeneration() const override { return m_pictureGeneration.load(); }
    bool pictureChangedSince(quint64 &seenGeneration) const;

    // PrimitiveMask
    int maskType() const override { return m_kind; }
    bool isInputSide() const override { return m_inputSide; }
    bool wantsLiveDrawing() const override { return m_liveDrawing; }
    void setOwnerPrimitive(MapPrimitive *owner) override;
    void adoptWorkContext(WorkContext *context) override { m_workContext = context; }
    void saveMask(QDataStream &stream) const override { save(stream); }
    void restoreMask(QDataStream &stream, int version) override { restore(stream, version); }

signals:
    void changed();
    void ownerChanged();

public slots:
    void projectSizeChanged();

protected:
    void notePictureChanged() { ++m_pictureGeneration; }
    // The ten values the block holds after the three flags, in saved order.
    QList<Parameter *> savedValues() const;

    WorkContext *m_workContext = nullptr;
    bool m_active = true;
    bool m_inputSide = false;
    int m_kind = ImageKind;
    bool m_stretch = false;
    bool m_fixed = false;
    MapPrimitive *m_owner = nullptr;
    bool m_liveDrawing = false;
    MaskRenderOptions m_record;

private:
    Parameter *makeParameter(const char *name, int type, bool shown, double value);

    Parameter *m_anchorX = nullptr;
    Parameter *m_anchorY = nullptr;
    Parameter *m_moveX = nullptr;
    Parameter *m_moveY = nullptr;
    Parameter *m_scaleX = nullptr;
    Parameter *m_scaleY = nullptr;
    Parameter *m_rotate = nullptr;
    Parameter *m_invert = nullptr;
    Parameter *m_lockAspect = nullptr;
    Parameter *m_offset = nullptr;
    Parameter *m_contrast = nullptr;
    Parameter *m_threshold = nullptr;
    QList<Parameter *> m_parameters;
    QObject *m_sizeNotifier = nullptr;
    std::atomic<quint64> m_pictureGeneration{0};
};
