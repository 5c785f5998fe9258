/*
 * Draws a checkerboard picture into one texture shared across the process, and builds on it a
 * source that stands for a named agent position. The texture is uploaded by the first setupGL()
 * that has a context, and later calls reuse its id. An agent source keeps a description whose
 * position name forms its id. Its selector gathers the names of the agent sources known to the
 * factory, and a choice there is turned back into such an id to rebind the current slice through
 * the host's callbacks.
 */
#include "sources/defaultsource.h"

#include <QMetaObject>
#include <QOpenGLContext>
#include <QOpenGLTexture>
#include <QPainter>
#include <QtEndian>
#include <cstring>

#include "core/msglog.h"
#include "params/selectorparameter.h"
#include "core/workcontext.h"
#include "sources/sourcesfactory.h"
#include "sources/sourceshost.h"

namespace {
QOpenGLTexture *g_pattern = nullptr;
}

DefaultSource::DefaultSource(WorkContext *context, const QString &name, const QString &id)
    : AreaSource(context, name, id)
{
    // setupGL() draws the pattern at this frame size, so it has to be set before the upload.
    setFrameSize(QSize(kPatternSize, kPatternSize));
}

DefaultSource::~DefaultSource()
{
    // A texture can only be deleted with a GL context current; otherwise the pointer is kept.
    // Clearing it after the delete lets a later setupGL() upload the pattern again.
    if (isGLReady() && QOpenGLContext::currentContext() && g_pattern) {
        delete g_pattern;
        g_pattern = nullptr;
    }
}

QOpenGLTexture *DefaultSource::sharedPatternTexture()
{
    return g_pattern;
}

QImage DefaultSource::patternImage(const QSize &size)
{
    const int width = size.width(), height = size.height();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    // A new QImage holds undefined pixels. Source mode overwrites them with the translucent grey,
    // where SourceOver would blend the grey with whatever was there.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(image.rect(), QColor(33, 33, 33, 128));
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // The cell side comes from the width alone and serves both axes: 64 pixels at a width of 1024.
    // The 16 by 16 cells therefore fill the picture only when it is square.
    const qreal d = width / 16.0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(128, 128, 128, 128));
    for (int i = 1; i <= 16; ++i) {
        for (int j = 1; j <= 16; ++j) {
            // Cells with an even sum are drawn, so (1,1) in the top left corner is painted and
            // (1,2) beside it shows the backdrop.
            if ((i + j) % 2 != 0)
                continue;
            const QPointF square[4] = {{j * d, i * d}, {(j - 1) * d, i * d}, {(j - 1) * d, (i - 1) * d},
                                       {j * d, (i - 1) * d}};
            p.drawPolygon(square, 4);
        }
    }
    p.setPen(QColor(255, 255, 255, 255));
    p.drawLine(0, 0, width, height);
    p.drawLine(0, height, width, 0);
    p.setPen(Qt::NoPen);
    // The marks are one cell large and lie one cell in from the edges. At 1024 by 1024 they start
    // at (64, 896), (896, 896) and (64, 64), leaving the top right corner unmarked.
    const int w16 = width / 16, h16 = height / 16;
    p.fillRect(QRect(w16, height - 2 * h16, w16, h16), QColor(215, 215, 215, 128));
    p.fillRect(QRect(width - 2 * w16, height - 2 * h16, w16, h16), QColor(30, 215, 65, 128));
    p.fillRect(QRect(w16, h16, w16, h16), QColor(215, 50, 65, 128));
    p.end();
    return image;
}

void DefaultSource::setupGL(QOpenGLContext *context)
{
    // Without a context nothing can be uploaded, yet the source still counts as ready.
    if (!context) {
        setGLReady(true);
        return;
    }
    if (!g_pattern) {
        // QImage stores its top row first while GL textures start at the bottom, hence the
        // vertical flip.
        auto *texture = new QOpenGLTexture(patternImage(frameSize()).mirrored(), QOpenGLTexture::DontGenerateMipMaps);
        texture->bind();
        // The texture has no mipmaps, so a mipmapping filter would make it incomplete; plain
        // linear filtering avoids that.
        texture->setMinMagFilters(QOpenGLTexture::Linear, QOpenGLTexture::Linear);
        texture->setWrapMode(QOpenGLTexture::ClampToEdge);
        texture->release();
        g_pattern = texture;
        setTextureTarget(kTexture2D);
        setGLReady(true);
    }
    setStaticTexture(g_pattern->textureId());
}

// Agent descriptions.

AgentDescription AgentDescription::fromBytes(const QByteArray &bytes)
{
    AgentDescription d;
    // Input shorter than 168 bytes gives the default description, with an empty name and the
    // viewport 0, 0, -1, -1. Bytes beyond the layout are ignored.
    if (bytes.size() < kSize)
        return d;
    const char *raw = bytes.constData();
    // The scan stops after 127 bytes, so a name without a terminator cannot run on into the
    // integers.
    d.positionName = QByteArray(raw, int(qstrnlen(raw, kNameSize - 1)));
    const char *ints = raw + kNameSize;
    // The integers follow the name: at(4), the hardware width, reads the four bytes from offset
    // 128 + 16 = 144.
    auto at = [ints](int i) { return qFromLittleEndian<qint32>(ints + 4 * i); };
    for (int i = 0; i < 4; ++i)
        d.viewport[i] = at(i);
    d.hardwareWidth = at(4);
    d.hardwareHeight = at(5);
    d.inputWidth = at(6);
    d.inputHeight = at(7);
    d.tail = bytes.mid(kNameSize + 32, 8);
    return d;
}

QByteArray AgentDescription::toBytes() const
{
    QByteArray out(kSize, '\0');
    // At most 127 bytes are copied into the zeroed buffer, so the name field always ends in a
    // zero.
    std::memcpy(out.data(), positionName.constData(), size_t(qMin(positionName.size(), kNameSize - 1)));
    char *ints = out.data() + kNameSize;
    const qint32 values[8] = {viewport[0], viewport[1], viewport[2],   viewport[3],
                              hardwareWidth, hardwareHeight, inputWidth, inputHeight};
    for (int i = 0; i < 8; ++i)
        qToLittleEndian(values[i], ints + 4 * i);
    // A tail shorter than 8 bytes is padded by the zeros already there, a longer one is cut.
    std::memcpy(out.data() + kNameSize + 32, tail.constData(), size_t(qMin(tail.size(), 8)));
    return out;
}

AgentBindSource::AgentBindSource(WorkContext *context, const QString &name, const QString &id)
    : DefaultSource(context, name, id)
{
    buildPositionParameter();
}

AgentBindSource::AgentBindSource(int agentId, WorkContext *context, const QString &positionName)
    : DefaultSource(context, kovra::agentKey() + positionName, QString())
    , m_agentId(agentId)
{
    buildPositionParameter();
}

AgentBindSource::~AgentBindSource()
{
    kMsg() << "AgentBindSource is destroyed: " << id();
    // The parameter belongs to this source; parameters() and positionParameter() only lend it.
    delete m_position;
}

QString AgentBindSource::agentName() const
{
    // Decoded the same way as in setDescription(), so that a name picked from the list leads back
    // to the matching id.
    return QString::fromLocal8Bit(m_description.positionName);
}

QStringList AgentBindSource::positionChoices(int *index) const
{
    // Entry 0 is always "All". For agents named A, unnamed and B, the list is All, A, B, and B
    // gets index 2. A source without a name is not listed and keeps index 0.
    QStringList choices{QStringLiteral("All")};
    if (index)
        *index = 0;
    SourcesFactory *f = factory();
    if (!f)
        return choices;
    for (AreaSource *s : f->sourcesOfType(TypeAgentBind)) {
        const QString name = static_cast<AgentBindSource *>(s)->agentName();
        if (name.isEmpty())
            continue;
        choices.append(name);
        if (s == this && index)
            *index = choices.size() - 1;
    }
    return choices;
}

void AgentBindSource::buildPositionParameter()
{
    m_description.positionName.clear();
    int index = 0;
    const QStringList choices = positionChoices(&index);
    m_position = new SelectorParameter(QStringLiteral("Position:"), true, index, choices,
                                       [this](const QVariant &) { applyPosition(); });
    m_position->setGroupStart(true);
    m_position->setGroupTitle(QStringLiteral("Show in position"));
}

QList<Parameter *> AgentBindSource::parameters()
{
    int index = 0;
    // The list is rebuilt on every call because agents and their names can change; the index is
    // valid only for this new list.
    m_position->setCaseList(positionChoices(&index));
    // Setting the index here is a refresh and not a user's choice, so signals are held back. The
    // earlier blocking state is restored afterwards, in case a caller had already blocked them.
    const bool blocked = m_position->blockSignals(true);
    m_position->setValueQuiet(index);
    m_position->blockSignals(blocked);
    return {m_position};
}

void AgentBindSource::applyPosition()
{
    const auto &host = kovra::sourcesHost();
    // The host's callbacks may be unset, and a choice has an effect only while a slice is the
    // current object.
    if (!host.currentIsSlice || !host.currentIsSlice() || !host.setCurrentSliceSource)
        return;
    const QString choice = m_position->toString();
    // "All" unbinds the slice from its source.
    if (m_position->toInt() == 0) {
        if (AreaSource *bound = host.currentSliceSource ? host.currentSliceSource() : nullptr) {
            // The extra reference keeps the unbound source registered and alive.
            bound->addReference();
            bound->resetStateFlag();
        }
        host.setCurrentSliceSource(nullptr);
        return;
    }
    SourcesFactory *f = factory();
    // An unknown name or a missing factory leaves the slice's source as it is.
    if (AreaSource *target = f ? f->source(kovra::agentKey() + choice) : nullptr)
        host.setCurrentSliceSource(target);
}

void AgentBindSource::setDescription(const AgentDescription &description)
{
    // Only a new, non-empty name gets past this point, so the id is never rebuilt from an empty
    // name.
    if (description.positionName == m_description.positionName || description.positionName.isEmpty())
        return;
    const QString oldId = id();
    m_description = description;
    setId(kovra::agentKey() + QString::fromLocal8Bit(description.positionName));
    // Queued, so the context reacts from its event loop after the id has changed.
    if (WorkContext *c = workContext())
        QMetaObject::invokeMethod(c, "toolsFocusChanged", Qt::QueuedConnection);
    kMsg() << "Changed source key from " << oldId << " to" << id();
}
