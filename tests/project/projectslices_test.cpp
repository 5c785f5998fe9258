#include <gtest/gtest.h>

#include "geometry/area.h"
#include "project/project.h"
#include "project/projectslices.h"
#include "render/workcontext.h"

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
