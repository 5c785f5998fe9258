/*
 * Keeps a bitmap mask's parameters and turns them into the packed record that the renderer reads.
 * A change of a shown parameter or of the project size leads to updateRenderOptions(), which takes
 * the aspect from spaceAspect(), the transform from placement() and the picture data from virtual
 * methods that subclasses override. The record is written and copied under the work context's
 * render mutex, as other threads may read it. Saving and restoring walk one shared value list, so
 * both sides agree on the order.
 */
#include "geometry/maskbase.h"
#include <QDataStream>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <QMutex>
#include <QMutexLocker>

#include "core/msglog.h"
#include "core/storeblock.h"
#include "geometry/area.h"
#include "geometry/imagemask.h"
#include "geometry/kinectmask.h"
#include "geometry/slicesource.h"
#include "params/parameter.h"
#include "core/workcontext.h"

namespace {

// One environment serves all masks. The constructor reads its notifier once, so it must be
// installed before the masks are created; the output size is asked for again at each rebuild.
MaskEnvironment &environment()
{
    static MaskEnvironment e;
    return e;
}

// Returns 0 for an empty or invalid size, which callers test for before they use the ratio.
double aspectOf(QSize size)
{
    return size.width() > 0 && size.height() > 0 ? double(size.width()) / size.height() : 0.0;
}

} // namespace

MaskBase::MaskBase(WorkContext *context) : m_workContext(context)
{
    m_anchorX = makeParameter("anchorX", Parameter::TYPE_REAL, false, 0.5);
    m_anchorY = makeParameter("anchorY", Parameter::TYPE_REAL, false, 0.5);
    m_moveX = makeParameter("moveX", Parameter::TYPE_REAL, false, 0.0);
    m_moveY = makeParameter("moveY", Parameter::TYPE_REAL, false, 0.0);
    m_scaleX = makeParameter("scaleX", Parameter::TYPE_REAL, false, 1.0);
    m_scaleY = makeParameter("scaleY", Parameter::TYPE_REAL, false, 1.0);
    m_rotate = makeParameter("rotate", Parameter::TYPE_REAL, false, 0.0);
    m_rotate->setMaximum(360.0);
    m_invert = makeParameter("Invert", Parameter::TYPE_BOOL, true, 0);
    m_lockAspect = makeParameter("Lock aspect ratio", Parameter::TYPE_BOOL, true, 0);
    m_offset = makeParameter("Offset", Parameter::TYPE_REAL, true, 0.5);
    m_offset->setGroupStart(true);
    m_offset->setGroupTitle(QStringLiteral("Mask properties"));
    m_contrast = makeParameter("Contrast", Parameter::TYPE_REAL, true, 0.0);
    m_threshold = makeParameter("Threshold", Parameter::TYPE_REAL, true, 0.0);

    const MaskEnvironment &e = environment();
    m_sizeNotifier = e.sizeNotifier ? e.sizeNotifier(context) : nullptr;
    // The notifier is known only as a QObject, so the signal is looked up by name at run time.
    if (m_sizeNotifier)
        connect(m_sizeNotifier, SIGNAL(targetSizeChanged()), this, SLOT(projectSizeChanged()));
    // Must come last, because the rebuild reads the parameters created above. During construction
    // this call reaches the base version, not a subclass override.
    updateRenderOptions();
}

MaskBase::~MaskBase()
{
    if (m_sizeNotifier)
        disconnect(m_sizeNotifier, nullptr, this, nullptr);
    qDeleteAll(m_parameters);
}

// The mask owns the parameter through m_parameters. Only shown ones get a callback, so changing a
// hidden one, such as moveX, does not rebuild the record from here.
Parameter *MaskBase::makeParameter(const char *name, int type, bool shown, double value)
{
    const QVariant initial = type == Parameter::TYPE_BOOL ? QVariant(value != 0.0) : QVariant(value);
    Parameter::ChangeCallback action;
    if (shown)
        action = [this](const QVariant &) {
            // Rebuild first, so that slots connected to changed() find the new record.
            updateRenderOptions();
            emit changed();
        };
    auto *p = new Parameter(QString::fromLatin1(name), type, shown, initial, action);
    m_parameters << p;
    return p;
}

void MaskBase::setEnvironment(MaskEnvironment e) { environment() = std::move(e); }

MaskBase *MaskBase::create(int kind, WorkContext *context)
{
    if (kind == ImageKind)
        return new ImageMask(context, QString());
    if (kind == KinectKind)
        return new KinectMask(context);
    return nullptr;
}

void MaskBase::setOwnerPrimitive(MapPrimitive *owner)
{
    if (owner == m_owner)
        return;
    m_owner = owner;
    emit ownerChanged();
}

void MaskBase::projectSizeChanged() { updateRenderOptions(); }

// The result is above zero, which placement() relies on when it divides by it. An input-side mask
// on a slice with its own source uses that source's frame; otherwise the output size counts, and
// 1.0 stands in when neither gives a ratio.
double MaskBase::spaceAspect() const
{
    if (m_inputSide && m_owner && m_owner->isKind(KindSlice)) {
        const auto *slice = static_cast<const Area *>(m_owner);
        SourcesFactory *factory = m_workContext ? m_workContext->sourcesFactory() : nullptr;
        const AreaSource *fallback = kovra::defaultSourceOf(factory);
        const AreaSource *source = slice->source();
        if (source && source != fallback) {
            const double a = aspectOf(kovra::sliceSourceOf(source)->frameSize());
            if (a > 0)
                return a;
        }
    }
    const MaskEnvironment &e = environment();
    const double a = e.outputSize ? aspectOf(e.outputSize(m_workContext)) : 0.0;
    return a > 0 ? a : 1.0;
}

QTransform MaskBase::placement(double aspect) const
{
    const double r = 1.0 / aspect;
    const QSize picture = frameSize();
    // Height over width, the inverse of an aspect, to compare with r. A picture without a size
    // counts as square.
    const double a = picture.width() > 0 && picture.height() > 0 ? double(picture.height()) / picture.width() : 1.0;
    double sx0 = 1, sy0 = 1, fx = 1, fy = 1;
    // Fits the picture inside the space, or fills it when stretched. With aspect 2, r is 0.5; a
    // square picture has a = 1, so sx0 = 0.5 and fx = 1: full height, half the width. Stretched,
    // fx = 2 and the width becomes 1.
    if (a == r || (a > r && m_stretch)) {
        sx0 = r;
        fx = 1 / r;
    } else if (a > r) {
        sx0 = r;
        fx = 1 / a;
    } else if (m_stretch) {
        sy0 = 1 / r;
        fy = r;
    } else {
        sy0 = 1 / r;
        fy = a;
    }
    const double ax = m_anchorX->toDouble(), ay = m_anchorY->toDouble();
    const double sx = m_scaleX->toDouble();
    const double sy = m_lockAspect->toBool() ? sx : m_scaleY->toDouble();
    // Qt applies the last call to a point first: anchor to the origin, fit and user scale,
    // rotation, then sx0 and sy0. Rotating between the two scales keeps the picture from skewing
    // in a space that isn't square.
    QTransform t;
    t.translate(ax + m_moveX->toDouble(), ay + m_moveY->toDouble());
    t.scale(sx0, sy0);
    t.rotate(m_rotate->toDouble(), Qt::ZAxis);
    t.scale(sx * fx, sy * fy);
    t.translate(-ax, -ay);
    return t;
}

QSize MaskBase::frameSize() const { return QSize(); }
QSizeF MaskBase::frameSizeF() const { return QSizeF(); }
quint32 MaskBase::textureId() const { return 0; }

QList<Parameter *> MaskBase::parameters() const
{
    return {m_offset, m_contrast, m_threshold, m_invert, m_lockAspect};
}

void MaskBase::render(MaskRenderer *, MapPrimitive *) {}

// This order is the saved format: save() and restore() both follow it, so moving an entry would
// load old values into the wrong parameters.
QList<Parameter *> MaskBase::savedValues() const
{
    return {m_moveX, m_moveY, m_scaleX, m_scaleY, m_rotate, m_invert, m_lockAspect, m_offset, m_contrast, m_threshold};
}

void MaskBase::save(QDataStream &stream) const
{
    kovra::StoreBlock block(&stream);
    block << m_stretch << m_active << m_inputSide;
    for (const Parameter *p : savedValues())
        p->save(block);
}

void MaskBase::restore(QDataStream &stream, int version)
{
    kovra::StoreBlock block(&stream, unsigned(version));
    if (stream.status() != QDataStream::Ok)
        return;
    // Read into locals first, so that a short record leaves the members untouched.
    bool stretch = false, active = true, input = false;
    block >> stretch >> active >> input;
    if (block.status() != QDataStream::Ok) {
        kWarn() << "Mask record is too short; the mask keeps its settings";
        return;
    }
    m_stretch = stretch;
    m_active = active;
    m_inputSide = input;
    for (Parameter *p : savedValues())
        p->load(block, version);
}

void MaskBase::updateRenderOptions()
{
    const QTransform t = placement(spaceAspect());
    const float matrix[16] = {float(t.m11()), float(t.m12()), 0, float(t.m13()), float(t.m21()), float(t.m22()),
                              0, float(t.m23()), 0, 0, 1, 0, float(t.dx()), float(t.dy()), 0, float(t.m33())};
    // The transform is computed before locking to keep the lock short. Without a work context the
    // locker gets null and does nothing.
    QMutexLocker lock(m_workContext ? m_workContext->renderMutex() : nullptr);
    m_record.size = MaskRenderOptions::kSize;
    m_record.kind = MaskRenderOptions::kImageKind;
    m_record.texture = textureId();
    // The record is packed: its matrix may sit off a float's alignment.
    std::memcpy(reinterpret_cast<char *>(&m_record) + offsetof(MaskRenderOptions, matrix), matrix, sizeof matrix);
    m_record.bright = float(m_offset->toDouble() - 0.5);
    m_record.contrast = float(m_contrast->toDouble());
    m_record.threshold = float(m_threshold->toDouble());
    // An override may clear its state in this call, so call it once per rebuild.
    m_record.modified = takeModified() ? 1 : 0;
    m_record.contentKey = qint32(contentKey());
    const QSize size = frameSize();
    // The base frameSize() is an invalid QSize, which is recorded as -1 by -1.
    m_record.width = size.width();
    m_record.height = size.height();
    m_record.flags = m_inputSide ? MaskRenderOptions::kInputSideFlag : 0;
    // The owner's mask buffer for this side was drawn from the previous record, so it has to be
    // marked stale.
    if (m_owner) {
        if (m_inputSide)
            m_owner->setInputMaskBufferValid(false);
        else
            m_owner->setOutputMaskBufferValid(false);
    }
}

QByteArray MaskBase::renderOptionsBytes() const
{
    QMutexLocker lock(m_workContext ? m_workContext->renderMutex() : nullptr);
    return m_record.toBytes();
}

bool MaskBase::pictureChangedSince(quint64 &seenGeneration) const
{
    // Load once: a change arriving after this line is then reported by the next call. If a reader
    // saw 3 and the counter is 5, it gets true once and both changes count as one.
    const quint64 now = m_pictureGeneration.load();
    if (now == seenGeneration)
        return false;
    seenGeneration = now;
    return true;
}

QByteArray MaskBase::cacheData() const { return QByteArray(); }
bool MaskBase::takeModified() { return true; }
quint32 MaskBase::contentKey() const { return 0; }
