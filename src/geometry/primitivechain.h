#pragma once
#include <QPointF>
#include <functional>

class MapPrimitive;
class QDataStream;

// The processing chain as a primitive drives it. The processors' chain (the
// Computer) implements it; MapPrimitive::setChainFactory makes every new
// primitive get one. Without a factory a primitive has an empty chain.
class PrimitiveChain
{
public:
    virtual ~PrimitiveChain() = default;
    virtual void setPrimitive(MapPrimitive *primitive) = 0;
    virtual void prepare() = 0;
    // Deforms the 65 x 65 grid (row stride 65) in place.
    virtual void process(QPointF *grid) = 0;
    virtual void finish() = 0;
    virtual void clear() = 0;
    virtual void save(QDataStream &stream) const = 0;
    // The caller clears the chain first. False, with the stream marked
    // corrupt, when the record cannot be followed.
    virtual bool restoreData(QDataStream &stream, int version) = 0;
    // A shape copy: a clone of each of the other chain's processors.
    virtual void copyProcessorsFrom(const PrimitiveChain &other) = 0;
};

using PrimitiveChainFactory = std::function<PrimitiveChain *()>;

// The chain of a primitive made while no factory is set: no processors; its
// record is the empty chain (header size 8, no processors).
class EmptyPrimitiveChain : public PrimitiveChain
{
public:
    void setPrimitive(MapPrimitive *) override {}
    void prepare() override {}
    void process(QPointF *) override {}
    void finish() override {}
    void clear() override {}
    void save(QDataStream &stream) const override;
    bool restoreData(QDataStream &stream, int version) override;
    void copyProcessorsFrom(const PrimitiveChain &) override {}
};
