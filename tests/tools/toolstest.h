#pragma once
// The canvas test editor with the tools as the main window builds them: the
// tools panel, the settings bar, the three parameter views and the tools
// controller with all its tools; a stand-in (its id, mode mask and accept
// rule) takes the place of any tool the controller does not make.
#include "canvasedittest.h"

#include "geometry/blendprocessor.h"
#include "geometry/groupprimitives.h"
#include "geometry/perspectivecorrector.h"
#include "geometry/splineedgefx.h"
#include "geometry/warpprocessor.h"
#include "geometry/vectormask.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/parametersview.h"
#include "tools/toolspanelwidget.h"
#include "tools/basetool.h"
#include "tools/masknewtool.h"
#include "tools/movetool.h"
#include "tools/quietagent.h"
#include "tools/selectingagents.h"
#include "tools/toolscontroller.h"
#include "tools/transformagent.h"
#include "tools/transformtool.h"

#include <QHBoxLayout>
#include <QLabel>
#include "support/testutil.h"
#include <functional>

namespace kovra::toolstest {

using namespace kovra::canvastest;

// Every activate and deactivate of the stand-ins, in order ("WARP+", "WARP-").
inline bool isStandIn(const BaseTool *tool)
{
    return tool && tool->id.startsWith(QLatin1String("STANDIN"));
}

inline QStringList &switchLog()
{
    static QStringList log;
    return log;
}

struct WheelAgent : QuietToolAgent
{
    double lastWheel = 0;
    void mouseWheelEventTopLayer(double delta, int, bool *acquire) override
    {
        lastWheel = delta;
        *acquire = true;
    }
};

class StandInTool : public BaseTool
{
public:
    StandInTool(const QString &id, int mask, std::function<bool(Element *)> accepts, bool withAgent)
        : BaseTool(id, id, QImage()), m_mask(mask), m_accepts(std::move(accepts)), m_withAgent(withAgent)
    {
    }
    IToolAgent *currentAgent() override { return m_withAgent ? &agent : nullptr; }
    int modeMask() override { return m_mask; }
    bool acceptsPrimitive(Element *e) override { return e && m_accepts(e); }
    void activate() override { switchLog() << id + QLatin1Char('+'); }
    void deactivate() override { switchLog() << id + QLatin1Char('-'); }
    // A gap between two labels.
    QList<QWidget *> settingsWidgets() override
    {
        return {new QLabel(QStringLiteral("first")), nullptr, new QLabel(QStringLiteral("second"))};
    }
    WheelAgent agent;

private:
    int m_mask;
    std::function<bool(Element *)> m_accepts;
    bool m_withAgent;
};

struct ToolsRig
{
    QWidget side;
    QWidget *barHost = nullptr;
    QHBoxLayout *bar = nullptr;
    ToolsPanelWidget *panel = nullptr;
    ParametersView *toolView = nullptr;
    ParametersView *inputView = nullptr;
    ParametersView *outputView = nullptr;
    ToolsController *controller = nullptr;

    ToolsRig()
    {
        // Slices get the processing chain the editor gives them.
        registerProcessorPrototype(new PerspectiveCorrector);
        registerProcessorPrototype(new SplineEdgeFx);
        registerProcessorPrototype(new WarpProcessor);
        registerProcessorPrototype(new BlendProcessor);
        Editor &e = editor();
        auto *layout = new QVBoxLayout(&side);
        panel = new ToolsPanelWidget(&side, e.project);
        barHost = new QWidget(&side);
        bar = new QHBoxLayout(barHost);
        toolView = new ParametersView(&side);
        inputView = new ParametersView(&side);
        outputView = new ParametersView(&side);
        for (QWidget *w : {static_cast<QWidget *>(panel), barHost, static_cast<QWidget *>(toolView),
                           static_cast<QWidget *>(inputView), static_cast<QWidget *>(outputView)})
            layout->addWidget(w);
        controller = new ToolsController(&e.context, panel, bar, toolView, inputView, outputView);
        e.context.setToolsController(controller);
        controller->createTools();
        const auto slice = [](Element *x) { return x->isKind(KindSlice); };
        const auto plainSlice = [](Element *x) {
            return x->isKind(KindSlice) && x->objectType() != ObjectTypeKinectSlice;
        };
        const auto sliceOrGroup = [](Element *x) { return x->isKind(KindSlice) || x->isKind(KindGroup); };
        const struct
        {
            const char *id;
            int mask;
            std::function<bool(Element *)> accepts;
            bool withAgent;
        } standIns[] = {
            {"IMAGEMASK", 12, sliceOrGroup, true}, {"SPLIT", -1, plainSlice, true},
            {"AREABEZIER", 2, plainSlice, true},   {"BEZIER", 12, slice, true},
            {"WARP", 2, slice, true},              {"BLEND", 3, slice, true},
            {"COLOR", 2, slice, false},
        };
        // Only for the tools the controller does not make yet.
        for (const auto &s : standIns)
            if (!controller->tool(QString::fromLatin1(s.id)))
                controller->addTool(new StandInTool(QString::fromLatin1(s.id), s.mask, s.accepts, s.withAgent));
        // Two more that log their switches: one with an agent for both slice
        // modes, one without for the output slices.
        controller->addTool(new StandInTool(QStringLiteral("STANDIN1"), 3, slice, true));
        controller->addTool(new StandInTool(QStringLiteral("STANDIN2"), 2, slice, false));
        controller->projectToolModeChanged();
        side.show();
        QTest::qWaitForWindowExposed(&side);
    }

    BaseTool *tool(const char *id) const { return controller->tool(QString::fromLatin1(id)); }
    ButtonWidget *button(const char *id) const { return controller->button(tool(id)); }
    QString current() const { return controller->currentTool() ? controller->currentTool()->id : QString(); }
    MoveTool *move() const { return static_cast<MoveTool *>(tool("SELECT")); }
    TransformTool *transform() const { return static_cast<TransformTool *>(tool("TRANSFORM")); }
    TransformAgent *transformAgent() const { return transform()->agent; }
};

inline ToolsRig &rig()
{
    static ToolsRig *r = new ToolsRig;
    return *r;
}

class ToolsTest : public CanvasEditTest
{
protected:
    void SetUp() override
    {
        CanvasEditTest::SetUp();
        rig();
        // Map switches here need no morph; a running one would drop the
        // next case's mouse events.
        canvas->setAnimationSuppressed(true);
        project->setAllowOutside(true);
        rig().controller->resetToDefaultTool(true);
        settle();
        rig().move()->normalToggle(true);
        switchLog().clear();
    }
    void TearDown() override
    {
        rig().controller->resetToDefaultTool(true);
        settle();
        kovra::test::waitFor([this] { return !canvas->isAnimating(); }, 5000);
        CanvasEditTest::TearDown();
    }

    void click(const char *id) { rig().button(id)->click(); }

    // Slice (0.2..0.6)^2 with one linear four-point mask in its middle (unit
    // coordinates), current in the output mask mode.
    Area *sliceWithSquareMask(bool curvedStart = false)
    {
        Area *a = quad(QRectF(QPointF(0.2, 0.6), QPointF(0.6, 0.2)));
        auto *mask = new VectorMask(a, VectorMask::OutputMap);
        for (QPointF p : {QPointF(0.25, 0.75), QPointF(0.75, 0.75), QPointF(0.75, 0.25), QPointF(0.25, 0.25)}) {
            FigurePoint record(p);
            record.segments = 1;
            mask->appendPoint(record);
        }
        if (curvedStart)
            mask->smoothPoint(0, FigurePoint::Bezier);
        a->outputVectorMasks().append(mask);
        project->addPrimitives({a});
        rig().panel->modeToggle(false);
        makeCurrent(a);
        a->invalidateGeometry();
        a->updateGeometry();
        return a;
    }

    // Makes the slice current and its entries current on the canvas.
    void makeCurrent(Element *e)
    {
        project->setCurrentElementById(e->id());
        refresh();
        settle();
    }
};

} // namespace kovra::toolstest
