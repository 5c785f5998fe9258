#include <gtest/gtest.h>
#include <atomic>
#include <thread>

#include "geometry/area.h"
#include "params/parameter.h"
#include "project/project.h"
#include "project/projectslices.h"
#include "core/workcontext.h"

// With the hooks installed the project makes real slices, in both corner
// counts, instead of the plain primitives that stand in without them.
TEST(ProjectSlices, ProjectCreatesRealSlices)
{
    kovra::installProjectSliceHooks();
    WorkContext wc{[](const QString &, const QVariant &d) { return d; }};
    auto *project = new Project(&wc, QString());
    wc.setProject(project);

    for (int corners : {4, 3}) {
        SCOPED_TRACE(corners);
        MapPrimitive *made = corners == 4 ? project->createArea() : project->createTriArea();
        auto *slice = dynamic_cast<Area *>(made);
        ASSERT_NE(slice, nullptr);
        EXPECT_EQ(slice->cornerCount(), corners);
        project->addPrimitive(slice);
        EXPECT_EQ(project->currentElement(), slice);
    }
    delete project;
    Project::setSliceSupport({});
    Area::setEnvironment({});
}

// The global fader reaches every real slice's render record, on the side
// the project fader mode names; without a mode it scales the white level.
TEST(ProjectSlices, GlobalFaderScalesTheSlicesByTheFaderMode)
{
    kovra::installProjectSliceHooks();
    WorkContext wc{[](const QString &, const QVariant &d) { return d; }};
    auto *project = new Project(&wc, QString());
    wc.setProject(project);
    QList<Area *> slices;
    for (int corners : {4, 3}) {
        auto *slice = dynamic_cast<Area *>(corners == 4 ? project->createArea() : project->createTriArea());
        ASSERT_NE(slice, nullptr);
        slice->sliceParameter("Opacity")->setValue(0.8);
        slice->sliceParameter("White level")->setValue(0.6);
        project->addPrimitive(slice);
        slices << slice;
    }
    const struct
    {
        const char *name;
        QVariant mode; // invalid: no value in the project
        float opacity, whiteLevel; // at fader 0.5
    } cases[] = {
        {"no mode", QVariant(), 0.8f, 0.3f},
        {"mode 0", 0, 0.4f, 0.6f},
        {"mode 1", 1, 0.8f, 0.3f},
        {"mode 2", 2, 0.8f, 0.6f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QHash<QString, QVariant> &values = project->properties().current()->values;
        values.remove("PRJ_FADER_MODE");
        if (c.mode.isValid())
            values.insert("PRJ_FADER_MODE", c.mode);
        project->refreshFaderMode();
        project->setGlobalFader(1.0f);
        for (Area *slice : slices) {
            EXPECT_FLOAT_EQ(slice->renderRecord().opacity, 0.8f);
            EXPECT_FLOAT_EQ(slice->renderRecord().whiteLevel, 0.6f);
        }
        project->setGlobalFader(0.5f);
        for (Area *slice : slices) {
            SCOPED_TRACE(slice->cornerCount());
            EXPECT_FLOAT_EQ(slice->renderRecord().opacity, c.opacity);
            EXPECT_FLOAT_EQ(slice->renderRecord().whiteLevel, c.whiteLevel);
        }
    }
    delete project;
    Project::setSliceSupport({});
    Area::setEnvironment({});
}

// The clock thread takes the fader mode for every slice it draws while the
// interface writes the project's properties (an autosave stores its maps
// there): it reads the mode's copy, never the properties themselves.
TEST(ProjectSlices, ClockThreadReadsTheFaderModeWhileThePropertiesChange)
{
    kovra::installProjectSliceHooks();
    WorkContext wc{[](const QString &, const QVariant &d) { return d; }};
    auto *project = new Project(&wc, QString());
    wc.setProject(project);
    auto *slice = dynamic_cast<Area *>(project->createArea());
    ASSERT_NE(slice, nullptr);
    project->addPrimitive(slice);
    project->setGlobalFader(0.5f);

    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread clock([&] {
        while (!stop) {
            slice->updateSourceInputs();
            ++rounds;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        QHash<QString, QVariant> &values = project->properties().current()->values;
        values.insert(QStringLiteral("MAP_%1").arg(i), i);
        if (i % 100 == 0)
            project->setFaderMode(i % 200 == 0 ? 0 : 1);
    }
    while (rounds < 100)
        std::this_thread::yield();
    stop = true;
    clock.join();
    project->setFaderMode(0);
    slice->updateSourceInputs();
    EXPECT_FLOAT_EQ(slice->renderRecord().opacity, 0.5f);
    delete project;
    Project::setSliceSupport({});
    Area::setEnvironment({});
}
