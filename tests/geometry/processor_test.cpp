/*
 * Tests Computer, the chain that runs processors in processing order, together with the prototype
 * registry used for cloning and restoring. FakeStep maps x to x * gain + offset and writes each
 * forwarded call to a shared log, so both the result and the call sequence can be compared. Tests
 * that restore a chain or clone by type id must call registerFakes() first. The stream tests fix
 * the saved bytes, check that a restore consumes exactly its own record, and show what remains of
 * the chain after a bad one.
 */
#include <gtest/gtest.h>
#include <QDataStream>
#include <QStringList>
#include <vector>
#include "core/datastream.h"
#include "geometry/perspectivegrid.h"
#include "geometry/processor.h"
#include "params/parameter.h"
#include "support/testutil.h"

using kovra::kGridPoints;

namespace {

// Shared by all steps, clones included, and not reset between tests: clear it just before the
// calls to be compared.
QStringList callLog;

// Scales x by "Gain" and adds "Offset": the order of two such steps shows.
class FakeStep : public Processor
{
public:
    // The id in its given case is what typeId() returns and what the log shows; the lower-cased
    // form is only the first base argument.
    FakeStep(const QString &id, int order) : Processor(id.toLower(), id, order)
    {
        // Gain must stay at index 0 and Offset at index 1: process(), step() and the saved streams
        // all address them by position. Only Gain has a callback, which counts its change
        // notifications.
        m_parameters << new Parameter(QStringLiteral("Gain"), Parameter::TYPE_REAL, true, 1.0,
                                      [this](const QVariant &) { ++notified; })
                     << new Parameter(QStringLiteral("Offset"), Parameter::TYPE_REAL, true, 0.0, {});
    }
    void prepare() override { callLog << "prepare " + m_typeId; }
    void finish() override { callLog << "finish " + m_typeId; }
    void process(QPointF *grid) override
    {
        callLog << "process " + m_typeId;
        const double g = m_parameters[0]->toDouble(), o = m_parameters[1]->toDouble();
        // The whole buffer is transformed, whatever part of it a caller uses, and y is left alone.
        for (int i = 0; i < kGridPoints; ++i)
            grid[i].setX(grid[i].x() * g + o);
    }
    void moveHandle(const ProcessorHandle &, QPointF) override { callLog << "move " + m_typeId; }
    void adjustHandles(const QPair<MapPrimitive *, MapPrimitive *> &, int, int, QPointF) override
    {
        callLog << "adjust " + m_typeId;
    }
    // Hands out a pointer to a member, so the handle stays owned by the step and must not outlive
    // it.
    QList<ProcessorHandle *> handles(int, int) override { return {&handle}; }
    Processor *clone() const override
    {
        // Built with order 0 on purpose: a clone that reports the source's order proves that
        // copyBaseTo() carried it over.
        auto *c = new FakeStep(m_typeId, 0);
        copyBaseTo(c);
        return c;
    }
    void setGain(double g) { m_parameters[0]->setValue(g); }
    double gain() const { return m_parameters[0]->toDouble(); }
    int notified = 0;
    ProcessorHandle handle;
};

void registerFakes()
{
    registerProcessorPrototype(new FakeStep(QStringLiteral("TESTFIRST"), 1));
    registerProcessorPrototype(new FakeStep(QStringLiteral("TESTMIDDLE"), 500));
    registerProcessorPrototype(new FakeStep(QStringLiteral("TESTLAST"), 1000));
}

// Each node holds its own column and row in a grid 65 wide, so index 66 gives (1, 1).
std::vector<QPointF> straightGrid()
{
    std::vector<QPointF> g(kGridPoints);
    for (int i = 0; i < kGridPoints; ++i)
        g[size_t(i)] = QPointF(i % 65, i / 65);
    return g;
}

FakeStep *step(const QString &id, int order, double gain, double offset)
{
    auto *s = new FakeStep(id, order);
    s->parameters()[0]->setValue(gain);
    s->parameters()[1]->setValue(offset);
    return s;
}

QByteArray saved(const Computer &chain)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Writer and readers pin the same stream version, so the bytes do not depend on the default of
    // the Qt release in use.
    kovra::pinStreamVersion(out);
    chain.save(out);
    return bytes;
}

} // namespace

TEST(Computer, RunsInProcessingOrderWhateverTheInsertion)
{
    Computer chain;
    EXPECT_EQ(chain.name(), "chain");
    auto grid = straightGrid();
    const auto straight = grid;
    // An empty chain must leave the grid as it is.
    chain.process(grid.data());
    EXPECT_EQ(grid, straight);

    chain.addProcessor(step("TESTLAST", 1000, 1, 5));
    chain.addProcessor(step("TESTFIRST", 1, 2, 0));
    chain.addProcessor(step("TESTMIDDLE", 500, 3, 0));
    QStringList order;
    for (Processor *p : chain.sequence())
        order << p->typeId();
    EXPECT_EQ(order, QStringList({"TESTFIRST", "TESTMIDDLE", "TESTLAST"}));
    callLog.clear();
    chain.process(grid.data());
    // Node 1 starts at x = 1, so processing order gives 1 * 2 * 3 + 5 = 11. Running in insertion
    // order would give (1 + 5) * 2 * 3 = 36.
    EXPECT_EQ(grid[1].x(), 1 * 2 * 3 + 5);

    // Stopping at the first processor runs nothing; at the last runs the others.
    grid = straight;
    callLog.clear();
    chain.processUpTo(chain.sequence().first(), grid.data());
    EXPECT_TRUE(callLog.isEmpty());
    chain.processUpTo(chain.sequence().last(), grid.data());
    EXPECT_EQ(callLog, QStringList({"process TESTFIRST", "process TESTMIDDLE"}));

    // Replacing by id keeps one per kind.
    chain.addProcessor(step("TESTMIDDLE", 500, 1, 0));
    EXPECT_EQ(chain.sequence().size(), 3);
}

TEST(Computer, BypassedProcessorsStillTakeHandleCalls)
{
    Computer chain;
    chain.addProcessor(step("TESTFIRST", 1, 2, 0));
    chain.addProcessor(step("TESTLAST", 1000, 2, 0));
    // Bypassing takes a step out of prepare, process and finish only. Its handles can still be
    // listed, moved and adjusted, so editing keeps working while the effect is off.
    for (Processor *p : chain.sequence())
        p->bypassParameter()->setValue(true);
    auto grid = straightGrid();
    const auto straight = grid;
    callLog.clear();
    chain.prepare();
    chain.process(grid.data());
    chain.finish();
    EXPECT_EQ(grid, straight);
    EXPECT_TRUE(callLog.isEmpty());
    EXPECT_EQ(chain.handles(0, 0).size(), 2);
    chain.moveHandle(ProcessorHandle(), {});
    // Null primitives are fine here because FakeStep ignores its arguments.
    chain.adjustHandles({nullptr, nullptr}, 0, 1, {});
    EXPECT_EQ(callLog, QStringList({"move TESTFIRST", "move TESTLAST", "adjust TESTFIRST", "adjust TESTLAST"}));
    // A chain cannot be duplicated through clone(); the result is null, so callers have to check
    // for it.
    EXPECT_EQ(chain.clone(), nullptr);
}

TEST(Computer, CloneCopiesValuesQuietly)
{
    registerFakes();
    FakeStep source(QStringLiteral("TESTFIRST"), 1);
    source.setGain(4);
    source.bypassParameter()->setValue(true);
    std::unique_ptr<Processor> copy(source.clone());
    auto *c = static_cast<FakeStep *>(copy.get());
    EXPECT_EQ(c->processingOrder(), 1);
    EXPECT_EQ(c->gain(), 4.0);
    EXPECT_TRUE(c->isBypassed());
    // The gain arrived as 4 without the clone's callback firing, so copying values must bypass
    // change notification.
    EXPECT_EQ(c->notified, 0);
    std::unique_ptr<Processor> fromRegistry(cloneProcessor(QStringLiteral("TESTLAST")));
    ASSERT_TRUE(fromRegistry);
    EXPECT_EQ(fromRegistry->processingOrder(), 1000);
    // An unregistered id yields null instead of a default processor.
    EXPECT_EQ(cloneProcessor(QStringLiteral("NOSUCH")), nullptr);

    // A kind that also counts itself bypassed while it has nothing to do
    // hands on its stored flag, not that.
    struct IdleStep : FakeStep
    {
        using FakeStep::FakeStep;
        // With the default gain of 1 this reports bypassed although the stored flag is false,
        // which separates the two notions.
        bool isBypassed() const override { return gain() == 1.0 || FakeStep::isBypassed(); }
        Processor *clone() const override
        {
            auto *c = new IdleStep(m_typeId, 0);
            copyBaseTo(c);
            return c;
        }
    };
    IdleStep idle(QStringLiteral("TESTIDLE"), 1);
    ASSERT_TRUE(idle.isBypassed());
    std::unique_ptr<Processor> idleCopy(idle.clone());
    // A gain of 2 ends the idle state, so isBypassed() now shows the stored flag alone. Had the
    // clone taken over the source's isBypassed() result, it would remain bypassed here.
    static_cast<FakeStep *>(idleCopy.get())->setGain(2);
    EXPECT_FALSE(idleCopy->isBypassed());
    EXPECT_FALSE(idleCopy->bypassParameter()->toBool());
}

TEST(Computer, SavedChainBytes)
{
    Computer chain;
    chain.addProcessor(step("TESTFIRST", 1, 2, 0.5));
    const QByteArray b = saved(chain);
    // Each header is a QByteArray, so Qt puts a big-endian length before it: 00000008, then
    // 00000010. Inside, the fields are little-endian: the header's own size, then a count, which
    // is 1 processor for the chain and 2 parameters for the step.
    QByteArray expected = kovra::test::fromHex("00000008" "08000000" "01000000"
                                               "00000010" "10000000" "02000000" "0000000000000000");
    {
        // The type id and the values follow in Qt's own encoding, in parameter order, so Qt is
        // left to write them.
        QDataStream s(&expected, QIODevice::Append);
        kovra::pinStreamVersion(s);
        s << QString("TESTFIRST") << QVariant(2.0) << QVariant(0.5);
    }
    EXPECT_EQ(kovra::test::hex(b), kovra::test::hex(expected));
}

TEST(Computer, RestoreReplacesTheChainInAnyOrder)
{
    registerFakes();
    Computer original;
    original.addProcessor(step("TESTLAST", 1000, 3, 1));
    original.addProcessor(step("TESTFIRST", 1, 2, 0));
    QByteArray bytes = saved(original);
    {
        QDataStream s(&bytes, QIODevice::Append);
        s << qint32(1234); // what the shape's record holds next
    }

    Computer restored;
    restored.addProcessor(step("TESTMIDDLE", 500, 9, 9));
    // Drops TESTMIDDLE before the read, which is why looking it up later gives null.
    restored.clear();
    QDataStream in(bytes);
    kovra::pinStreamVersion(in);
    ASSERT_TRUE(restored.restoreData(in, 0x20301));
    qint32 after = 0;
    in >> after;
    // Getting the marker back intact proves that the restore read neither too little nor too much;
    // data stored after the chain depends on that.
    EXPECT_EQ(after, 1234);
    ASSERT_EQ(restored.sequence().size(), 2);
    EXPECT_EQ(restored.processor("TESTMIDDLE"), nullptr);
    EXPECT_EQ(restored.sequence().first()->typeId(), "TESTFIRST");
    EXPECT_EQ(static_cast<FakeStep *>(restored.processor("TESTLAST"))->gain(), 3.0);
    auto g1 = straightGrid(), g2 = straightGrid();
    original.process(g1.data());
    restored.process(g2.data());
    // Both chains must turn x into x * 2 * 3 + 1, so node 1 ends at 7 in each.
    EXPECT_EQ(g1, g2);
}

TEST(Computer, RestoreFaults)
{
    registerFakes();
    // Fills only the low byte of the two little-endian fields, size at offset 0 and count at
    // offset 4. That is enough for the small numbers used here.
    auto header = [](QDataStream &s, int size, qint32 count) {
        QByteArray h(size, '\0');
        h[0] = char(size);
        h[4] = char(count);
        s << h;
    };
    struct Case
    {
        const char *name;
        std::function<void(QDataStream &)> write;
        bool ok;
        int processors;
        double gain;
    } cases[] = {
        {"fewer saved parameters keep defaults",
         [&](QDataStream &s) {
             // An 8-byte header opens the chain and a 16-byte one opens each processor. Only Gain
             // is stored, so Offset keeps its default and the restore still succeeds.
             header(s, 8, 1);
             header(s, 16, 1);
             s << QString("TESTFIRST") << QVariant(5.0);
         },
         true, 1, 5.0},
        {"unknown type stops the read",
         [&](QDataStream &s) {
             // A valid TESTFIRST record follows the unknown one, yet it must not be loaded: the
             // restore stops instead of skipping ahead.
             header(s, 8, 2);
             header(s, 16, 1);
             s << QString("BEZIERPROCESSOR") << QVariant(5.0);
             header(s, 16, 1);
             s << QString("TESTFIRST") << QVariant(5.0);
         },
         false, 0, 0},
        {"more saved parameters than the kind has",
         [&](QDataStream &s) {
             header(s, 8, 1);
             // FakeStep has two parameters, so the third value makes the restore fail, but the
             // step stays in the chain with the gain already read.
             header(s, 16, 3);
             s << QString("TESTFIRST") << QVariant(6.0) << QVariant(0.0) << QVariant(7.0);
         },
         false, 1, 6.0},
        {"chain header too short", [&](QDataStream &s) { header(s, 4, 1); }, false, 0, 0},
        {"truncated record",
         [&](QDataStream &s) {
             // Three processors are announced and the data ends inside the first, after its Gain.
             // That step is kept although the restore reports failure.
             header(s, 8, 3);
             header(s, 16, 1);
             s << QString("TESTFIRST") << QVariant(8.0);
         },
         false, 1, 8.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            kovra::pinStreamVersion(out);
            c.write(out);
        }
        Computer chain;
        QDataStream in(bytes);
        kovra::pinStreamVersion(in);
        EXPECT_EQ(chain.restoreData(in, 0x20301), c.ok);
        // The return value and the stream status must agree, so code that only looks at the stream
        // also notices a failed restore.
        EXPECT_EQ(in.status() == QDataStream::Ok, c.ok);
        EXPECT_EQ(chain.sequence().size(), c.processors);
        // Looking up an absent processor gives null, so the gain is read only where one is
        // expected.
        if (c.processors) {
            EXPECT_EQ(static_cast<FakeStep *>(chain.processor("TESTFIRST"))->gain(), c.gain);
        }
    }
}
