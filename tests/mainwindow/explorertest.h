#pragma once
// The real main window with its project explorer, and oscsend to its OSC
// input. One GL main window per process: each test binary holds one test
// of these.
#include <gtest/gtest.h>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "params/operatemodule.h"
#include "project/explorer/projectexplorer.h"
#include "project/explorer/projectexploreritem.h"
#include "project/explorer/rectquickset.h"
#include "project/explorer/snapshotselector.h"
#include "geometry/area.h"
#include "geometry/groupprimitives.h"
#include "geometry/perspectivecorrector.h"
#include "geometry/vectormask.h"
#include "mainwindowfixture.h"
#include "network/kovranetworkcontroller.h"
#include "network/netsettings.h"
#include "core/networkcommand.h"
#include "params/parameter.h"
#include "params/widgets/editors.h"
#include "params/widgets/popupbuttonwidget.h"
#include "pixelmap/sensor.h"
#include "platform/netiface_list.h"
#include "project/project.h"
#include "render/canvas/canvas.h"
#include "render/canvas/glcanvas.h"
#include "support/popupinput.h"
#include "support/testutil.h"

namespace kovra::test {

// One datagram from liblo's own sender to the editor's OSC input.
inline bool oscsend(quint16 port, const QString &address, const QString &types = QString(),
             const QStringList &values = {})
{
    QStringList args{QStringLiteral("127.0.0.1"), QString::number(port), address};
    if (!types.isEmpty())
        args << types << values;
    return QProcess::execute(QStringLiteral("oscsend"), args) == 0;
}

struct ExplorerTest : MainWindowTest
{
    ProjectExplorer *explorer = nullptr;

    // A new project in a shown window, with the address space built.
    void open()
    {
        make();
        window->resize(1400, 900);
        window->show();
        ASSERT_TRUE(waitFor([&] { return window->isInitCompleted() && context->isOpenGLReady(); }, 30000));
        explorer = window->projectExplorer();
        ASSERT_NE(explorer, nullptr);
        ASSERT_TRUE(waitFor([&] { return settled(); }, 10000));
    }
    // Rows for every element and the addresses of the latest change.
    bool settled()
    {
        QCoreApplication::processEvents();
        return explorer->rows().size() == project()->elements().size() && !explorer->rebuildTimer()->isActive() &&
               explorer->operatedItem(QStringLiteral("/kovra/project/snapshot")) != nullptr &&
               explorer->operatedItem(QStringLiteral("/kovra/project/element%1/hide").arg(project()->elements().size()));
    }
    // Slice A, group G holding slice B, triangle C, in this order.
    void buildTree(Element **a, Element **g, Element **b, Element **c)
    {
        *a = project()->orderedElements(false).value(0);
        ASSERT_NE(*a, nullptr);
        (*a)->setName(QStringLiteral("A"));
        explorer->addGroup();
        *g = project()->currentElement();
        (*g)->setName(QStringLiteral("G"));
        explorer->addArea();
        *b = project()->currentElement();
        (*b)->setName(QStringLiteral("B"));
        project()->dropInside((*g)->id(), (*b)->id(), {(*b)->id()});
        explorer->addTriArea();
        *c = project()->currentElement();
        (*c)->setName(QStringLiteral("C"));
        ASSERT_TRUE(waitFor([&] { return settled(); }, 10000));
        ASSERT_EQ(project()->orderedElements(false), (QList<Element *>{*a, *g, *b, *c}));
    }
};

inline Parameter *sliceParameter(Element *e, const char *name)
{
    return static_cast<Area *>(e)->sliceParameter(QString::fromLatin1(name));
}

} // namespace kovra::test

