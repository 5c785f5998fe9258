// The tools controller over the real canvas: buttons by mode and current
// element, the switch order, forwarding and the parameter views.
#include "toolstest.h"

#include "geometry/vectormask.h"
#include "params/parameter.h"
#include "params/selectorparameter.h"
#include "project/historystack.h"
#include "support/testutil.h"

using namespace kovra;
using namespace kovra::toolstest;

namespace {

// Button order, whichever tools are real and which stand in.
const char *const kButtonOrder = "SELECT MASKNEW IMAGEMASK TRANSFORM SPLIT AREABEZIER BEZIER WARP BLEND COLOR";

QStringList ids(const std::function<bool(QWidget *)> &pass)
{
    QStringList out;
    for (const QString &id : QString::fromLatin1(kButtonOrder).split(QLatin1Char(' ')))
        if (BaseTool *t = rig().controller->tool(id))
            if (pass(rig().controller->button(t)))
                out << t->id;
    return out;
}

QStringList shown()
{
    return ids([](QWidget *b) { return !b->isHidden(); });
}

QStringList enabled()
{
    return ids([](QWidget *b) { return b->isEnabled(); });
}

QStringList split(const char *text)
{
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

TEST_F(ToolsTest, StartsWithTheMoveToolInButtonOrder)
{
    ToolsController *c = rig().controller;
    EXPECT_EQ(c->defaultTool(), rig().tool("SELECT"));
    EXPECT_EQ(rig().current(), QStringLiteral("SELECT"));
    EXPECT_TRUE(rig().button("SELECT")->isPushed());
    EXPECT_EQ(c->tools().at(0)->title, QStringLiteral("Select"));
    EXPECT_EQ(c->tools().at(1)->title, QStringLiteral("Vector"));
    EXPECT_EQ(rig().tool("TRANSFORM")->title, QStringLiteral("Transform"));
    // One width for every tool button: the design's 116, or what the widest
    // caption needs in the font at hand.
    int widest = 116;
    for (BaseTool *t : c->tools())
        widest = std::max(widest, c->button(t)->minimumSizeHint().width());
    for (BaseTool *t : c->tools())
        EXPECT_EQ(c->button(t)->width(), widest) << t->id.toStdString();
    EXPECT_EQ(rig().button("TRANSFORM")->statusTip(), rig().transform()->statusTip);
    // Output slices: the mask tools are hidden.
    EXPECT_EQ(shown(), split("SELECT TRANSFORM SPLIT AREABEZIER WARP BLEND COLOR"));
    // The move tool's three mode buttons, the normal one pressed.
    ASSERT_EQ(rig().bar->count(), 3);
    auto *normal = qobject_cast<ButtonWidget *>(rig().bar->itemAt(0)->widget());
    ASSERT_NE(normal, nullptr);
    EXPECT_TRUE(normal->isPushed());
    EXPECT_EQ(normal->size(), QSize(46, 46));
    EXPECT_EQ(normal->property("GUIDE_ELM_ID").toString(), QStringLiteral("GUIDE_TOOL_SETTINGS_BAR"));
    EXPECT_EQ(rig().bar->spacing(), 2);
}

// (map, edit mode, current element, lock) -> shown and enabled buttons,
// current tool and read-only views.
TEST_F(ToolsTest, ButtonsFollowTheModeAndTheCurrentElement)
{
    Area *slice = addCentreSlice();
    auto *group = new GroupPrimitives(&editor().context);
    group->setOutputCornerParameters({{0.1, 0.3}, {0.3, 0.3}, {0.3, 0.1}, {0.1, 0.1}});
    group->applyCornerParameters(false);
    project->addPrimitive(group);
    settle();
    struct Row
    {
        const char *name;
        bool input;
        bool masks;
        bool currentGroup;
        bool locked;
        bool inputEditable;
        const char *before;
        const char *shown;
        const char *enabled;
        const char *after;
        bool readOnly;
    };
    const char *all = "SELECT MASKNEW TRANSFORM IMAGEMASK SPLIT AREABEZIER BEZIER WARP BLEND COLOR";
    const Row rows[] = {
        {"output slices", false, false, false, false, true, "WARP", "SELECT TRANSFORM SPLIT AREABEZIER WARP BLEND COLOR",
         all, "WARP", false},
        {"masks hide the warp tool", false, true, false, false, true, "WARP",
         "SELECT TRANSFORM MASKNEW IMAGEMASK SPLIT BEZIER", all, "SELECT", false},
        {"a group disables the warp tool", false, false, true, false, true, "WARP",
         "SELECT TRANSFORM SPLIT AREABEZIER WARP BLEND COLOR", "SELECT TRANSFORM IMAGEMASK", "SELECT", false},
        {"input slices keep the blend tool", true, false, false, false, true, "BLEND", "SELECT TRANSFORM SPLIT BLEND",
         all, "BLEND", false},
        {"a locked slice is read-only", false, false, false, true, true, "TRANSFORM",
         "SELECT TRANSFORM SPLIT AREABEZIER WARP BLEND COLOR", all, "TRANSFORM", true},
        {"input masks", true, true, false, false, true, "SELECT", "SELECT TRANSFORM MASKNEW IMAGEMASK SPLIT BEZIER",
         all, "SELECT", false},
        {"no input editing, no transform", true, false, false, false, false, "TRANSFORM",
         "SELECT TRANSFORM SPLIT BLEND", "SELECT MASKNEW IMAGEMASK SPLIT AREABEZIER BEZIER WARP BLEND COLOR",
         "SELECT", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        slice->setLocked(false);
        slice->setEditableInInput(true);
        rig().panel->inputToggle(false);
        rig().panel->modeToggle(true);
        makeCurrent(slice);
        click(row.before);
        ASSERT_EQ(rig().current(), QString::fromLatin1(row.before));
        slice->setLocked(row.locked);
        slice->setEditableInInput(row.inputEditable);
        if (row.currentGroup)
            makeCurrent(group);
        rig().panel->inputToggle(row.input);
        rig().panel->modeToggle(!row.masks);
        settle();
        rig().controller->focusChanged();
        settle();
        QStringList expectedEnabled = split(row.enabled);
        std::sort(expectedEnabled.begin(), expectedEnabled.end());
        QStringList gotEnabled = enabled();
        std::sort(gotEnabled.begin(), gotEnabled.end());
        QStringList expectedShown = split(row.shown);
        std::sort(expectedShown.begin(), expectedShown.end());
        QStringList gotShown = shown();
        std::sort(gotShown.begin(), gotShown.end());
        EXPECT_EQ(gotShown, expectedShown);
        EXPECT_EQ(gotEnabled, expectedEnabled);
        EXPECT_EQ(rig().current(), QString::fromLatin1(row.after));
        EXPECT_EQ(rig().toolView->isReadOnly(), row.readOnly);
        EXPECT_EQ(rig().inputView->isReadOnly(), row.readOnly);
        EXPECT_EQ(rig().outputView->isReadOnly(), row.readOnly);
        // The corner tabs show the current primitive's corners.
        auto *current = static_cast<MapPrimitive *>(project->currentElement());
        EXPECT_EQ(rig().inputView->shownParameters(), current->inputCornerParameters());
        EXPECT_EQ(rig().outputView->shownParameters(), current->outputCornerParameters());
    }
    slice->setLocked(false);
    slice->setEditableInInput(true);
}

TEST_F(ToolsTest, ASwitchDeactivatesBeforeItActivatesAndRefillsTheBar)
{
    Area *slice = addCentreSlice();
    makeCurrent(slice);
    QSignalSpy changed(rig().controller, &ToolsController::currentToolChanged);
    // Each placed settings widget announces itself to its window.
    struct Notices : QObject
    {
        int count = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            count += e->type() == QEvent::Type(2243);
            return false;
        }
    } notices;
    rig().side.installEventFilter(&notices);
    click("STANDIN2");
    EXPECT_EQ(notices.count, 2);
    rig().side.removeEventFilter(&notices);
    click("STANDIN1");
    EXPECT_EQ(switchLog(), QStringList({"STANDIN2+", "STANDIN2-", "STANDIN1+"}));
    EXPECT_EQ(changed.count(), 2);
    // Two labels with a 4-pixel gap; the previous tool's widgets are gone.
    ASSERT_EQ(rig().bar->count(), 3);
    EXPECT_NE(qobject_cast<QLabel *>(rig().bar->itemAt(0)->widget()), nullptr);
    ASSERT_NE(rig().bar->itemAt(1)->spacerItem(), nullptr);
    EXPECT_EQ(rig().bar->itemAt(1)->spacerItem()->sizeHint().width(), 4);
    QPointer<QWidget> first = rig().bar->itemAt(0)->widget();
    // Clicking the current tool again rebuilds its bar and activates it again.
    click("STANDIN1");
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(switchLog().last(), QStringLiteral("STANDIN1+"));
    EXPECT_EQ(changed.count(), 2);
    // Back to the default tool, which starts in the normal mode again.
    rig().move()->selectToggle(true);
    rig().controller->resetToDefaultTool(false);
    EXPECT_EQ(switchLog().last(), QStringLiteral("STANDIN1-"));
    EXPECT_EQ(rig().move()->selectMode, 0);
    // Already on the default tool: nothing changes.
    const int bars = rig().bar->count();
    QPointer<QWidget> moveButton = rig().bar->itemAt(0)->widget();
    rig().controller->resetToDefaultTool(false);
    EXPECT_FALSE(moveButton.isNull());
    EXPECT_EQ(rig().bar->count(), bars);
}

TEST_F(ToolsTest, EventsReachOnlyTheCurrentToolsAgent)
{
    Area *slice = addCentreSlice();
    makeCurrent(slice);
    auto *blend = static_cast<StandInTool *>(rig().tool("STANDIN1"));
    click("STANDIN2");
    bool acquire = false;
    emit canvas->mouseWheelEventTopLayer(240, 0, &acquire);
    EXPECT_FALSE(acquire);
    // Without an agent the canvas zooms as usual.
    const double scale = canvas->xScale();
    QWheelEvent wheel(QPointF(400, 300), canvas->mapToGlobal(QPoint(400, 300)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(canvas, &wheel);
    EXPECT_GT(canvas->xScale(), scale);
    click("STANDIN1");
    emit canvas->mouseWheelEventTopLayer(-120, 0, &acquire);
    EXPECT_TRUE(acquire);
    EXPECT_EQ(blend->agent.lastWheel, -120.0);
    const double zoomed = canvas->xScale();
    QCoreApplication::sendEvent(canvas, &wheel);
    EXPECT_EQ(canvas->xScale(), zoomed);
}

TEST_F(ToolsTest, ParametersAndTheirChanges)
{
    // No current element: an empty list even in mask editing.
    project->setEditMode(1);
    EXPECT_TRUE(rig().tool("SELECT")->parameters().isEmpty());
    project->setEditMode(0);

    Area *slice = addCentreSlice();
    auto *mask = new VectorMask(slice, VectorMask::OutputMap);
    for (QPointF p : {QPointF(0.2, 0.2), QPointF(0.8, 0.2), QPointF(0.5, 0.8)})
        mask->appendPoint(FigurePoint(p));
    slice->outputVectorMasks().append(mask);
    slice->invalidateGeometry();
    makeCurrent(slice);
    QList<Parameter *> own;
    if (QList<Parameter *> *list = slice->parameters())
        own = *list;
    EXPECT_EQ(rig().tool("SELECT")->parameters(), own);
    // The transform tool adds its anchor selector.
    EXPECT_EQ(rig().transform()->parameters(), own + QList<Parameter *>({rig().transform()->anchor}));
    EXPECT_EQ(rig().transform()->anchor->groupTitle(), QStringLiteral("Anchor:"));
    EXPECT_EQ(rig().transform()->anchor->toInt(), 1);

    // Mask editing on a contour point: the mask's "Invert" and "Absolute
    // coordinates"; never for the bitmap tool.
    rig().panel->modeToggle(false);
    settle();
    refresh();
    ASSERT_GE(canvas->currentPointInfo().contour, 0);
    const QList<Parameter *> withMask = rig().tool("SELECT")->parameters();
    ASSERT_EQ(withMask.size(), own.size() + 2);
    EXPECT_EQ(withMask.at(own.size()), mask->invertParameter());
    EXPECT_EQ(withMask.at(own.size() + 1), mask->absoluteParameter());
    EXPECT_EQ(rig().tool("IMAGEMASK")->parameters(), own);

    // A change reaches only the current tool: one undo point through it.
    ASSERT_NE(HistoryStack::instance(), nullptr);
    QSignalSpy demands(HistoryStack::instance(), &HistoryStack::addStateDemand);
    // The move tool listed the mask's parameters; the current tool lists
    // them as it becomes current. Only the current one acts on a change.
    click("BEZIER");
    mask->invertParameter()->setValue(!mask->isInverted());
    EXPECT_EQ(demands.count(), 1);
    rig().panel->modeToggle(true);
}

// A project change rebuilds a tool that still applies and otherwise goes
// back to the move tool on the output map's slices.
TEST_F(ToolsTest, AProjectChangeRestartsOrResetsTheTool)
{
    Area *slice = addCentreSlice();
    makeCurrent(slice);
    click("STANDIN2");
    switchLog().clear();
    emit project->projectChanged();
    EXPECT_EQ(switchLog(), QStringList({"STANDIN2-", "STANDIN2+"}));
    EXPECT_EQ(rig().current(), QStringLiteral("STANDIN2"));

    click("STANDIN1");
    rig().panel->inputToggle(true);
    settle();
    project->setCurrentElementById(-1);
    settle();
    switchLog().clear();
    emit project->projectChanged();
    settle();
    EXPECT_FALSE(project->inputMode());
    EXPECT_EQ(project->editMode(), 0);
    EXPECT_EQ(rig().current(), QStringLiteral("SELECT"));
    EXPECT_EQ(switchLog(), QStringList({"STANDIN1-"}));
}
