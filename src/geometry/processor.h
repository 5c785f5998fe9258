#pragma once
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointF>
#include <QString>
#include <QVariant>

#include "geometry/primitivechain.h"

class MapPrimitive;
class Parameter;
class Processor;
class QDataStream;

// A draggable control point a processor offers to the transform tool.
struct ProcessorHandle
{
    Processor *owner = nullptr;
    QPointF position; // absolute output coordinates
    int parameterIndex = 0;
    int corner = 0;
};

// One processing step of a shape: deforms the shape's 65 x 65 grid in place
// (row-major, stride 65; (0, 0) = P3, (0, n) = P2, (n, 0) = P0, (n, n) = P1).
class Processor : public QObject
{
    Q_OBJECT
public:
    Processor(const QString &name, const QString &typeId, int processingOrder);
    ~Processor() override;

    virtual bool isBypassed() const;
    virtual void setPrimitive(MapPrimitive *primitive);
    virtual QList<ProcessorHandle *> handles(int corner, int kind);
    virtual void moveHandle(const ProcessorHandle &handle, QPointF position);
    // The shape's edge ending at `corner` was cut at `point` into two shapes.
    virtual void adjustHandles(const QPair<MapPrimitive *, MapPrimitive *> &shapes, int unused, int corner,
                               QPointF point);
    virtual void prepare() = 0;
    virtual void finish() = 0;
    virtual void process(QPointF *grid) = 0;
    virtual Processor *clone() const = 0;

    int processingOrder() const { return m_processingOrder; }
    const QString &typeId() const { return m_typeId; }
    const QString &name() const { return m_name; }
    // The bypass and the parameter list are made together on first use.
    Parameter *bypassParameter() const;
    MapPrimitive *primitive() const { return m_primitive; }
    // Saved and restored in this order; owned.
    const QList<Parameter *> &parameters() const;

    // The stored values of the parameter list, in its order. A kind that
    // keeps its values plain until its parameters are asked for reads and
    // writes them without making the parameters.
    virtual int savedCount() const;
    virtual void saveValues(QDataStream &stream) const;
    virtual void loadValues(QDataStream &stream, int version, int count);

protected:
    // The part of clone every kind shares: order, id, bypass state and the
    // values of the parameter list, copied without notification.
    void copyBaseTo(Processor *clone) const;
    // Fills m_parameters for a kind that makes them late; kinds that make
    // them in their constructor leave it.
    virtual void makeParameters() {}
    bool parametersMade() const { return m_parametersMade; }
    // The bypass value itself, without making the parameters.
    QVariant bypassValue() const;
    void setBypassQuiet(const QVariant &value);

    int m_processingOrder = 0;
    QString m_typeId;
    mutable Parameter *m_bypass = nullptr;
    MapPrimitive *m_primitive = nullptr;
    QString m_name;
    QList<Parameter *> m_parameters;

private:
    void makeParametersOnce() const;

    QVariant m_bypassValue{false};
    mutable bool m_parametersMade = false;
};

// Process-wide prototypes that chains are filled from; the registry owns them.
// A prototype registered under an id already held replaces (and deletes) it.
// The first registration also makes every new primitive's chain a Computer.
void registerProcessorPrototype(Processor *prototype);
Processor *cloneProcessor(const QString &typeId);
bool hasProcessorPrototype(const QString &typeId);

// The per-shape chain: at most one processor per type id, run in ascending
// processing order.
class Computer : public Processor, public PrimitiveChain
{
    Q_OBJECT
public:
    Computer();
    ~Computer() override;

    // Replaces (and deletes) a processor held under the same id.
    void addProcessor(Processor *processor);
    Processor *processor(const QString &typeId) const;
    QHash<QString, Processor *> processorHash() const { return m_processors; }
    const QList<Processor *> &sequence() const { return m_sequence; }
    void clear() override;

    void save(QDataStream &stream) const override;
    // The caller clears the chain first. False, with the stream marked
    // corrupt, when the record cannot be followed (an unknown processor or
    // more saved parameters than the processor has: their data has no length
    // and cannot be skipped).
    bool restoreData(QDataStream &stream, int version) override;
    void copyProcessorsFrom(const PrimitiveChain &other) override;

    void setPrimitive(MapPrimitive *primitive) override;
    QList<ProcessorHandle *> handles(int corner, int kind) override;
    void moveHandle(const ProcessorHandle &handle, QPointF position) override;
    void adjustHandles(const QPair<MapPrimitive *, MapPrimitive *> &shapes, int unused, int corner,
                       QPointF point) override;
    void prepare() override;
    void finish() override;
    void process(QPointF *grid) override;
    void processUpTo(Processor *stop, QPointF *grid);
    Processor *clone() const override { return nullptr; }

private:
    void rebuildSequence();

    QList<Processor *> m_sequence;
    QHash<QString, Processor *> m_processors;
};
