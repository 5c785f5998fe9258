/*
 * Stores a slice's list of warp operations and runs them over its grid. The parameter owns the
 * operations; it writes them as class names followed by their data and rebuilds them through
 * ObjectFactory. Data in the older matrix form is read past and discarded, with a notice to the
 * user. The processor applies the list in order and asks its primitive to update when the grid
 * quality changes.
 */
#include "geometry/warpprocessor.h"
#include <atomic>
#include <QDataStream>
#include <QIODevice>
#include "core/datastream.h"
#include "core/msglog.h"
#include "core/storeblock.h"
#include "geometry/mapprimitive.h"
#include "geometry/objectfactory.h"
#include "geometry/warpoperation.h"

namespace {

constexpr int kVersionWarpOperations = 0x20300;

WarpMatrixParameter::Notice &oldDataNotice()
{
    static WarpMatrixParameter::Notice notice;
    return notice;
}

std::atomic<bool> &oldDataNoticeShown()
{
    static std::atomic<bool> shown{false};
    return shown;
}

} // namespace

// Parameter -----------------------------------------------------------------

WarpMatrixParameter::WarpMatrixParameter() = default;

WarpMatrixParameter::~WarpMatrixParameter()
{
    qDeleteAll(m_operations);
}

void WarpMatrixParameter::setOldDataNotice(Notice notice)
{
    oldDataNotice() = std::move(notice);
}

void WarpMatrixParameter::resetOldDataNoticeShown()
{
    // The next load of old data can show the notice again.
    oldDataNoticeShown() = false;
}

void WarpMatrixParameter::removeOperation(int index)
{
    if (index < 0 || index >= m_operations.size())
        return;
    delete m_operations.takeAt(index);
}

void WarpMatrixParameter::save(QDataStream &stream) const
{
    kovra::StoreBlock block(&stream);
    block << qint32(m_operations.size());
    for (const WarpOperation *op : m_operations) {
        // The name comes before the data because load needs it to pick the class that reads the
        // rest.
        block << QString::fromLatin1(op->metaObject()->className());
        op->save(block);
    }
}

void WarpMatrixParameter::load(QDataStream &stream, int version)
{
    // Old versions are sent on without peeking; newer data that does not start with a block is
    // also read as the old form.
    if (version < kVersionWarpOperations || !kovra::peekStoreBlock(stream)) {
        readOldForm(stream);
        return;
    }
    kovra::StoreBlock block(&stream, unsigned(version));
    if (stream.status() != QDataStream::Ok)
        return;
    qint32 count = 0;
    block >> count;
    // Stops at the end of the block or on a stream error, even if the stored count promises more.
    for (qint32 i = 0; i < count && block.status() == QDataStream::Ok && !block.atEnd(); ++i) {
        QString className;
        block >> className;
        if (block.status() != QDataStream::Ok)
            break;
        QObject *object = ObjectFactory::instance()->create(className, block, quint32(version));
        auto *op = qobject_cast<WarpOperation *>(object);
        if (!op || block.status() != QDataStream::Ok) {
            // The object may be null or of another class, and delete copes with both. After a
            // stream error the loop condition ends the loop.
            delete object;
            kWarn() << "Warp operation restoring is failed";
            continue;
        }
        m_operations.append(op);
    }
}

void WarpMatrixParameter::readOldForm(QDataStream &stream)
{
    qint32 ignored = 0, m = 0;
    stream >> ignored >> m;
    // Each point is two floats as the stream writes them.
    const qint64 pointBytes = stream.floatingPointPrecision() == QDataStream::SinglePrecision ? 8 : 16;
    QIODevice *device = stream.device();
    const qint64 left = device && !device->isSequential() ? device->bytesAvailable() : -1;
    // The 64-bit product cannot overflow for a 32-bit m, and dividing the bytes left avoids a
    // further multiplication. At 16 bytes a point, m = 5 needs 25 points or 400 bytes. For a
    // sequential device the size is unknown, so the read loop relies on the stream status instead.
    if (m < 0 || (left >= 0 && qint64(m) * m > left / pointBytes)) {
        kWarn() << "WarpMatrixParameter: old warping matrix of size" << m << "does not fit the data";
        stream.setStatus(QDataStream::ReadCorruptData);
    } else {
        for (qint64 i = 0; i < qint64(m) * m && stream.status() == QDataStream::Ok; ++i) {
            float x = 0, y = 0;
            // The values are dropped; reading them moves the stream on to whatever follows the
            // matrix.
            stream >> x >> y;
        }
    }
    kWarn() << "Old warping data is obsolete. All warping resetted.";
    // The flag is exchanged only when a notice is installed, so a load before that does not use up
    // the one showing.
    if (oldDataNotice() && !oldDataNoticeShown().exchange(true))
        oldDataNotice()(QStringLiteral("Attention"),
                        QStringLiteral("Your project contains old warping data ('Warp' tool). This version of "
                                       "KOVRA 2 do not support this warping and all data will reset. You should "
                                       "make warping again using the new 'Warp' tool."));
}

// Appends deep copies after any operations already here, using the same save and read path as
// project data.
void WarpMatrixParameter::copyOperationsFrom(const WarpMatrixParameter &other)
{
    for (const WarpOperation *op : other.m_operations) {
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            kovra::pinStreamVersion(out);
            op->save(out);
        }
        QDataStream in(bytes);
        kovra::pinStreamVersion(in);
        // The version has to be above kWarpTangentsVersion, or read would stop before the
        // tangents, mode and tension that save wrote.
        QObject *object = ObjectFactory::instance()->create(QString::fromLatin1(op->metaObject()->className()), in,
                                                            quint32(kWarpTangentsVersion + 1));
        if (auto *copy = qobject_cast<WarpOperation *>(object)) {
            // The size is not part of the stream, so it is handed over here.
            copy->update(op->size());
            m_operations.append(copy);
        } else {
            delete object;
        }
    }
}

// Processor -----------------------------------------------------------------

const QString WarpProcessor::kTypeId = QStringLiteral("WARPRROCESSOR");

WarpProcessor::WarpProcessor() : Processor(QStringLiteral("Warp"), kTypeId, 500)
{
    m_warpMatrix = new WarpMatrixParameter;
    m_parameters << m_warpMatrix;
}

WarpProcessor::~WarpProcessor()
{
    QObject::disconnect(m_qualityConnection);
}

bool WarpProcessor::isBypassed() const
{
    // An empty list counts as bypassed, as there is nothing to apply.
    return Processor::isBypassed() || m_warpMatrix->operations().isEmpty();
}

void WarpProcessor::setPrimitive(MapPrimitive *primitive)
{
    // Drops the link to the previous primitive first, so its quality changes no longer reach this
    // processor.
    QObject::disconnect(m_qualityConnection);
    Processor::setPrimitive(primitive);
    if (primitive && primitive->isKind(KindSlice))
        m_qualityConnection = connect(primitive, &MapPrimitive::qualityChanged, this, &WarpProcessor::qualityChanged,
                                      Qt::QueuedConnection);
}

void WarpProcessor::qualityChanged()
{
    // The queued call arrives later, by which time the primitive may have been cleared.
    if (m_primitive)
        m_primitive->notifyChanged(false);
}

void WarpProcessor::process(QPointF *grid)
{
    if (!m_primitive || !m_primitive->isKind(KindSlice))
        return;
    // Order matters: each operation works on the grid left by the one before it and looks for its
    // handle nodes there.
    for (WarpOperation *op : m_warpMatrix->operations())
        op->apply(m_primitive, grid);
}

Processor *WarpProcessor::clone() const
{
    auto *copy = new WarpProcessor;
    copyBaseTo(copy);
    // A duplicated or split slice keeps its warping.
    copy->m_warpMatrix->copyOperationsFrom(*m_warpMatrix);
    return copy;
}
