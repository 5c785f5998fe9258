/*
 * Runs a shape's processors over its grid, and saves and restores them. Prototypes are registered
 * under a type id; a chain gets its processors through addProcessor, by cloning another chain's,
 * or by cloning prototypes while it restores a record. It owns them in a hash by type id and runs
 * them from a list sorted by processing order, which has to be rebuilt after the hash changes. A
 * processor keeps its bypass as a plain value until its parameters are made.
 */
#include "geometry/processor.h"
#include "core/msglog.h"
#include "geometry/element.h"
#include "geometry/mapprimitive.h"
#include "params/parameter.h"
#include <QDataStream>
#include <QtEndian>
#include <algorithm>

namespace {

// Chain headers are raw length-prefixed blocks with little-endian fields.
constexpr int kComputerHeaderSize = 8;
constexpr int kProcessorHeaderSize = 16;

// The size is stored again inside the block, so a chain of two processors gives the fields 8 and
// 2. In the 16-byte header the last 8 bytes stay zero.
void writeHeader(QDataStream &stream, int size, qint32 count)
{
    char bytes[kProcessorHeaderSize] = {};
    qToLittleEndian<qint32>(size, bytes);
    qToLittleEndian<qint32>(count, bytes + 4);
    writeRawBlock(stream, QByteArray(bytes, size));
}

// The count from a header block; false when the block is too short to hold it.
bool readHeader(QDataStream &stream, int expected, const char *warning, qint32 *count)
{
    QByteArray bytes;
    // The count occupies bytes 4 to 7, so a shorter block must not be read.
    if (!readRawBlock(stream, bytes, expected, warning) || bytes.size() < 8)
        return false;
    *count = qFromLittleEndian<qint32>(bytes.constData() + 4);
    return true;
}

struct Registry
{
    QHash<QString, Processor *> prototypes;
    ~Registry() { qDeleteAll(prototypes); }
};

Registry &registry()
{
    static Registry r;
    return r;
}

} // namespace

Processor::Processor(const QString &name, const QString &typeId, int processingOrder)
    : m_processingOrder(processingOrder), m_typeId(typeId), m_name(name)
{
}

Processor::~Processor()
{
    // The list goes first, as it may hold proxies to the bypass.
    qDeleteAll(m_parameters);
    delete m_bypass;
}

bool Processor::isBypassed() const { return m_bypass ? m_bypass->toBool() : m_bypassValue.toBool(); }

// Every slice has a chain and most never show it: its parameters wait
// until the panel, a tool or a copy asks.
void Processor::makeParametersOnce() const
{
    if (m_parametersMade)
        return;
    // Set before makeParameters so that a call to parameters() from inside it returns instead of
    // starting over. The bypass also has to exist by then, because a kind may wrap it in a proxy.
    m_parametersMade = true;
    m_bypass = new Parameter(QStringLiteral("ByPass"), Parameter::TYPE_BOOL, true, false, {});
    m_bypass->setValueQuiet(m_bypassValue);
    const_cast<Processor *>(this)->makeParameters();
}

Parameter *Processor::bypassParameter() const
{
    makeParametersOnce();
    return m_bypass;
}

const QList<Parameter *> &Processor::parameters() const
{
    makeParametersOnce();
    return m_parameters;
}

QVariant Processor::bypassValue() const { return m_bypass ? m_bypass->value() : m_bypassValue; }

void Processor::setBypassQuiet(const QVariant &value)
{
    // Once the parameter exists it holds the value, and m_bypassValue is no longer read.
    if (m_bypass)
        m_bypass->setValueQuiet(value);
    else
        m_bypassValue = value;
}

int Processor::savedCount() const { return parameters().size(); }

void Processor::saveValues(QDataStream &stream) const
{
    for (const Parameter *parameter : parameters())
        parameter->save(stream);
}

void Processor::loadValues(QDataStream &stream, int version, int count)
{
    const QList<Parameter *> &own = parameters();
    // Stops at the shorter of the two: extra parameters keep their values, and extra saved values
    // stay unread in the stream.
    for (int k = 0; k < count && k < own.size(); ++k)
        own.at(k)->load(stream, version);
}

void Processor::setPrimitive(MapPrimitive *primitive) { m_primitive = primitive; }

QList<ProcessorHandle *> Processor::handles(int, int) { return {}; }

void Processor::moveHandle(const ProcessorHandle &, QPointF) {}

void Processor::adjustHandles(const QPair<MapPrimitive *, MapPrimitive *> &, int, int, QPointF) {}

void Processor::copyBaseTo(Processor *clone) const
{
    clone->m_processingOrder = m_processingOrder;
    clone->m_typeId = m_typeId;
    // The stored flag, not isBypassed(): kinds also count themselves
    // bypassed while they have nothing to do.
    const bool bypass = bypassValue().toBool();
    if (clone->m_bypass)
        clone->m_bypass->setValue(bypass);
    else
        clone->m_bypassValue = bypass;
    // Kinds that make their parameters late copy their own values.
    const int n = std::min(clone->m_parameters.size(), m_parameters.size());
    for (int i = 0; i < n; ++i)
        clone->m_parameters.at(i)->setValueQuiet(m_parameters.at(i)->value());
}

void registerProcessorPrototype(Processor *prototype)
{
    if (!prototype)
        return;
    // A static initialiser, so the factory is installed at the first registration and not again at
    // later ones.
    static const bool chains = [] {
        MapPrimitive::setChainFactory([]() -> PrimitiveChain * { return new Computer; });
        return true;
    }();
    Q_UNUSED(chains)
    Processor *&slot = registry().prototypes[prototype->typeId()];
    if (slot != prototype)
        delete slot;
    slot = prototype;
}

Processor *cloneProcessor(const QString &typeId)
{
    const Processor *prototype = registry().prototypes.value(typeId);
    return prototype ? prototype->clone() : nullptr;
}

bool hasProcessorPrototype(const QString &typeId) { return registry().prototypes.contains(typeId); }

Computer::Computer() : Processor(QStringLiteral("chain"), QString(), 0) {}

Computer::~Computer() { clear(); }

// Takes ownership. The sequence is rebuilt at the end because it may still point to the processor
// just deleted.
void Computer::addProcessor(Processor *processor)
{
    if (!processor)
        return;
    Processor *&slot = m_processors[processor->typeId()];
    if (slot != processor)
        delete slot; // no longer reachable from the chain
    slot = processor;
    if (m_primitive)
        processor->setPrimitive(m_primitive);
    rebuildSequence();
}

Processor *Computer::processor(const QString &typeId) const { return m_processors.value(typeId); }

void Computer::clear()
{
    qDeleteAll(m_processors);
    m_processors.clear();
    m_sequence.clear();
}

void Computer::copyProcessorsFrom(const PrimitiveChain &other)
{
    const auto *chain = dynamic_cast<const Computer *>(&other);
    if (!chain)
        return;
    for (const Processor *p : chain->m_sequence)
        if (Processor *copy = p->clone())
            addProcessor(copy);
}

// Equal orders come out in no fixed order, since the hash has none and std::sort is not stable;
// steps that depend on each other need different orders.
void Computer::rebuildSequence()
{
    m_sequence = m_processors.values();
    std::sort(m_sequence.begin(), m_sequence.end(),
              [](const Processor *a, const Processor *b) { return a->processingOrder() < b->processingOrder(); });
}

void Computer::save(QDataStream &stream) const
{
    writeHeader(stream, kComputerHeaderSize, qint32(m_processors.size()));
    // Entries are written in hash order, which restoreData allows for by sorting the sequence
    // afterwards.
    for (const Processor *p : m_processors) {
        writeHeader(stream, kProcessorHeaderSize, qint32(p->savedCount()));
        stream << p->typeId();
        p->saveValues(stream);
    }
}

bool Computer::restoreData(QDataStream &stream, int version)
{
    // Processors restored so far stay in the chain, and the rebuild puts them in the sequence so
    // that they still run.
    auto fail = [&](const QString &why) {
        kWarn() << "Computer::restoreData -" << why << "; the rest of the record is not read";
        stream.setStatus(QDataStream::ReadCorruptData);
        rebuildSequence();
        return false;
    };
    qint32 count = 0;
    if (!readHeader(stream, kComputerHeaderSize, "Computer::restoreData - len!=sizeof(ComputerHeader)", &count))
        return fail(QStringLiteral("no chain header"));
    for (qint32 i = 0; i < count; ++i) {
        qint32 saved = 0;
        if (!readHeader(stream, kProcessorHeaderSize, "Computer::restoreData - len!=sizeof(ProcessorDataHeader)",
                        &saved))
            return fail(QStringLiteral("no processor header"));
        QString typeId;
        stream >> typeId;
        if (stream.status() != QDataStream::Ok)
            return fail(QStringLiteral("truncated processor entry"));
        Processor *p = cloneProcessor(typeId);
        if (!p)
            return fail(QStringLiteral("unknown processor type \"%1\"").arg(typeId));
        const int own = p->savedCount();
        // With 2 values saved and 3 of its own, two are read and the third keeps the clone's
        // value. With 5 saved, three are read and the check below fails the restore.
        p->loadValues(stream, version, std::min<qint32>(saved, own));
        // Stored before the checks so that the chain owns the processor even when one of them
        // fails; an id that occurs twice keeps the later entry.
        Processor *&slot = m_processors[typeId];
        if (slot != p)
            delete slot;
        slot = p;
        if (saved > own)
            return fail(QStringLiteral("processor \"%1\" saved %2 parameters, it has %3").arg(typeId).arg(saved).arg(own));
        if (stream.status() != QDataStream::Ok)
            return fail(QStringLiteral("truncated parameters of \"%1\"").arg(typeId));
    }
    // The new processors are not given the chain's primitive here; a later setPrimitive does that.
    rebuildSequence();
    return true;
}

void Computer::setPrimitive(MapPrimitive *primitive)
{
    m_primitive = primitive;
    for (Processor *p : qAsConst(m_sequence))
        p->setPrimitive(primitive);
}

QList<ProcessorHandle *> Computer::handles(int corner, int kind)
{
    QList<ProcessorHandle *> all;
    for (Processor *p : qAsConst(m_sequence))
        all += p->handles(corner, kind);
    return all;
}

void Computer::moveHandle(const ProcessorHandle &handle, QPointF position)
{
    for (Processor *p : qAsConst(m_sequence))
        p->moveHandle(handle, position);
}

void Computer::adjustHandles(const QPair<MapPrimitive *, MapPrimitive *> &shapes, int unused, int corner,
                             QPointF point)
{
    for (Processor *p : qAsConst(m_sequence))
        p->adjustHandles(shapes, unused, corner, point);
}

void Computer::prepare()
{
    // The bypass is asked afresh in prepare, process and finish, so a processor whose bypass is
    // lifted between prepare and process would run unprepared.
    for (Processor *p : qAsConst(m_sequence))
        if (!p->isBypassed())
            p->prepare();
}

void Computer::finish()
{
    for (Processor *p : qAsConst(m_sequence))
        if (!p->isBypassed())
            p->finish();
}

void Computer::process(QPointF *grid) { processUpTo(nullptr, grid); }

void Computer::processUpTo(Processor *stop, QPointF *grid)
{
    // Ends before stop, which leaves the grid as that processor would receive it. Null, or a
    // processor not in the chain, runs the whole sequence.
    for (Processor *p : qAsConst(m_sequence)) {
        if (p == stop)
            break;
        if (!p->isBypassed())
            p->process(grid);
    }
}
