// Element addresses of the real main window and of the running editor.
#include "explorertest.h"

using namespace kovra;
using namespace kovra::test;

// The addresses follow positions (G is group1 with alias group1, B is
// slice2), and datagrams from oscsend reach the elements: every case waits
// for a marker datagram sent after it, so cases that change nothing are
// checked as surely as those that do.
TEST_F(ExplorerTest, DatagramsDriveElementsByPosition)
{
    open();
    // In list order the elements are A, G, B, C. The element family counts all four, while the
    // slice family skips the group, so B is element3 but slice2, and C, though a triangle, is
    // element4 and slice3.
    Element *a, *g, *b, *c;
    buildTree(&a, &g, &b, &c);

    // The numbering and the sizes of the families.
    const auto item = [&](const char *address) { return explorer->operatedItem(QString::fromLatin1(address)); };
    // This one is an ASSERT because the next lines dereference the item, and a null pointer there
    // would end the whole test program instead of failing the test.
    ASSERT_NE(item("/kovra/project/group1/lock"), nullptr);
    EXPECT_TRUE(item("/kovra/project/group1/lock")->aliases().contains(QStringLiteral("/kovra/group1/lock")));
    EXPECT_EQ(item("/kovra/project/group1/lock")->title(), QStringLiteral("/kovra/project/group1 [G]/lock"));
    EXPECT_TRUE(item("/kovra/project/slice2/opacity")->aliases().contains(QStringLiteral("/kovra/slice2/opacity")));
    EXPECT_TRUE(item("/kovra/project/element3/hide")->aliases().contains(QStringLiteral("/kovra/element3/hide")));
    EXPECT_EQ(item("/kovra/project/slice1/lock")->title(), QStringLiteral("/kovra/project/slice1 [A]/lock"));
    // The help text keeps %ADDR% as a literal placeholder, so the expected string holds no
    // address.
    EXPECT_EQ(item("/kovra/project/slice1/lock")->helpTemplate(),
              QStringLiteral("<b>%ADDR% i</b>, where i is 0 - off, 1 - on, -1 - toggle"));
    EXPECT_EQ(item("/kovra/project/slice1/lock")->argumentTypes(), QList<int>{4});
    EXPECT_EQ(item("/kovra/project/slice1/opacity")->argumentTypes(), QList<int>{2});
    EXPECT_TRUE(item("/kovra/project/slice1/select")->argumentTypes().isEmpty());
    EXPECT_FALSE(item("/kovra/project/slice1/opacity")->value(QString()).isValid());
    EXPECT_TRUE(item("/kovra/project/snapshot")->aliases().isEmpty());
    // The triangle has this address too. A later case sends to it and expects no corner to move,
    // so that case tests the item's handling and not a missing address.
    EXPECT_TRUE(item("/kovra/project/slice3/input/bottomleft/x") != nullptr);
    // One past the end of each family: three slices and one group exist, so slice4 and group2 must
    // find no item.
    EXPECT_EQ(item("/kovra/project/slice4/hide"), nullptr);
    EXPECT_EQ(item("/kovra/project/group2/hide"), nullptr);
    // The snapshot item, four per element, 20 more per group, 36 more per slice.
    EXPECT_EQ(explorer->operatedItems().size(), 1 + 4 * 4 + 20 + 3 * 36)
        << QStringList(explorer->operatedItems().keys()).join(QStringLiteral(" ")).toStdString();

    project()->setCurrentElementById(a->id());
    project()->createSnapshot(QStringLiteral("S1"), QUuid::createUuid(), QUuid());
    // A null id stands for the base, so the cases below start from the base and not from S1.
    project()->selectSnapshot(QUuid());
    ASSERT_TRUE(waitFor([&] { return settled(); }, 10000));
    // Hidden snapshots are left out because the snapshot address counts only the visible ones:
    // number 0 is the base and number 1 is visible.at(1).
    QList<QUuid> visible;
    for (auto it = project()->snapshotMap().begin(); it != project()->snapshotMap().end(); ++it)
        if (!it->hidden)
            visible << it.key();
    // The exact size matters twice: visible.at(1) is read later without a check, and the case that
    // sends snapshot 2 relies on 2 being the first number out of range.
    ASSERT_EQ(visible.size(), 2);

    // The cast is unchecked, so pass only slices such as A, B or C. The group G must not go
    // through here.
    const auto primitive = [](Element *e) { return static_cast<MapPrimitive *>(e); };
    const auto corners = [&](Element *e) {
        // The values are copied out as plain numbers, so a list taken now can be compared with a
        // later one after the parameters may have changed.
        QList<double> v;
        for (Parameter *p : primitive(e)->inputCornerParameters())
            v << p->toDouble();
        return v;
    };
    // Taken before any datagram is sent. The comparison in the table is exact, which works because
    // nothing is meant to write these corners in between.
    const QList<double> triangleCorners = corners(c);

    struct Case
    {
        const char *what;
        const char *address;
        // The type string has one letter for each entry in values; an empty string with an empty
        // list sends a datagram with no argument.
        const char *types;
        QStringList values;
        // Runs only after the case's marker has arrived. The lambdas capture by reference and so
        // read the state at that moment, not the state when the table was built.
        std::function<bool()> holds;
    };
    // These pointers belong to the present elements, so a case that changes the snapshot must not
    // be added to this table.
    Parameter *opacityA = sliceParameter(a, "Opacity");
    Parameter *opacityB = sliceParameter(b, "Opacity");
    Parameter *rectA = sliceParameter(a, "Rectangle input");
    // Remembered before the table runs, since the toggle case can only be judged against the
    // earlier state.
    const bool rectBefore = rectA->toBool();
    // The order is part of the test. Showing B needs the case before it to have hidden B, and the
    // -1 toggle needs element1 hidden just before. The dropped opacity expects B still at 1.0, so
    // the 0.3 that works must come after the unlock. The lock is put on G, not on A, so the marker
    // sent to slice1 still gets through while B is locked.
    const std::vector<Case> cases = {
        {"hide with 1", "/kovra/slice2/hide", "i", {"1"}, [&] { return b->isHiddenInRender(); }},
        {"hide without argument shows", "/kovra/slice2/hide", "", {}, [&] { return !b->isHiddenInRender(); }},
        {"extra arguments are ignored", "/kovra/element1/hide", "ii", {"1", "0"}, [&] { return a->isHiddenInRender(); }},
        {"hide -1 toggles", "/kovra/project/element1/hide", "i", {"-1"}, [&] { return !a->isHiddenInRender(); }},
        {"opacity 0.25", "/kovra/project/slice1/opacity", "f", {"0.25"}, [&] { return qFuzzyCompare(opacityA->toDouble(), 0.25); }},
        {"opacity 1.7 is the maximum", "/kovra/project/slice1/opacity", "f", {"1.7"}, [&] { return opacityA->toDouble() == opacityA->maximum().toDouble(); }},
        {"opacity as text is the minimum", "/kovra/slice1/opacity", "s", {"abc"}, [&] { return opacityA->toDouble() == opacityA->minimum().toDouble(); }},
        {"quality 5 is 2", "/kovra/slice1/quality", "i", {"5"}, [&] { return primitive(a)->quality() == 2; }},
        {"quality -1 is 0", "/kovra/slice1/quality", "i", {"-1"}, [&] { return primitive(a)->quality() == 0; }},
        {"perspective 1 ends the bypass", "/kovra/slice1/perspective", "i", {"1"},
         [&] { return !static_cast<Area *>(a)->perspectiveCorrector()->bypassParameter()->toBool(); }},
        {"perspective 0 bypasses", "/kovra/slice1/perspective", "i", {"0"},
         [&] { return static_cast<Area *>(a)->perspectiveCorrector()->bypassParameter()->toBool(); }},
        {"onlyrect -1 toggles", "/kovra/slice1/input/onlyrect", "i", {"-1"}, [&] { return rectA->toBool() != rectBefore; }},
        {"a gamma sets its own value", "/kovra/slice1/gamma", "f", {"2.5"}, [&] { return qFuzzyCompare(sliceParameter(a, "Gamma")->toDouble(), 2.5); }},
        {"a corner takes its normalised value", "/kovra/slice1/output/topright/x", "f", {"0.8"},
         [&] { return qAbs(primitive(a)->outputCornerParameters().at(2)->normalizedValue() - 0.8) < 1e-6; }},
        {"C's bottom-left changes nothing", "/kovra/slice3/input/bottomleft/x", "f", {"0.9"}, [&] { return corners(c) == triangleCorners; }},
        {"G's lock locks B", "/kovra/group1/lock", "i", {"1"}, [&] { return g->isLocked() && b->isLocked(); }},
        {"B's opacity while locked is dropped", "/kovra/slice2/opacity", "f", {"0.3"}, [&] { return opacityB->toDouble() == 1.0; }},
        {"B's hide while locked is dropped", "/kovra/element3/hide", "i", {"1"}, [&] { return !b->isHiddenInRender(); }},
        {"the lock opens by address", "/kovra/group1/lock", "i", {"0"}, [&] { return !g->isLocked() && !b->isLocked(); }},
        {"B's opacity after the unlock", "/kovra/slice2/opacity", "f", {"0.3"}, [&] { return qAbs(opacityB->toDouble() - 0.3) < 1e-6; }},
        {"an unregistered number reaches nothing", "/kovra/project/element99/hideoncanvas", "i", {"1"},
         [&] { return !a->isHiddenInEditor() && !b->isHiddenInEditor(); }},
        {"hideoncanvas 1", "/kovra/element4/hideoncanvas", "i", {"1"}, [&] { return c->isHiddenInEditor(); }},
        {"select makes B current", "/kovra/project/slice2/select", "", {}, [&] { return project()->currentElement() == b; }},
    };
    // The marker: the first slice's black level walks through distinct
    // values (a snapshot change makes the elements anew).
    int step = 0;
    // An ASSERT in here returns from the lambda only: the rest of that table is skipped, but the
    // test goes on after the call.
    const auto run = [&](const std::vector<Case> &table) {
        for (const Case &k : table) {
            // Adds the case's description to a failure message, as all cases share the same
            // assertion lines.
            SCOPED_TRACE(k.what);
            ASSERT_TRUE(oscsend(oscPort, QString::fromLatin1(k.address), QString::fromLatin1(k.types), k.values));
            // The count runs on across the tables. The 29 cases give 0.01 to 0.29, so no mark is
            // used twice; the 50th would give 0 and the 51st would repeat 0.01.
            const double mark = (++step % 50) / 100.0;
            ASSERT_TRUE(oscsend(oscPort, QStringLiteral("/kovra/slice1/blackLevel"), QStringLiteral("f"),
                                {QString::number(mark)}));
            ASSERT_TRUE(waitFor([&] {
                // Looked up again on each poll, because a snapshot case replaces the elements
                // while this waits; a pointer kept from before would be stale. The null check
                // covers a poll that finds the list empty.
                Element *first = project()->orderedElements(false).value(0);
                return first && qAbs(sliceParameter(first, "Black level")->normalizedValue() - mark) < 1e-6;
            }, 20000)) << mark << " "
                        << sliceParameter(project()->orderedElements(false).value(0), "Black level")->normalizedValue()
                        << " " << project()->orderedElements(false).value(0)->isLocked()
                        << project()->orderedElements(false).value(0)->name().toStdString();
            // An EXPECT, so one wrong result does not keep the later cases from running.
            EXPECT_TRUE(k.holds());
        }
    };
    run(cases);

    // A stale address after C is deleted acts on the current element until
    // the rebuild drops it.
    project()->setCurrentElementById(c->id());
    // The id is read before the removal, and c is not used from here on.
    const int cId = c->id();
    project()->removeElements({cId});
    // Holds back the rebuild that would drop the slice3 addresses, so that the stale one can still
    // be reached.
    explorer->rebuildTimer()->stop();
    project()->setCurrentElementById(a->id());
    ASSERT_NE(item("/kovra/project/slice3/hideoncanvas"), nullptr);
    // Starts from a known false, so that the wait below can only succeed through the datagram.
    a->setHiddenInEditor(false);
    ASSERT_TRUE(oscsend(oscPort, QStringLiteral("/kovra/project/slice3/hideoncanvas"), QStringLiteral("i"), {"1"}));
    ASSERT_TRUE(waitFor([&] { return a->isHiddenInEditor(); }, 10000));
    // The rebuild may now run. Only A and B are left as slices, so slice3 must vanish while slice2
    // stays.
    explorer->rebuildTimer()->start();
    ASSERT_TRUE(waitFor([&] { return item("/kovra/project/slice3/hideoncanvas") == nullptr; }, 10000));
    EXPECT_NE(item("/kovra/project/slice2/hideoncanvas"), nullptr);

    // Work queued for an item when a rebuild replaces it still arrives, in
    // the order it came.
    {
        Element *first = project()->orderedElements(false).value(0);
        const QString saturation = QStringLiteral("/kovra/project/slice1/saturation");
        // Nothing returns to the event loop between these calls and the rebuild, so both values
        // are still queued when the item is replaced. The second must win: 0.75 at the end would
        // mean the order was reversed.
        item("/kovra/project/slice1/saturation")->setWork(saturation, {0.75});
        item("/kovra/project/slice1/saturation")->setWork(saturation, {0.5});
        explorer->buildOperatedItems();
        // Checked without a wait, so the queued work has to be delivered before buildOperatedItems
        // returns.
        EXPECT_NEAR(sliceParameter(first, "Saturation")->normalizedValue(), 0.5, 1e-6);
    }

    // A matrix sensor from the custom entries: fourth in the list, so the
    // first sensor whose alias carries its position among all elements.
    {
        ButtonWidget *entry = nullptr;
        // The popup may hold other kinds of widgets; the cast gives null for those and they are
        // passed over.
        for (QWidget *w : explorer->customSlicesButton()->popupWidgets)
            if (auto *bw = qobject_cast<ButtonWidget *>(w); bw && bw->text() == QStringLiteral("Matrix sensor"))
                entry = bw;
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(entry->isEnabled());
        pickFromPopup(explorer->customSlicesButton(), entry);
        // A fatal failure inside the helper returns only from the helper, so it has to be checked
        // for here before going on.
        ASSERT_FALSE(HasFatalFailure());
        auto *sensor = qobject_cast<MatrixSensor *>(project()->currentElement());
        ASSERT_NE(sensor, nullptr);
        // With C gone the list is A, G, B, sensor. Index 3 counted from zero gives the alias
        // sensor3, while the element family counts from one and gives element4, and the sensor's
        // own family starts at sensor1.
        ASSERT_EQ(project()->orderedElements(false).indexOf(sensor), 3);
        ASSERT_TRUE(waitFor([&] { return settled(); }, 10000));
        EXPECT_NE(explorer->row(sensor->id()), nullptr);
        ASSERT_NE(item("/kovra/project/sensor1/output/topleft/x"), nullptr);
        EXPECT_TRUE(item("/kovra/project/sensor1/output/topleft/x")
                        ->aliases()
                        .contains(QStringLiteral("/kovra/sensor3/output/topleft/x")));
        EXPECT_EQ(item("/kovra/project/sensor1/hide")->title(),
                  QStringLiteral("/kovra/project/sensor1 [%1]/hide").arg(sensor->name()));
        EXPECT_EQ(item("/kovra/project/sensor1/opacity"), nullptr);
        EXPECT_NE(item("/kovra/project/element4/select"), nullptr);
        run({
            {"a sensor corner by its alias", "/kovra/sensor3/output/topleft/x", "f", {"0.2"},
             [&] { return qAbs(sensor->outputCornerParameters().at(0)->normalizedValue() - 0.2) < 1e-6; }},
            {"a sensor hidden by its number", "/kovra/project/sensor1/hide", "i", {"1"},
             [&] { return sensor->isHiddenInRender(); }},
        });
        project()->removeElements({sensor->id()});
        // Waits for the address to go as well, so the snapshot cases start without a pending
        // rebuild from this removal.
        ASSERT_TRUE(waitFor([&] { return settled() && item("/kovra/project/sensor1/hide") == nullptr; }, 10000));
    }

    // Snapshots by number, last: a change of snapshot makes the elements anew.
    run({
        {"snapshot without argument is number 1", "/kovra/project/snapshot", "", {}, [&] { return project()->currentSnapshot() == visible.at(1); }},
        {"snapshot 0 is the base", "/kovra/project/snapshot", "i", {"0"}, [&] { return project()->currentSnapshot().isNull(); }},
        {"snapshot -1 does nothing", "/kovra/project/snapshot", "i", {"-1"}, [&] { return project()->currentSnapshot().isNull(); }},
        {"snapshot of the count does nothing", "/kovra/project/snapshot", "i", {"2"}, [&] { return project()->currentSnapshot().isNull(); }},
    });
}

// The running editor: hiding slice 2 by address takes its colour off the
// output window, and showing it brings it back.
TEST(ExplorerEditor, HideBySliceAddressReachesTheOutput)
{
    // Declared before the editor and so destroyed after it: the display outlives the process that
    // draws on it.
    PrivateXServer server;
    ASSERT_TRUE(server.start());
    EditorProcess editor;
    // Must be set before start, and can only be read once the server is running.
    editor.display = server.display();
    const QString file = editor.home.dir.filePath(QStringLiteral("two.kva"));
    const QColor red(220, 30, 40);
    const QColor blue(20, 60, 230);
    // The slices span 0.1 to 0.4 and 0.6 to 0.9 of the width, so the points sampled below at 1/4
    // and 3/4 fall in the middle of each. Blue comes second and is therefore slice2.
    ASSERT_TRUE(writeImageProject(file, editor.home.dir.path(),
                                  {{QRectF(0.1, 0.1, 0.3, 0.8), red}, {QRectF(0.6, 0.1, 0.3, 0.8), blue}}));
    editor.start({"--debug", "--disablerestore", "--opendisplay", "--displaynumber", "1", file});
    // The text has to match the editor's log letter for letter, its spelling included. A datagram
    // sent before the editor listens would be lost.
    ASSERT_TRUE(editor.waitForLog(QStringLiteral("OSC listining is started"))) << editor.log().toStdString();

    // A tolerance of 40 per channel allows for small rendering differences and still keeps the
    // colours apart: red and blue differ by 200 in the red channel, and blue and black by 230 in
    // the blue one.
    const auto near = [](QRgb a, QColor b) {
        return qAbs(qRed(a) - b.red()) < 40 && qAbs(qGreen(a) - b.green()) < 40 && qAbs(qBlue(a) - b.blue()) < 40;
    };
    // The left slice must be red in both states. Otherwise an output that is black all over would
    // pass for a hidden slice 2.
    const auto showing = [&](bool blueShown) {
        return waitFor([&] {
            // A null grab counts as not ready yet, and the wait tries again.
            const QImage screen = server.grab();
            if (screen.isNull())
                return false;
            const QRgb left = screen.pixel(screen.width() / 4, screen.height() / 2);
            const QRgb right = screen.pixel(screen.width() * 3 / 4, screen.height() / 2);
            return near(left, red) && (blueShown ? near(right, blue) : near(right, Qt::black));
        }, 20000);
    };
    ASSERT_TRUE(showing(true));
    // The addresses exist once the first project's rebuild has run.
    const QString address = QStringLiteral("/kovra/slice2/hide");
    // Sends again on each round, since an early datagram may find no address. Repeating is
    // harmless with 1, whereas -1 would toggle the slice back. One round can last 20 seconds, so
    // the limit of 30 leaves room for a second send.
    ASSERT_TRUE(waitFor([&] {
        editor.sendOscValue(address, QStringLiteral("i"), QStringLiteral("1"));
        return showing(false);
    }, 30000)) << editor.log().toStdString();
    // One send is enough here, as the hide has already shown that the address exists.
    ASSERT_TRUE(editor.sendOscValue(address, QStringLiteral("i"), QStringLiteral("0")));
    EXPECT_TRUE(showing(true));
    ASSERT_TRUE(editor.sendOsc(QStringLiteral("/kovra/system/exit")));
    EXPECT_EQ(editor.waitForExit(), 0);
}
