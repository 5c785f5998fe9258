#pragma once
#include <QColor>
#include <QSize>

#include "sources/areasource.h"

class QOpenGLFramebufferObject;

// A solid colour or a two-colour gradient drawn once into a framebuffer
// whose texture the slices show; redrawn only when a parameter, the output
// size or the GL set-up changes.
class ColorGenSource : public AreaSource
{
public:
    static constexpr int kSourceType = 8;
    static constexpr int kSolidSize = 16;
    static constexpr int kMaxGradientWidth = 4096;
    enum GradientType { Linear = 0, Radial = 1, Conical = 2 };

    ColorGenSource(WorkContext *context, const QString &name, const QString &id);
    ~ColorGenSource() override;

    int sourceType() const override { return kSourceType; }
    void setupGL(QOpenGLContext *context) override;
    QList<Parameter *> parameters() override;
    QString infoText() const override;
    QString displayName() const override { return QStringLiteral("Solid color/Gradient"); }
    QString typeName() const override { return displayName(); }
    void store(QDataStream &stream) const override;
    void restore(QDataStream &stream, int version) override;

    QColor firstColor() const { return m_first; }
    QColor secondColor() const { return m_second; }
    // The framebuffer's size; empty before the GL set-up.
    QSize pictureSize() const;
    // The size the framebuffer gets for a frame size.
    static QSize framebufferSize(bool gradient, const QSize &frameSize);
    // The two ends of the gradient axis (linear) and the conical start angle.
    static void gradientAxis(const QSize &size, double angleParam, QPointF *start, QPointF *final,
                             double *conicalAngle);

private:
    // The eleven colour parameters in record order.
    QList<Parameter *> colourParameters() const;
    void computeColors();
    void createFramebuffer();
    void renderPicture();
    void followTargetSize();
    QSize targetSize() const;

    Parameter *m_hue = nullptr;
    Parameter *m_saturation = nullptr;
    Parameter *m_brightness = nullptr;
    Parameter *m_alpha = nullptr;
    Parameter *m_gradient = nullptr;
    SelectorParameter *m_gradientType = nullptr;
    Parameter *m_gradientParam = nullptr;
    Parameter *m_hue2 = nullptr;
    Parameter *m_saturation2 = nullptr;
    Parameter *m_brightness2 = nullptr;
    Parameter *m_alpha2 = nullptr;
    QColor m_first;
    QColor m_second;
    QOpenGLFramebufferObject *m_framebuffer = nullptr;
    bool m_rebuildPending = true;
    bool m_restoring = false;
    bool m_followingTarget = false;
};
