// The stored control maps: a project's own, the application default and
// the factory ones, as the controller loads and saves them.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QHostAddress>
#include <QProcess>
#include <memory>

#include "app/settingsstore.h"
#include "control/keyscontrolmanager.h"
#include "params/operatemodule.h"
#include "control/operatesystemcontroller.h"
#include "control/osc/oscdispatch.h"
#include "control/osc/oscport.h"
#include "control/workcontextaccess.h"
#include "support/testutil.h"

using kovra::test::waitFor;

namespace {

// The work context's main-thread slot and a project's current property group, its version and its two signals.
class FakeProject : public QObject
{
    Q_OBJECT
public:
    QHash<QString, QByteArray> datas;
    QHash<QString, QVariant> values;
    int version = 0x20301;

public slots:
    void callInMainThreadSlot(CallInMainFunc func) { func(); }

signals:
    void newProjectLoaded();
    void projectStartSave();
};

// Plays the opaque work context: context() casts its address to a WorkContext pointer, and the
// accessors cast it back. As the last member, the port is destroyed before the project.
struct FakeContext
{
    FakeProject project;
    std::unique_ptr<OSCPort> port;
};

FakeContext *self(WorkContext *c)
{
    return reinterpret_cast<FakeContext *>(c);
}

class KeyMapsTest : public ::testing::Test
{
protected:
    // The accessors go in before the port is made and before a test attaches the controller. They
    // hand out pointers into ctx, so what is read or written through them is the fake project's
    // own data.
    void SetUp() override
    {
        kovra::WorkContextAccess access;
        access.object = [](WorkContext *c) -> QObject * { return &self(c)->project; };
        access.oscInputPort = [](WorkContext *c) { return self(c)->port.get(); };
        access.project = [](WorkContext *c) -> QObject * { return &self(c)->project; };
        access.projectDatas = [](WorkContext *c) { return &self(c)->project.datas; };
        access.projectValues = [](WorkContext *c) { return &self(c)->project.values; };
        access.projectVersion = [](WorkContext *c) { return self(c)->project.version; };
        kovra::setWorkContextAccess(access);
        // The settings store is shared by the whole process, so an application map saved by
        // another test would otherwise serve as the default here, and the factory expectations
        // would fail.
        for (const char *key : {"VERSION", "KEYSMAP", "MIDISETS", "OSCINPUTPORT"})
            kovra::SettingsStore::instance()->remove(QString::fromLatin1(key));
        ctx.port = std::make_unique<OSCPort>(QHostAddress::LocalHost, QHostAddress::LocalHost, 0);
    }
    // The controller and key manager are singletons that outlive the fixture. The controller lets
    // go of the context first, while the port and accessors still exist, then the maps are emptied
    // for the next test.
    void TearDown() override
    {
        controller()->setWorkContext(nullptr);
        KeysControlManager::instance()->clear();
        controller()->midiSettings()->restoreSettings(MidiSettingsKeeper::emptySettings(), 0);
        ctx.port.reset();
        kovra::setWorkContextAccess({});
    }
    static OperateSystemController *controller() { return OperateSystemController::instance(); }
    WorkContext *context() { return reinterpret_cast<WorkContext *>(&ctx); }
    static int recordCount()
    {
        int n = 0;
        for (const auto &list : KeysControlManager::instance()->recordsByAddress())
            n += list.size();
        return n;
    }
    static QByteArray oneKeyMap(int key, const char *address)
    {
        return KeysControlManager::writeMap({{QKeySequence(key), QString::fromLatin1(address), QVariant(), 0}});
    }

    FakeContext ctx;
};

} // namespace

TEST_F(KeyMapsTest, ProjectsBringTheirMapsAndKeepWhatTheyLack)
{
    const QByteArray midiA = QByteArray::fromHex("0000000100000002004100000000000000");
    const QByteArray mapA = oneKeyMap(Qt::Key_F1, "/kovra/a");
    const QByteArray mapB = oneKeyMap(Qt::Key_F2, "/kovra/b");
    // The cases run in order on one controller, and entries a project lacks keep the state of the
    // case before: "keys only" stores no port yet expects 7123 from "all three". The exception is
    // a project without KEYSMAP, which gets the defaults for everything, so its own port 7200
    // gives way to 7555.
    struct Case
    {
        const char *name;
        QHash<QString, QByteArray> datas;
        QHash<QString, QVariant> values;
        const char *address; // the one address of the map; null: factory, "": empty map
        QByteArray midi;
        quint16 port;
    } cases[] = {
        {"nothing stored anywhere", {}, {}, nullptr, MidiSettingsKeeper::emptySettings(), 7555},
        {"all three", {{"KEYSMAP", mapA}, {"MIDISETS", midiA}}, {{"OSCINPUTPORT", 7123}}, "/kovra/a", midiA, 7123},
        {"keys only", {{"KEYSMAP", mapB}}, {}, "/kovra/b", midiA, 7123},
        {"empty MIDI block", {{"KEYSMAP", mapA}, {"MIDISETS", QByteArray()}}, {}, "/kovra/a", midiA, 7123},
        {"port beyond 65535", {{"KEYSMAP", mapA}}, {{"OSCINPUTPORT", 70000}}, "/kovra/a", midiA, 7123},
        {"damaged keys", {{"KEYSMAP", mapA.left(9)}}, {{"OSCINPUTPORT", 7124}}, "", midiA, 7124},
        {"no keys: the default maps", {{"MIDISETS", midiA}}, {{"OSCINPUTPORT", 7200}}, nullptr,
         MidiSettingsKeeper::emptySettings(), 7555},
    };
    bool attached = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ctx.project.datas = c.datas;
        ctx.project.values = c.values;
        if (!attached) {
            controller()->setWorkContext(context());
            attached = true;
        } else {
            emit ctx.project.newProjectLoaded();
        }
        const auto &records = KeysControlManager::instance()->recordsByAddress();
        // A null address has to be tested before the pointer is read. Damaged keys empty the map
        // instead of bringing back the factory one, though the port of that project still applies.
        if (!c.address) {
            EXPECT_EQ(recordCount(), 52);
            EXPECT_EQ(records.value("/kovra/view/pattern").size(), 5);
        } else if (!*c.address) {
            EXPECT_TRUE(records.isEmpty());
        } else {
            EXPECT_EQ(records.keys(), QStringList{c.address});
        }
        EXPECT_EQ(controller()->midiSettings()->saveSettings(), c.midi);
        // A stored port that does not fit 16 bits counts as lacking: 70000 leaves 7123 in place
        // rather than wrapping to 4464.
        EXPECT_EQ(ctx.port->port(), c.port);
    }
}

TEST_F(KeyMapsTest, SavesGoToTheProjectAndTheDefaultStore)
{
    const QByteArray midiA = QByteArray::fromHex("00000000000000000000000100");
    ctx.project.datas = {{"KEYSMAP", oneKeyMap(Qt::Key_F1, "/kovra/a")}, {"MIDISETS", midiA}};
    ctx.project.values = {{"OSCINPUTPORT", 7301}};
    controller()->setWorkContext(context());
    // The extra binding makes the live map differ from the stored one, so the save below must
    // encode the current state and not copy the old bytes.
    KeysControlManager::instance()->addKey({QKeySequence(Qt::Key_F3), "/kovra/a", QVariant(2), 1});
    const auto records = KeysControlManager::instance()->recordsByAddress();

    // Saving the project stores all three entries and no version.
    ctx.project.datas.clear();
    ctx.project.values.clear();
    emit ctx.project.projectStartSave();
    EXPECT_EQ(ctx.project.datas.value("KEYSMAP"), KeysControlManager::instance()->saveMap());
    EXPECT_EQ(ctx.project.datas.value("MIDISETS"), midiA);
    EXPECT_EQ(ctx.project.values.value("OSCINPUTPORT"), QVariant(7301));
    EXPECT_FALSE(ctx.project.datas.contains("VERSION") || ctx.project.values.contains("VERSION"));

    controller()->saveApplicationMap();
    kovra::SettingsStore *settings = kovra::SettingsStore::instance();
    EXPECT_EQ(settings->value("VERSION").toUInt(), 0x20301u);
    EXPECT_EQ(settings->value("OSCINPUTPORT").toInt(), 7301);
    // Loading the factory map in between changes all three settings, so the values seen after
    // loadApplicationMap can only have come from the store.
    controller()->loadFactoryMap();
    EXPECT_EQ(recordCount(), 52);
    EXPECT_EQ(controller()->midiSettings()->saveSettings(), MidiSettingsKeeper::emptySettings());
    EXPECT_EQ(ctx.port->port(), 7555);
    controller()->loadApplicationMap();
    EXPECT_EQ(KeysControlManager::instance()->recordsByAddress(), records);
    EXPECT_EQ(controller()->midiSettings()->saveSettings(), midiA);
    EXPECT_EQ(ctx.port->port(), 7301);
}

TEST_F(KeyMapsTest, WithoutWorkContextNothingIsLoaded)
{
    // Nothing attaches the controller in this test, so both loads must leave the map empty and the
    // port at the 0 it was built with.
    KeysControlManager::instance()->clear();
    controller()->loadApplicationMap();
    controller()->loadFactoryMap();
    EXPECT_TRUE(KeysControlManager::instance()->recordsByAddress().isEmpty());
    EXPECT_EQ(ctx.port->port(), 0);
}

// The factory port is where the input listens.
TEST_F(KeyMapsTest, FactoryPortTakesOscsend)
{
    OperateModule module(context());
    int calls = 0;
    module.addOperatedItem("/kovra/probe", {}, [&](const QVariantList &) { ++calls; }, QString());
    ctx.port->setSuspended(false);
    ctx.port->startOnce();
    // Built with port 0, the socket first gets a free port from the system. Attaching with nothing
    // stored then brings in the factory port, and the running input has to rebind to 7555.
    ASSERT_TRUE(waitFor([&] { return ctx.port->boundPort() != 0; }));
    controller()->setWorkContext(context());
    ASSERT_TRUE(waitFor([&] { return ctx.port->boundPort() == 7555; }));
    // Needs the oscsend tool and a free port 7555; QProcess::execute returns a negative code when
    // the tool cannot be started.
    ASSERT_EQ(QProcess::execute("oscsend", {"127.0.0.1", "7555", "/kovra/probe"}), 0);
    EXPECT_TRUE(waitFor([&] { return calls == 1; }));
}

#include "keymaps_test.moc"
