#pragma once
#include <gtest/gtest.h>
#include <QStringList>
#include <QTemporaryDir>

#include "geometry/mapprimitive.h"
#include "project/project.h"
#include "core/workcontext.h"

// A slice stand-in: a primitive with the slice kind, numbered by the project.
class TestSlice : public MapPrimitive
{
public:
    TestSlice(WorkContext *wc, int corners) : MapPrimitive(wc, corners) { addKind(KindSlice); }
    int number = -1;
    QSize target;
};

class TestGroup : public MapPrimitive
{
public:
    explicit TestGroup(WorkContext *wc) : MapPrimitive(wc, 4) { addKind(KindGroup); }
};

// A project with stand-in slices and a log of its signals.
struct ProjectHarness
{
    // Autosaves of the tests' projects go to a data folder of their own.
    QTemporaryDir dataHome;
    // Members initialise in declaration order, so the folder exists by now and the variable is set
    // before the constructor body creates the project.
    bool dataHomeSet = qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
    WorkContext wc{[](const QString &, const QVariant &d) { return d; }};
    Project *project = nullptr;
    QStringList events;

    ProjectHarness()
    {
        Project::setSliceSupport({[](WorkContext *c, int corners) { return new TestSlice(c, corners); },
                                  [](Element *e, int n, QSize t) {
                                      // The cast is unchecked: an element numbered here must be a
                                      // TestSlice, as the creation hook above makes.
                                      auto *s = static_cast<TestSlice *>(e);
                                      s->number = n;
                                      s->target = t;
                                  },
                                  {}});
        project = new Project(&wc, QString());
        wc.setProject(project);
        QObject::connect(project, &Project::projectChanged, [this] { events << "changed"; });
        QObject::connect(project, &Project::currentPrimitiveChanged, [this] { events << "current"; });
        QObject::connect(project, &Project::deletingElement,
                         [this](int id) { events << QString("deleting %1").arg(id); });
    }
    virtual ~ProjectHarness()
    {
        // Deleted while the hooks, the context and the data folder are all still in place.
        delete project;
        Project::setSliceSupport({});
        qunsetenv("XDG_DATA_HOME");
    }
    // Only builds the slice; adding it to the project is left to the test.
    TestSlice *slice() { return new TestSlice(&wc, 4); }
    QList<int> keys(const QList<Element *> &list)
    {
        QList<int> out;
        for (Element *e : list)
            out << e->orderKey();
        return out;
    }
};

struct ProjectFixture : ::testing::Test, ProjectHarness
{
};
