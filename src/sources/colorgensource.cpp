/*
 * Paints one colour or a two-colour gradient with QPainter into a framebuffer object and hands its
 * texture out as the static texture of the source. Parameter callbacks lead to renderPicture(),
 * which works out the two colours and paints, or goes through createFramebuffer() first when the
 * size may have changed; that one calls renderPicture() again at its end. Until setupGL() has run
 * there is neither a framebuffer nor a ready flag, and a repaint returns at once. While restore()
 * loads the parameters, m_restoring holds painting back.
 */
#include "sources/colorgensource.h"

#include <QDataStream>
#include <QLineF>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLPaintDevice>
#include <QPainter>
#include <QtMath>

#include "core/msglog.h"
#include "params/selectorparameter.h"
#include "project/project.h"
#include "core/workcontext.h"
#include "sources/sourceshost.h"

ColorGenSource::ColorGenSource(WorkContext *context, const QString &name, const QString &id)
    : AreaSource(context, name, id)
{
    // The new value is ignored, because renderPicture() reads all the parameters it needs afresh.
    auto redraw = [this](const QVariant &) { renderPicture(); };
    auto unit = [&](const char *label, double value) {
        auto *p = new Parameter(QString::fromLatin1(label), Parameter::TYPE_REAL, true, value, redraw);
        // QColor::fromHslF() takes each component from 0 to 1, and gradientAxis() maps the same
        // range to one full turn.
        p->setMinimum(0.0);
        p->setMaximum(1.0);
        return p;
    };
    m_hue = unit("Hue", 0.0);
    m_hue->setGroupStart(true);
    m_hue->setGroupTitle(QStringLiteral("Color source"));
    m_hue->setGroupCollapsed(true);
    m_saturation = unit("Saturation", 0.0);
    m_brightness = unit("Brightness", 0.0);
    m_alpha = unit("Alpha", 1.0);
    // The framebuffer's size follows the switch, so it is made anew first.
    m_gradient = new Parameter(QStringLiteral("Gradient"), Parameter::TYPE_BOOL, true, false,
                               [this](const QVariant &) {
                                   m_rebuildPending = true;
                                   renderPicture();
                               });
    // The labels stand in the order of GradientType, since renderPicture() compares the selected
    // index with that enum.
    m_gradientType = new SelectorParameter(QStringLiteral("Gradient type"), true, Linear,
                                           {QStringLiteral("Linear"), QStringLiteral("Radial"),
                                            QStringLiteral("Conical")},
                                           redraw);
    // One parameter serves three shapes: the angle of a linear or conical gradient and the radius
    // of a radial one. At 0.5 the angle is 0 degrees and the radius reaches the corners.
    m_gradientParam = unit("Angle/Radius", 0.5);
    m_gradientParam->setOscName(QStringLiteral("gradientparam"));
    m_hue2 = unit("Hue 2", 0.0);
    m_saturation2 = unit("Saturation 2", 0.0);
    m_brightness2 = unit("Brightness 2", 0.0);
    m_alpha2 = unit("Alpha 2", 1.0);
    const QSize target = targetSize();
    if (target.isValid())
        setFrameSize(target);
    setDelayedRelease(false);
    // Makes infoText() and the colour getters right before any picture is painted.
    computeColors();
}

ColorGenSource::~ColorGenSource()
{
    if (m_framebuffer) {
        if (m_context)
            m_context->toCanvasGLContext();
        // Without a current context the driver frees it with its context.
        if (QOpenGLContext::currentContext())
            delete m_framebuffer;
        m_framebuffer = nullptr;
    }
    // The playback parameters are not in this list, so only those made by this constructor are
    // deleted here.
    qDeleteAll(colourParameters());
}

// The project's size comes first, then the host's, whose function may be unset. An invalid size
// means that neither is known; the constructor and setupGL() then keep the frame size they have.
QSize ColorGenSource::targetSize() const
{
    if (m_context && m_context->project())
        return m_context->project()->targetSize();
    const auto &host = kovra::sourcesHost();
    return host.outputSize ? host.outputSize() : QSize();
}

// store() and restore() walk this list without names or a count in the record, so another order or
// length would make saved records unreadable.
QList<Parameter *> ColorGenSource::colourParameters() const
{
    return {m_hue,           m_saturation,  m_brightness, m_alpha,       m_gradient, m_gradientType,
            m_gradientParam, m_hue2,        m_saturation2, m_brightness2, m_alpha2};
}

QList<Parameter *> ColorGenSource::parameters()
{
    return playbackParameters() + colourParameters();
}

// Brightness is the lightness of HSL: 0 is black, 1 is white whatever the hue, and 0.5 gives the
// pure hue at full saturation. The defaults give opaque black.
void ColorGenSource::computeColors()
{
    m_first = QColor::fromHslF(m_hue->toDouble(), m_saturation->toDouble(), m_brightness->toDouble(),
                               m_alpha->toDouble());
    m_second = QColor::fromHslF(m_hue2->toDouble(), m_saturation2->toDouble(),
                                m_brightness2->toDouble(), m_alpha2->toDouble());
}

QString ColorGenSource::infoText() const
{
    QString text = AreaSource::infoText() + QLatin1Char('\n') + m_first.name();
    if (m_gradient->toBool())
        text += QStringLiteral(" - ") + m_second.name();
    return text;
}

QSize ColorGenSource::pictureSize() const
{
    return m_framebuffer ? m_framebuffer->size() : QSize();
}

// A solid colour needs no more than the small square, and so does an unknown or empty frame. A
// gradient wider than the limit has both sides halved once, so 7680 x 4320 becomes 3840 x 2160 and
// keeps its shape.
QSize ColorGenSource::framebufferSize(bool gradient, const QSize &frameSize)
{
    if (!gradient)
        return QSize(kSolidSize, kSolidSize);
    QSize size = frameSize.isValid() && !frameSize.isEmpty() ? frameSize : QSize(kSolidSize, kSolidSize);
    if (size.width() > kMaxGradientWidth)
        size = QSize(qRound(size.width() / 2.0), qRound(size.height() / 2.0));
    return size;
}

// The line runs from the centre to a corner, and setAngle() turns it without changing that length.
// For 200 x 100 and 0.5 the length is about 111.8, which puts the start at (211.8, 50), the final
// point at (-11.8, 50) and the conical angle at 180. Null outputs are skipped.
void ColorGenSource::gradientAxis(const QSize &size, double angleParam, QPointF *start, QPointF *final,
                                  double *conicalAngle)
{
    const QPointF centre(size.width() / 2, size.height() / 2);
    QLineF line(centre, QPointF(size.width(), size.height()));
    line.setAngle((angleParam - 0.5) * 360.0);
    if (start)
        *start = line.p2();
    line.setAngle(line.angle() + 180.0);
    if (final)
        *final = line.p2();
    if (conicalAngle)
        *conicalAngle = line.angle();
}

void ColorGenSource::setupGL(QOpenGLContext *context)
{
    Q_UNUSED(context)
    const QSize target = targetSize();
    if (target.isValid())
        setFrameSize(target);
    createFramebuffer();
    setGLReady(true);
    followTargetSize();
}

void ColorGenSource::followTargetSize()
{
    // The flag keeps a repeated setupGL() from connecting twice. Without a project it stays unset,
    // so a later set-up can still connect.
    if (m_followingTarget || !m_context || !m_context->project())
        return;
    m_followingTarget = true;
    connect(m_context->project(), &Project::targetSizeChanged, this, [this] {
        setFrameSize(targetSize());
        createFramebuffer();
    });
}

void ColorGenSource::createFramebuffer()
{
    // Cleared before the renderPicture() below, which would otherwise come straight back here
    // without end.
    m_rebuildPending = false;
    if (m_context)
        m_context->toCanvasGLContext();
    if (!QOpenGLContext::currentContext()) {
        kWarn() << "Colour source" << id() << "needs a current OpenGL context";
        return;
    }
    delete m_framebuffer;
    m_framebuffer = new QOpenGLFramebufferObject(framebufferSize(m_gradient->toBool(), frameSize()),
                                                 QOpenGLFramebufferObject::NoAttachment, kTexture2D);
    // The new framebuffer has a texture of its own, so the one published before is gone with the
    // old object.
    setStaticTexture(m_framebuffer->texture());
    setTextureTarget(kTexture2D);
    renderPicture();
    if (m_context)
        m_context->updateCanvas();
}

void ColorGenSource::renderPicture()
{
    if (m_restoring || (!m_framebuffer && !isGLReady()))
        return;
    if (m_context)
        m_context->toCanvasGLContext();
    // createFramebuffer() paints by calling this method again, now with the flag cleared and a
    // framebuffer in place, so nothing is left to do here.
    if (m_rebuildPending || !m_framebuffer) {
        createFramebuffer();
        return;
    }
    if (!QOpenGLContext::currentContext())
        return;
    computeColors();
    const QSize size = m_framebuffer->size();
    m_framebuffer->bind();
    {
        // The inner block ends the painter and its device before the framebuffer is released;
        // drawing still held back would otherwise miss it.
        QOpenGLPaintDevice device(size);
        QPainter painter(&device);
        // Source mode replaces the old pixels, alpha included. Blending would let the last picture
        // show through a half-transparent colour.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        const QRect all(0, 0, size.width(), size.height());
        if (!m_gradient->toBool()) {
            painter.fillRect(all, m_first);
        } else {
            const double param = m_gradientParam->toDouble();
            const QPointF centre(size.width() / 2, size.height() / 2);
            QPointF start, final;
            double conical = 0.0;
            gradientAxis(size, param, &start, &final, &conical);
            QGradient gradient;
            switch (m_gradientType->toInt()) {
            case Radial:
                // hypot() gives the distance from the centre to a corner, so 0.5 ends the gradient
                // at the corners and 1.0 at twice that distance.
                gradient = QRadialGradient(centre, param * 2.0 * std::hypot(centre.x(), centre.y()));
                break;
            case Conical:
                gradient = QConicalGradient(centre, conical);
                break;
            default:
                gradient = QLinearGradient(start, final);
                break;
            }
            gradient.setColorAt(0.0, m_first);
            gradient.setColorAt(1.0, m_second);
            // The painter's default pen would draw an outline around the gradient.
            painter.setPen(Qt::NoPen);
            painter.setBrush(gradient);
            painter.drawRect(all);
        }
    }
    m_framebuffer->release();
    setPreview(m_framebuffer->toImage());
    if (m_context)
        m_context->updateCanvas();
}

void ColorGenSource::store(QDataStream &stream) const
{
    AreaSource::store(stream);
    for (const Parameter *p : colourParameters())
        p->save(stream);
}

void ColorGenSource::restore(QDataStream &stream, int version)
{
    m_restoring = true;
    if (version > 0x202FF)
        AreaSource::restore(stream, version);
    for (Parameter *p : colourParameters())
        p->load(stream, version);
    // Records of this range hold the duration after the colours, and from 0x20004 both fades as
    // well. Newer ones have the base record in front instead; older ones hold the colours alone.
    if (version >= 0x20003 && version <= 0x202FF) {
        durationParameter()->load(stream, version);
        if (version > 0x20003) {
            fadeInParameter()->load(stream, version);
            fadeOutParameter()->load(stream, version);
        }
    }
    computeColors();
    if (m_context)
        m_context->updateCanvas();
    m_restoring = false;
}
