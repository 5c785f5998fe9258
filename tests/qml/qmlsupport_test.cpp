// The "kovra.support" types in a live engine: scene properties binding to
// their source's parameters, lines, the OSC message value and receiver, the
// sender's interval, the rich-text handler and the crop rectangle.
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <cmath>
#include <gtest/gtest.h>

#include "control/osc/oscpacket.h"
#include "params/parameter.h"
#include "params/selectorparameter.h"
#include "platform/kinectruntime.h"
#include "qml/documenthandler.h"
#include "qml/kinect2gesture.h"
#include "qml/oscitems.h"
#include "qml/qmleditorsource2.h"
#include "qml/qmlinstance.h"
#include "qml/qmlrenderthread.h"
#include "qml/qmlsupport.h"
#include "core/workcontext.h"

namespace {

// One context serves all scenes. It is allocated once and not deleted, so a scene can hold its
// address without asking who ends first. Its lookup function answers each key with the fallback
// passed in, so tests see the default values and no stored ones.
WorkContext &scratchContext()
{
    static auto *context = new WorkContext([](const QString &, const QVariant &fallback) { return fallback; });
    return *context;
}

// A scene built from `body` inside an Item, placed in a window as the scene
// instance does, with the source in "KOVRASOURCE_PTR".
struct Scene
{
    // Leaves root null when the QML does not compile or its root is no QQuickItem. Tests therefore
    // assert root first and print component.errorString() to show why.
    explicit Scene(const QString &body)
    {
        // The types have to be registered before the component compiles the text, or the import of
        // kovra.support 1.0 fails.
        registerKovraSupportTypes();
        context.setContextProperty(QStringLiteral("KOVRASOURCE_PTR"), QVariant::fromValue<QObject *>(&source));
        component.setData(QStringLiteral("import QtQuick 2.9\nimport kovra.support 1.0\nItem {\n%1\n}\n")
                              .arg(body)
                              .toUtf8(),
                          QUrl());
        root = qobject_cast<QQuickItem *>(component.create(&context));
        // Entering a window is part of the set-up, not decoration: a SourceProperty drops its
        // parameter when it leaves the window, and StoredValueReachesTheSceneAtOnce relies on
        // setParentItem() alone to attach a late one.
        if (root)
            root->setParentItem(window.contentItem());
    }
    // The body runs before the members are destroyed, so the items go while source, context,
    // engine and window still exist. The root has no QObject parent, hence the explicit delete; a
    // null root is harmless.
    ~Scene()
    {
        delete root;
    }
    // Searches all descendants of root by objectName, but not root itself. It gives null when the
    // name or the type does not match, or when the scene failed to load.
    template <class T>
    T *find(const char *name) const
    {
        return root ? root->findChild<T *>(QString::fromLatin1(name)) : nullptr;
    }
    Parameter *parameter(const char *name) const
    {
        // The cast lets this const method call sceneParameters() on the source. The comparison is
        // exact and by display name, not by OSC name; null means that no such parameter is bound.
        for (Parameter *p : const_cast<QMLEditorSource2 &>(source).sceneParameters())
            if (p->name() == QString::fromLatin1(name))
                return p;
        return nullptr;
    }

    // The order of these members matters. The context and the component are built from the engine,
    // so it comes before them; the source comes first and is thus destroyed last, after the
    // context that holds a pointer to it.
    QMLEditorSource2 source{&scratchContext(), QStringLiteral("scene.qml"), QString()};
    QQmlEngine engine;
    QQmlContext context{engine.rootContext()};
    QQmlComponent component{&engine};
    QQuickWindow window;
    // Owned by the scene through a plain pointer. A test that deletes it early must set it to
    // null, or the destructor would delete it a second time.
    QQuickItem *root = nullptr;
};

} // namespace

TEST(QmlSourceProperty, KeysFromNamesAndOscNames)
{
    // Without an oscName the key is made from the name: "Fade In/Out" becomes "fadeinout", in
    // lower case and without the space and slash. An explicit oscName is taken as it stands. The
    // fourth item sets valuetype to 9 on completion and ends with no parameter, so four items give
    // three.
    Scene scene(QStringLiteral(R"(
        SourceProperty { objectName: "a"; name: "Speed"; value: 2 }
        SourceProperty { objectName: "b"; name: "Fade In/Out"; value: 0.5 }
        SourceProperty { objectName: "c"; name: "Level"; oscName: "lvl" }
        SourceProperty { objectName: "d"; name: "Odd"; Component.onCompleted: valuetype = 9 })"));
    ASSERT_NE(scene.root, nullptr) << scene.component.errorString().toStdString();
    ASSERT_EQ(scene.source.sceneParameters().size(), 3);
    EXPECT_EQ(scene.parameter("Speed")->oscName(), QStringLiteral("speed"));
    EXPECT_EQ(scene.parameter("Fade In/Out")->oscName(), QStringLiteral("fadeinout"));
    EXPECT_EQ(scene.parameter("Level")->oscName(), QStringLiteral("lvl"));
    EXPECT_EQ(scene.find<SourceProperty>("d")->boundParameter(), nullptr);
    // The editor's parameter and the scene's value follow each other.
    scene.parameter("Speed")->setValue(0.75);
    EXPECT_EQ(scene.find<SourceProperty>("a")->value().toDouble(), 0.75);
    scene.find<SourceProperty>("a")->setValue(0.25);
    EXPECT_EQ(scene.parameter("Speed")->toDouble(), 0.25);
    // Leaving the window unbinds: the parameter goes.
    scene.root->setParentItem(nullptr);
    EXPECT_TRUE(scene.source.sceneParameters().isEmpty());
}

TEST(QmlSourceProperty, SharedKeyKeepsOneParameterUntilTheLastUnbinds)
{
    // The second property sits in a holder item so that the test can end it by destroying its
    // parent, while the first one is only taken out of the window. Both ways have to release the
    // shared parameter.
    Scene scene(QStringLiteral(R"(
        SourceProperty { objectName: "a"; name: "Speed" }
        Item { objectName: "holder"; SourceProperty { objectName: "b"; name: "Speed" } })"));
    ASSERT_NE(scene.root, nullptr) << scene.component.errorString().toStdString();
    ASSERT_EQ(scene.source.sceneParameters().size(), 1);
    auto *a = scene.find<SourceProperty>("a");
    auto *b = scene.find<SourceProperty>("b");
    EXPECT_EQ(a->boundParameter(), b->boundParameter());
    // Clears only the visual parent, so the object itself lives on and is merely unbound. One user
    // is left, so the parameter stays and still drives b.
    a->setParentItem(nullptr);
    ASSERT_EQ(scene.source.sceneParameters().size(), 1);
    scene.source.sceneParameters().first()->setValue(0.5);
    EXPECT_EQ(b->value().toDouble(), 0.5);
    delete scene.find<QQuickItem>("holder");
    EXPECT_TRUE(scene.source.sceneParameters().isEmpty());
}

TEST(QmlSourceProperty, ButtonColourAndSelector)
{
    Scene scene(QStringLiteral(R"(
        SourceProperty { objectName: "button"; name: "Go"; valuetype: SourceProperty.Button; valueMin: 5; valueMax: 9 }
        SourceProperty { objectName: "colour"; name: "Tint"; valuetype: SourceProperty.Color; value: Qt.rgba(1, 0, 0, 128 / 255) }
        SourceProperty { objectName: "mode"; name: "Mode"; valuetype: SourceProperty.Selector; value: 1
                         valuesList: ["Current time", "Countdown", "Timer"] })"));
    ASSERT_NE(scene.root, nullptr) << scene.component.errorString().toStdString();

    // Every press of the editor's button reaches the scene.
    QSignalSpy pressed(scene.find<SourceProperty>("button"), &SourceProperty::valueChanged);
    Parameter *go = scene.parameter("Go");
    ASSERT_NE(go, nullptr);
    EXPECT_EQ(go->type(), Parameter::TYPE_TRIGGER);
    // The range 5 to 9 given in the scene is not taken over by a button's parameter.
    EXPECT_NE(go->maximum().toInt(), 9);
    go->onChangeParameter();
    go->onChangeParameter();
    EXPECT_EQ(pressed.count(), 2);

    // Colours travel as 32-bit ARGB; the same colour again emits nothing.
    Parameter *tint = scene.parameter("Tint");
    ASSERT_NE(tint, nullptr);
    EXPECT_EQ(tint->type(), Parameter::TYPE_COLOR);
    // Alpha 128 / 255 gives the top byte 0x80 and full red gives 0xFF, so the packed value is
    // 0x80FF0000.
    EXPECT_EQ(tint->value().toUInt(), 0x80FF0000u);
    QSignalSpy tinted(scene.find<SourceProperty>("colour"), &SourceProperty::valueChanged);
    tint->setValue(QVariant(0xFF00FF00u));
    ASSERT_EQ(tinted.count(), 1);
    EXPECT_EQ(scene.find<SourceProperty>("colour")->value().value<QColor>(), QColor(0, 255, 0));
    // Green was the first signal and the return to half-transparent red is the second. The
    // repeated red adds none, so the count stays at 2.
    tint->setValue(QVariant(0x80FF0000u));
    tint->setValue(QVariant(0x80FF0000u));
    EXPECT_EQ(tinted.count(), 2);

    // The selector's cases follow the scene's list.
    auto *mode = qobject_cast<SelectorParameter *>(scene.parameter("Mode"));
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->caseList(), (QStringList{"Current time", "Countdown", "Timer"}));
    // The scene's value 1 is a zero-based index into the list, so it selects the second entry,
    // "Countdown".
    EXPECT_EQ(mode->toString(), QStringLiteral("Countdown"));
    // A new list changes the existing parameter in place: mode is still the same object and is
    // read again through the old pointer.
    scene.find<SourceProperty>("mode")->setValuesList(QStringList{"Manual", "Auto"});
    EXPECT_EQ(mode->caseList(), (QStringList{"Manual", "Auto"}));
}

TEST(QmlSourceProperty, StoredValueReachesTheSceneAtOnce)
{
    // The scene starts without any property, so the stored value arrives before there is anything
    // to receive it and has to be kept by the source.
    auto *scene = new Scene(QString());
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // Writes the values in the source's own stream format. The block ends the writing stream
        // before a second one reads the same bytes from the start.
        QMLEditorSource2::writeSceneValues(out, {{QStringLiteral("Speed"), 0.8}});
    }
    QDataStream in(bytes);
    scene->source.applySceneValues(in);
    QQmlComponent late(&scene->engine);
    late.setData("import kovra.support 1.0\nSourceProperty { name: \"Speed\"; value: 0.1 }\n", QUrl());
    auto *property = qobject_cast<SourceProperty *>(late.create(&scene->context));
    ASSERT_NE(property, nullptr) << late.errorString().toStdString();
    // Binding happens here, when the item joins the scene's window. The stored 0.8 then replaces
    // the 0.1 written in the QML, with no further call needed.
    property->setParentItem(scene->root);
    EXPECT_EQ(property->value().toDouble(), 0.8);
    // setParentItem() sets no QObject parent, so deleting the scene's root would not delete this
    // item. It goes first, while the source it is bound to still exists.
    delete property;
    delete scene;
}

TEST(QmlLine, GeometryAndEnds)
{
    Line line;
    QSignalSpy y2(&line, &Line::y2Changed);
    line.setPenWidth(4);
    line.setX1(10);
    line.setY1(10);
    line.setX2(0);
    line.setY2(20);
    // The item covers both ends plus half the pen width on each side. With width 4 that is 2: x =
    // 0 - 2 = -2, y = 10 - 2 = 8, and both sides measure 10 + 4 = 14. This holds although the
    // first end lies to the right of the second.
    EXPECT_EQ(QPointF(line.x(), line.y()), QPointF(-2, 8));
    EXPECT_EQ(QSizeF(line.width(), line.height()), QSizeF(14, 14));
    // The ends relative to the item's corner (-2, 8): (10, 10) becomes (12, 2) and (0, 20) becomes
    // (2, 12).
    EXPECT_EQ(line.lineInItem(), QLine(12, 2, 2, 12));
    EXPECT_EQ(y2.count(), 1);
    line.setY2(20);
    EXPECT_EQ(y2.count(), 1);
}

TEST(QmlOsc, MessagesOfPacketsIncludingNestedBundles)
{
    OSCMessage five(QStringLiteral("/a/b/c"), {1, 2.5, QStringLiteral("x"), true, 7});
    const QList<OSCMsg> one = OSCReciever::messagesOf(&five);
    ASSERT_EQ(one.size(), 1);
    // The leading slash yields no empty first part.
    EXPECT_EQ(one.first().commandSplitted(), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(one.first().param4().toBool(), true);
    EXPECT_EQ(one.first().paramsCount(), 5);

    auto *inner = new OSCBundle({new OSCMessage(QStringLiteral("/in/1")), new OSCMessage(QStringLiteral("/in/2"))},
                                QDateTime::currentDateTimeUtc());
    OSCBundle outer({new OSCMessage(QStringLiteral("/first")), inner, new OSCMessage(QStringLiteral("/last"))},
                    QDateTime::currentDateTimeUtc());
    // Nested bundles are flattened depth first, so the inner messages appear at the place of their
    // bundle, between "/first" and "/last".
    QStringList order;
    for (const OSCMsg &m : OSCReciever::messagesOf(&outer))
        order << m.command();
    EXPECT_EQ(order, (QStringList{"/first", "/in/1", "/in/2", "/last"}));

    const OSCMsg empty = OSCReciever::messagesOf(new OSCMessage(QStringLiteral("/none"))).first();
    // Asking for an argument that the message does not have gives an invalid QVariant.
    EXPECT_FALSE(empty.param1().isValid());
    EXPECT_EQ(empty.paramsCount(), 0);
}

TEST(QmlOsc, SenderIntervalStaysBounded)
{
    // The interval is 1000 / rate, cut to whole numbers and held within 1 to 10000: 1000 / 30
    // gives 33, a rate of 0.01 would give 100000 and is capped, and 5000 would give 0.2 and is
    // raised to 1. Zero, negative and infinite rates get the longest interval.
    EXPECT_EQ(OSCSender::intervalFor(30.0), 33);
    EXPECT_EQ(OSCSender::intervalFor(0.0), 10000);
    EXPECT_EQ(OSCSender::intervalFor(-5.0), 10000);
    EXPECT_EQ(OSCSender::intervalFor(0.01), 10000);
    EXPECT_EQ(OSCSender::intervalFor(5000.0), 1);
    EXPECT_EQ(OSCSender::intervalFor(std::numeric_limits<double>::infinity()), 10000);
}

TEST(QmlDocumentHandler, BoldOnAWordOrASelection)
{
    registerKovraSupportTypes();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick 2.9\nTextEdit { text: \"one two three\"; textFormat: TextEdit.RichText }\n",
                      QUrl());
    QScopedPointer<QQuickItem> edit(qobject_cast<QQuickItem *>(component.create()));
    ASSERT_TRUE(edit);

    // A handler without a target answers with fixed defaults, and setting null over null is no
    // change, so it signals nothing.
    DocumentHandler none;
    EXPECT_EQ(none.alignment(), Qt::AlignLeft);
    EXPECT_FALSE(none.bold());
    EXPECT_EQ(none.fontSize(), 14);
    EXPECT_EQ(none.textColor(), QColor(Qt::white));
    QSignalSpy targetChanged(&none, &DocumentHandler::targetChanged);
    none.setTarget(nullptr);
    EXPECT_EQ(targetChanged.count(), 0);

    DocumentHandler handler;
    handler.setTarget(edit.data());
    ASSERT_NE(handler.document(), nullptr);
    // A cursor with a selection reports the format of the character before its position. Selecting
    // position to position + 1 therefore tests exactly the character at position.
    const auto boldAt = [&](int position) {
        QTextCursor c(handler.document());
        c.setPosition(position);
        c.setPosition(position + 1, QTextCursor::KeepAnchor);
        return c.charFormat().fontWeight() == QFont::Bold;
    };
    // No selection: the word under the cursor.
    handler.setCursorPosition(5);
    handler.setBold(true);
    EXPECT_TRUE(boldAt(4));
    EXPECT_TRUE(boldAt(6));
    EXPECT_FALSE(boldAt(0));
    EXPECT_FALSE(boldAt(8));
    // A selection: just that.
    handler.setSelectionStart(8);
    handler.setSelectionEnd(10);
    handler.setBold(true);
    EXPECT_TRUE(boldAt(8));
    EXPECT_TRUE(boldAt(9));
    EXPECT_FALSE(boldAt(11));

    QSignalSpy moved(&handler, &DocumentHandler::boldChanged);
    QSignalSpy position(&handler, &DocumentHandler::cursorPositionChanged);
    // The cursor is already at 5, so nothing is signalled. The move to 1 announces the format
    // once, but this setter does not emit cursorPositionChanged in either case.
    handler.setCursorPosition(5);
    EXPECT_EQ(moved.count(), 0);
    handler.setCursorPosition(1);
    EXPECT_EQ(moved.count(), 1);
    EXPECT_EQ(position.count(), 0);

    QTemporaryDir dir;
    // The name has no extension, so the one passed as second argument is added and "page" is
    // stored as "page.html".
    handler.saveAs(QUrl::fromLocalFile(dir.filePath(QStringLiteral("page"))), QStringLiteral("html"));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("page.html"))));
    EXPECT_EQ(handler.documentTitle(), QStringLiteral("page.html"));
    // The reloaded file holds the formats: bold "two" and bold "th".
    EXPECT_TRUE(handler.text().contains(QStringLiteral("font-weight:600;\">two<"))) << handler.text().toStdString();
    EXPECT_TRUE(handler.text().contains(QStringLiteral("font-weight:600;\">th</span>ree"))) << handler.text().toStdString();
    QSignalSpy failed(&handler, &DocumentHandler::error);
    handler.saveAs(QUrl::fromLocalFile(dir.filePath(QStringLiteral("no/such/folder/x"))), QStringLiteral("text"));
    EXPECT_EQ(failed.count(), 1);
}

// The output item's area in frame-buffer pixels: from the bottom, scaled by
// the device pixel ratio.
TEST(QmlCrop, OutputItemRectangleIsBottomUpAndScaled)
{
    QQuickItem root;
    root.setSize(QSizeF(800, 600));
    QQuickItem item(&root);
    item.setParentItem(&root);
    item.setPosition(QPointF(100, 50));
    item.setSize(QSizeF(200, 100));
    const QRect one = QMLInstance::itemRect(&item, &root, 1.0);
    // y counts from the bottom: 600 - 50 - 100 = 450.
    EXPECT_EQ(one, QRect(100, 450, 200, 100));
    const QRect two = QMLInstance::itemRect(&item, &root, 2.0);
    EXPECT_EQ(two.topLeft(), QPoint(200, 900));
    // QRect's bottom-right is left + width - 1, here (299, 549) at ratio 1. The expected corner is
    // that point doubled, not the doubled size added to (200, 900).
    EXPECT_EQ(two.bottomRight(), QPoint(598, 1098));
    // A ratio that is not a number, or as large as 11, is ignored and the result is that of ratio
    // 1.
    EXPECT_EQ(QMLInstance::itemRect(&item, &root, std::nan("")), one);
    EXPECT_EQ(QMLInstance::itemRect(&item, &root, 11.0), one);
}

// A scene's Kinect2Gesture is enabled only on a second-generation sensor with
// gestures; it relays the device's triggers, signals only real changes and
// gives its lease back when it goes.
TEST(QmlKinect2Gesture, EnabledByTheGestureRuntimeAndRelaysTriggers)
{
    struct Case
    {
        int generation;
        bool gestures;
        bool enabled;
    };
    // The trace number joins generation and gesture flag, so 21, 20 or 10 in a failure names the
    // case.
    for (const Case &c : {Case{2, true, true}, Case{2, false, false}, Case{1, false, false}}) {
        SCOPED_TRACE(c.generation * 10 + c.gestures);
        // The runtime has to be in place before the scene is built, since the item is checked for
        // being enabled straight after its creation.
        kovra::platform::installKinectRuntime(c.generation,
                                              std::make_shared<kovra::platform::FakeKinectRuntime>(c.generation, c.gestures));
        {
            Scene scene(QStringLiteral("Kinect2Gesture { objectName: \"g\"; gestureName: \"Wave\" }"));
            auto *item = scene.find<Kinect2Gesture>("g");
            ASSERT_NE(item, nullptr) << scene.component.errorString().toStdString();
            EXPECT_EQ(item->isEnabled(), c.enabled);
            KinectDeviceBase *device = kinectDevice();
            ASSERT_NE(device, nullptr);
            // The counter shows the lease: an enabled item holds one, a disabled one takes none,
            // although the device exists in both cases.
            EXPECT_EQ(device->gestureUsers.load(), c.enabled ? 1 : 0);
            QSignalSpy triggered(item, &Kinect2Gesture::gestureTriggered);
            QSignalSpy fileChanged(item, &Kinect2Gesture::gestureFileChanged);
            emit device->triggerGesture(7, QStringLiteral("Wave"), 0.9);
            // Lets a queued delivery of the trigger reach the item before the signals are counted.
            QCoreApplication::processEvents();
            ASSERT_EQ(triggered.count(), c.enabled ? 1 : 0);
            if (c.enabled) {
                EXPECT_EQ(triggered[0][0].toULongLong(), 7u);
                EXPECT_EQ(triggered[0][1].toString(), QStringLiteral("Wave"));
            }
            item->setGestureFile(QStringLiteral("file:///tmp/gestures.gbd"));
            item->setGestureFile(QStringLiteral("file:///tmp/gestures.gbd"));
            EXPECT_EQ(fileChanged.count(), 1);
            if (c.enabled) {
                delete scene.root;
                // The root was deleted by hand to see the lease returned, so the pointer is
                // cleared to keep the scene's destructor from deleting it again.
                scene.root = nullptr;
                EXPECT_EQ(device->gestureUsers.load(), 0);
            }
        }
        // Runs after the inner block has destroyed the scene, so no item still uses the device.
        // The device goes before its runtime is taken out, and the next case starts afresh.
        destroyKinectDevice();
        kovra::platform::installKinectRuntime(c.generation, nullptr);
    }
}
