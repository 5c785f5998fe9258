/*
 * Gives tests an editor whose project works with the real slice hooks, plus helpers that turn
 * elements and parameters into plain lists to compare. Members are built from top to bottom, so
 * the data folder variable and the hooks are in place before the editor is created.
 */
#pragma once
#include <gtest/gtest.h>
#include <QPointF>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

#include "geometry/area.h"
#include "params/parameter.h"
#include "project/projectslices.h"
#include "projectfiletestsupport.h"

// An editor whose project makes real slices; its autosaves go to a data
// folder of the test's own.
struct RealSlicesTest : ::testing::Test
{
    QTemporaryDir dataHome;
    bool dataHomeSet = qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
    bool slicesSet = installSlices();
    kovra::test::Editor ed;
    Project *p = ed.project;

    static bool installSlices()
    {
        kovra::test::installGeometry();
        kovra::installProjectSliceHooks();
        return true;
    }
    // This body runs before the members are destroyed, so the slice support goes while the editor
    // still exists. The variable is removed, not set back to an earlier value.
    ~RealSlicesTest() override
    {
        Project::setSliceSupport({});
        qunsetenv("XDG_DATA_HOME");
    }
    // Needs a project that holds nothing but slices, since the cast is not checked.
    QList<Area *> slices() const
    {
        QList<Area *> out;
        for (Element *e : p->orderedElements(false))
            out << static_cast<Area *>(e);
        return out;
    }
    QStringList names() const
    {
        QStringList out;
        for (Area *a : slices())
            out << a->name();
        return out;
    }
    static QVector<QPointF> corners(const QList<Parameter *> &params)
    {
        QVector<QPointF> out;
        // Values come in x, y pairs; a last one without a partner is dropped, so 5 parameters give
        // 2 points.
        for (int i = 0; i + 1 < params.size(); i += 2)
            out << QPointF(params.at(i)->toDouble(), params.at(i + 1)->toDouble());
        return out;
    }
    static void expectCorners(const QVector<QPointF> &actual, const QVector<QPointF> &expected)
    {
        ASSERT_EQ(actual.size(), expected.size());
        for (int i = 0; i < actual.size(); ++i) {
            EXPECT_NEAR(actual[i].x(), expected[i].x(), 1e-6) << "corner " << i;
            EXPECT_NEAR(actual[i].y(), expected[i].y(), 1e-6) << "corner " << i;
        }
    }
};
