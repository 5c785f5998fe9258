/*
 * Places bitmap and Kinect masks by mouse, arrow keys and panel buttons. The agent keeps a flat
 * list of handles, each naming a mask by owner and index: hover picks an entry, press stores start
 * values, drag writes the mask's parameters from them, and release asks for a history state. The
 * tool adds, removes and fits masks. As entries hold indices, the list must be rebuilt after a
 * mask is added or removed, before the selection is set. init() must precede activate(), which
 * uses the agent unchecked.
 */
#include "tools/imagemasktool.h"

#include "app/style/iconstylizer.h"
#include "app/style/theme.h"
#include "geometry/imagemask.h"
#include "geometry/kinectmask.h"
#include "geometry/mapprimitive.h"
#include "geometry/maskbase.h"
#include "params/parameter.h"
#include "params/selectorparameter.h"
#include "params/widgets/buttonwidget.h"
#include "project/historystack.h"
#include "project/project.h"
#include "platform/kinect/kinectdevice.h"
#include "render/canvas/canvas.h"
#include "tools/toolscontroller.h"
#include "tools/toolsupport.h"

#include <QFileDialog>
#include <QFileIconProvider>
#include <QKeyEvent>
#include <QLineF>
#include <QMutexLocker>
#include <QPainter>
#include <cmath>

using kovra::tools::isFinite;
using kovra::tools::renderMutexOf;

namespace {

// Screen pixels.
constexpr double kHandleReach = 13;
constexpr double kKeyStep = 3;
constexpr double kMarkerHalf = 12;

// Unit points of the handles by kind, and the outline corners.
const QPointF kHandleUnits[5] = {{0.5, 0.5}, {1, 0}, {1, 0.5}, {0.5, 0}, {0, 1}};
const QPointF kCornerUnits[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
const char *const kMarkerFiles[5] = {nullptr, ":/img/images/diag2_arr_geen.png",
                                     ":/img/images/leftright_arr_green.png", ":/img/images/updown_arr_green.png",
                                     ":/img/images/rotate_green.png"};

// A zero denominator keeps the press value.
double ratio(double value, double now, double then)
{
    return then != 0 ? value * now / then : value;
}

double manhattan(QPointF p)
{
    return std::abs(p.x()) + std::abs(p.y());
}

} // namespace

// ---- agent ----

ImageMaskAgent::ImageMaskAgent(ToolsController *owner, ImageMaskTool *tool) : controller(owner), tool(tool) {}

// The lambdas in m_follows capture this agent but are bound to the tool, which lives on when
// init() replaces the agent. Without the disconnect, a later mask change would call into a deleted
// object.
ImageMaskAgent::~ImageMaskAgent()
{
    for (const QMetaObject::Connection &c : qAsConst(m_follows))
        QObject::disconnect(c);
}

// Gives null when the position, the owner or the stored mask index no longer holds, or when the
// mask is not a MaskBase. Test the result and not just the index, as an owner's masks can change
// between rebuilds.
MaskBase *ImageMaskAgent::maskOf(int index) const
{
    if (index < 0 || index >= handles.size())
        return nullptr;
    const ImageMaskHandles &h = handles[index];
    if (!h.owner || h.maskIndex < 0 || h.maskIndex >= h.owner->masks().size())
        return nullptr;
    return dynamic_cast<MaskBase *>(h.owner->masks().at(h.maskIndex));
}

double ImageMaskAgent::workZoneAspect() const
{
    Canvas *c = controller->canvas();
    const double aspect = c ? c->workZoneAspect() : 1.0;
    return aspect > 0 && std::isfinite(aspect) ? aspect : 1.0;
}

// Solo edit lists the current primitive's masks alone, and in both cases only masks of the side
// being edited count. Old connections go first, or each rebuild would add another maskChanged()
// call per mask. New entries carry no press values, so those last only until the next rebuild.
void ImageMaskAgent::rebuildHandles()
{
    for (const QMetaObject::Connection &c : qAsConst(m_follows))
        QObject::disconnect(c);
    m_follows.clear();
    handles.clear();
    Project *p = controller->project();
    if (p) {
        QList<MapPrimitive *> owners;
        if (p->soloEdit()) {
            Element *current = p->currentElement();
            if (current && current->isKind(KindPrimitive))
                owners << static_cast<MapPrimitive *>(current);
        } else {
            owners = p->primitives(false);
        }
        const bool input = p->inputMode();
        for (MapPrimitive *owner : owners) {
            const QList<PrimitiveMask *> &masks = owner->masks();
            for (int i = 0; i < masks.size(); ++i) {
                auto *mask = dynamic_cast<MaskBase *>(masks[i]);
                if (!mask || mask->isInputSide() != input)
                    continue;
                ImageMaskHandles h;
                h.owner = owner;
                // Counts all of the owner's masks, not just the listed ones, because maskOf() and
                // removeMask() address the owner's own list. If only its second mask is on this
                // side, the entry stores 1.
                h.maskIndex = i;
                handles.append(h);
                QPointer<MapPrimitive> guard(owner);
                m_follows << QObject::connect(mask, &MaskBase::changed, tool, [this, guard] {
                    if (guard)
                        maskChanged(guard);
                });
            }
        }
    }
    // Kept indices that the new list lacks name nothing.
    if (currentIndex >= handles.size())
        currentIndex = -1;
    // With active cleared too, press, drag and release do nothing until a move event finds a
    // handle again.
    if (hoveredIndex >= handles.size()) {
        hoveredIndex = -1;
        active = false;
    }
    updateHandlePoints();
}

void ImageMaskAgent::maskChanged(MapPrimitive *owner)
{
    updateHandlePoints();
    owner->invalidateGeometry();
    if (WorkContext *w = controller->workContext())
        w->updateCanvas();
}

// Maps fixed points of the unit square through each mask's placement, so outline and handles
// follow its move, scale and rotation. An entry whose mask is gone keeps its old points.
void ImageMaskAgent::updateHandlePoints()
{
    const double aspect = workZoneAspect();
    for (int i = 0; i < handles.size(); ++i) {
        MaskBase *mask = maskOf(i);
        if (!mask)
            continue;
        const QTransform t = mask->placement(aspect);
        ImageMaskHandles &h = handles[i];
        for (int k = 0; k < 5; ++k)
            h.points[k] = t.map(kHandleUnits[k]);
        for (int k = 0; k < 4; ++k)
            h.corners[k] = t.map(kCornerUnits[k]);
    }
}

// An index outside the list, such as -1 for an empty one, clears the selection. The buttons may
// not exist yet, hence the null checks. Fitting to the slice needs a rectangular owner with four
// corners in input mode, which switchImageMask2() tests again.
void ImageMaskAgent::setCurrent(int index)
{
    currentIndex = index >= 0 && index < handles.size() ? index : -1;
    MaskBase *mask = currentMask();
    Project *p = controller->project();
    if (mask) {
        MapPrimitive *owner = handles[currentIndex].owner;
        if (tool->deleteButton)
            tool->deleteButton->setEnabled(!mask->isFixed());
        if (tool->fitButton)
            tool->fitButton->setEnabled(true);
        if (tool->fitToSliceButton)
            tool->fitToSliceButton->setEnabled(owner->cornerCount() == 4 && owner->isRectangleInput() && p &&
                                               p->inputMode());
    } else {
        if (tool->fitButton)
            tool->fitButton->setEnabled(false);
        if (tool->fitToSliceButton)
            tool->fitToSliceButton->setEnabled(false);
    }
}

void ImageMaskAgent::apply(MaskBase *mask, MapPrimitive *owner)
{
    mask->updateRenderOptions();
    owner->invalidateGeometry();
    updateHandlePoints();
    if (Canvas *c = controller->canvas())
        c->refresh();
}

// Decides what a press will grab. The handles of all masks are tried before any outline, so a
// handle lying on another mask's area still wins. When nothing is hit, active stays false and
// acquire is left alone.
void ImageMaskAgent::mouseMoveEventTopLayer(QPointF pos, int, bool *acquire)
{
    Canvas *c = controller->canvas();
    if (!c)
        return;
    active = false;
    const QPointF view = c->mapToView(pos);
    const auto take = [&](int index, int kind) {
        active = true;
        hoveredIndex = index;
        hoveredKind = kind;
        *acquire = true;
        c->setCursorShape(Qt::PointingHandCursor);
    };
    // Measured in view pixels, so the reach is the same at any zoom. The two offsets are summed: 8
    // and 4 give 12 and hit, 7 and 6 give 13 and miss. The first mask in the list wins an overlap,
    // and within a mask Rotate is tried first.
    for (int i = 0; i < handles.size(); ++i)
        for (int kind = ImageMaskHandles::Rotate; kind >= ImageMaskHandles::Corner; --kind)
            if (maskOf(i) && manhattan(c->mapToView(handles[i].points[kind]) - view) < kHandleReach) {
                take(i, kind);
                return;
            }
    for (int i = 0; i < handles.size(); ++i) {
        const QPolygonF outline(QVector<QPointF>(std::begin(handles[i].corners), std::end(handles[i].corners)));
        if (maskOf(i) && outline.containsPoint(pos, Qt::OddEvenFill)) {
            take(i, ImageMaskHandles::Move);
            return;
        }
    }
}

// Only a press on a mask's area changes the selection. Scale and rotate handles act on the hovered
// mask even while another one is current.
void ImageMaskAgent::mousePressEventTopLayer(QPointF pos, int, bool *acquire)
{
    if (!active)
        return;
    if (hoveredKind == ImageMaskHandles::Move) {
        setCurrent(hoveredIndex);
        controller->focusChanged();
        updateHandlePoints();
        if (Canvas *c = controller->canvas())
            c->refresh();
    }
    const double aspect = workZoneAspect();
    for (int i = 0; i < handles.size(); ++i) {
        MaskBase *mask = maskOf(i);
        if (!mask)
            continue;
        ImageMaskHandles &h = handles[i];
        h.pressTransform = mask->placement(aspect);
        h.moveX0 = mask->moveX()->toDouble();
        h.moveY0 = mask->moveY()->toDouble();
        h.scaleX0 = mask->scaleX()->toDouble();
        h.scaleY0 = mask->scaleY()->toDouble();
        h.rotate0 = mask->rotate()->toDouble();
    }
    *acquire = true;
    pressPoint = pos;
}

// The delta counts from the press point, so each step recomputes the whole change from the stored
// start values. Adding it to the live parameters would count earlier movement again.
void ImageMaskAgent::mouseDragEventTopLayer(QPointF delta, int, bool *acquire)
{
    MaskBase *mask = active ? maskOf(hoveredIndex) : nullptr;
    if (!mask)
        return;
    const ImageMaskHandles &h = handles[hoveredIndex];
    const QPointF P = pressPoint, C = P + delta;
    bool invertible = false;
    const QTransform inverse = h.pressTransform.inverted(&invertible);
    if (hoveredKind == ImageMaskHandles::Move) {
        mask->moveX()->setValue(h.moveX0 + delta.x());
        mask->moveY()->setValue(h.moveY0 + delta.y());
    } else if (hoveredKind == ImageMaskHandles::Rotate) {
        // K is the mask's centre at press time. Going from K + (1, 0) to K + (0, 1) makes
        // angleTo() give 90, so a start rotation of 300 becomes 390 and fmod() leaves 30.
        const QPointF K = h.pressTransform.map(QPointF(0.5, 0.5));
        const double turned = h.rotate0 + QLineF(K, C).angleTo(QLineF(K, P));
        mask->rotate()->setValue(std::fmod(turned, 360.0));
    } else if (invertible) {
        // Both points go back into the unit square of the press placement, relative to its centre,
        // so rotation drops out and the new scale is the start scale times new offset over old. An
        // offset going from 0.5 to 0.75 turns scale 2 into 3.
        const QPointF u = inverse.map(C) - QPointF(0.5, 0.5), u0 = inverse.map(P) - QPointF(0.5, 0.5);
        double sx = h.scaleX0, sy = h.scaleY0;
        // Under the lock both axes take one value, built on the start X scale. The summed offsets
        // are never negative, so the scale keeps its sign; unlocked, it flips when the pointer
        // crosses the centre.
        if (mask->lockAspect()->toBool()) {
            sx = sy = ratio(h.scaleX0, manhattan(u), manhattan(u0));
        } else {
            // A side handle lies on the centre line of the other axis, where the ratio would
            // divide by almost nothing, so that axis keeps its start scale.
            if (hoveredKind != ImageMaskHandles::Vertical)
                sx = ratio(h.scaleX0, u.x(), u0.x());
            if (hoveredKind != ImageMaskHandles::Horizontal)
                sy = ratio(h.scaleY0, u.y(), u0.y());
        }
        if (std::isfinite(sx) && std::isfinite(sy)) {
            mask->scaleX()->setValue(sx);
            mask->scaleY()->setValue(sy);
        }
    }
    *acquire = true;
    apply(mask, h.owner);
}

void ImageMaskAgent::mouseReleaseEventTopLayer(QPointF, int, bool *acquire)
{
    if (!active)
        return;
    HistoryStack::demandState();
    rebuildHandles();
    *acquire = true;
}

// Moves the selected mask, not the hovered one. The step is pixels over canvas scale, so a zero
// scale is refused first; at scale 600 the 3 pixels become 0.005.
void ImageMaskAgent::keyPressEventTopLayer(QKeyEvent *event, bool *acquire)
{
    MaskBase *mask = currentMask();
    Canvas *c = controller->canvas();
    if (!mask || !c || c->xScale() == 0 || c->yScale() == 0)
        return;
    double dx = 0, dy = 0;
    switch (event->key()) {
    case Qt::Key_Left: dx = -kKeyStep / c->xScale(); break;
    case Qt::Key_Right: dx = kKeyStep / c->xScale(); break;
    case Qt::Key_Up: dy = -kKeyStep / c->yScale(); break;
    case Qt::Key_Down: dy = kKeyStep / c->yScale(); break;
    default: return;
    }
    mask->moveX()->setValue(mask->moveX()->toDouble() + dx);
    mask->moveY()->setValue(mask->moveY()->toDouble() + dy);
    *acquire = true;
    apply(mask, handles[currentIndex].owner);
}

void ImageMaskAgent::paintTopLayer(QPainter *painter)
{
    Canvas *c = controller->canvas();
    if (!c || handles.isEmpty())
        return;
    if (m_markers[1].isNull())
        for (int k = 1; k < 5; ++k)
            m_markers[k] = QImage(QString::fromLatin1(kMarkerFiles[k]));
    painter->save();
    // mapToView() already yields view pixels, so a transform left on the painter would shift the
    // drawing.
    painter->resetTransform();
    painter->setBrush(Qt::NoBrush);
    const QPen current(kovra::theme::Selected, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    const QPen other(kovra::theme::Activepoint, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    for (int i = 0; i < handles.size(); ++i) {
        const ImageMaskHandles &h = handles[i];
        QPolygonF outline;
        for (const QPointF &corner : h.corners)
            outline << c->mapToView(corner);
        bool drawable = true;
        for (const QPointF &v : qAsConst(outline))
            drawable = drawable && isFinite(v);
        if (!drawable)
            continue;
        painter->setPen(i == currentIndex ? current : other);
        painter->drawPolygon(outline);
        for (int k = 1; k < 5; ++k)
            painter->drawImage(c->mapToView(h.points[k]) - QPointF(kMarkerHalf, kMarkerHalf), m_markers[k]);
    }
    painter->restore();
}

// ---- tool ----

ImageMaskTool::ImageMaskTool()
    : BaseTool(tr("Bitmap"), QStringLiteral("IMAGEMASK"), QImage(QStringLiteral(":/img/images/imageMaskTool.png")))
{
    statusTip = tr("Tool for adding and editing bitmap masks.");
}

ImageMaskTool::~ImageMaskTool()
{
    delete agent;
}

void ImageMaskTool::init(ToolsController *owner)
{
    BaseTool::init(owner);
    delete agent;
    agent = new ImageMaskAgent(owner, this);
}

IToolAgent *ImageMaskTool::currentAgent()
{
    return agent;
}

bool ImageMaskTool::acceptsPrimitive(Element *element)
{
    return element && (element->isKind(KindSlice) || element->isKind(KindGroup));
}

// UniqueConnection keeps a repeated activate() from doubling the calls. A change of input mode
// goes to agentReset(), because the list then holds the other side's masks and a kept position
// would name an unrelated one.
void ImageMaskTool::activate()
{
    if (Project *p = project()) {
        connect(p, &Project::currentPrimitiveChanged, this, &ImageMaskTool::agentBuildHandles, Qt::UniqueConnection);
        connect(p, &Project::projectChanged, this, &ImageMaskTool::agentBuildHandles, Qt::UniqueConnection);
        connect(p, &Project::targetSizeChanged, this, &ImageMaskTool::agentBuildHandles, Qt::UniqueConnection);
        connect(p, &Project::inputModeChanged, this, &ImageMaskTool::agentReset, Qt::UniqueConnection);
    }
    agent->rebuildHandles();
    agent->setCurrent(agent->handles.isEmpty() ? -1 : 0);
}

// Null signal and slot drop every connection from the project to this tool. The mask connections
// in m_follows are separate and last until the next rebuild or the agent's end.
void ImageMaskTool::deactivate()
{
    if (Project *p = project())
        disconnect(p, nullptr, this, nullptr);
}

QList<QWidget *> ImageMaskTool::settingsWidgets()
{
    using Slot = void (ImageMaskTool::*)(bool);
    // Row order must match the buttons[0] to buttons[4] assignments below. The slots receive
    // toggled(bool) and act on true only, so switching a button off does nothing.
    static const struct
    {
        const char *icon;
        int colorSet;
        Slot slot;
    } kButtons[] = {
        {":/img/images/addImage.png", 1, &ImageMaskTool::addImageMask},
        {":/img/images/addKinectMask.png", 1, &ImageMaskTool::addKinectMask},
        {":/img/images/delImage.png", 2, &ImageMaskTool::delImageMask},
        {":/img/images/fitImage.png", 1, &ImageMaskTool::switchImageMask},
        {":/img/images/fitImage2.png", 1, &ImageMaskTool::switchImageMask2},
    };
    QList<ButtonWidget *> buttons;
    for (const auto &b : kButtons) {
        auto *button =
            new ButtonWidget(QString(), nullptr, IconStylizer::icon(QString::fromLatin1(b.icon), b.colorSet));
        button->setFixedSize(46, 46);
        connect(button, &ButtonWidget::toggled, this, b.slot);
        buttons.append(button);
    }
    addImageButton = buttons[0];
    addKinectButton = buttons[1];
    deleteButton = buttons[2];
    fitButton = buttons[3];
    fitToSliceButton = buttons[4];
    addKinectButton->setEnabled(hasKinectDevice());
    fitButton->setEnabled(false);
    fitToSliceButton->setEnabled(false);
    fitToSliceButton->setStatusTip(
        tr("Mask fit to the current slice (slice should be rectangular). It is actual for the input map only."));
    return {buttons[0], buttons[1], buttons[2], nullptr, buttons[3], buttons[4]};
}

QList<Parameter *> ImageMaskTool::parameters()
{
    agent->rebuildHandles();
    QList<Parameter *> list = BaseTool::parameters();
    if (MaskBase *mask = agent->currentMask())
        list += mask->parameters();
    return list;
}

void ImageMaskTool::agentBuildHandles()
{
    agent->rebuildHandles();
}

void ImageMaskTool::agentReset()
{
    agent->active = false;
    agent->rebuildHandles();
    agent->setCurrent(agent->handles.isEmpty() ? -1 : 0);
}

// setCurrent() checks the index against the list, so the rebuild comes first; the history state
// and the panel update follow once the selection stands.
void ImageMaskTool::masksChanged(int select)
{
    agent->rebuildHandles();
    agent->setCurrent(select);
    HistoryStack::demandState();
    if (controller)
        controller->focusChanged();
    if (Canvas *c = canvas())
        c->refresh();
}

void ImageMaskTool::addImageMask(bool on)
{
    if (!on)
        return;
    Canvas *c = canvas();
    QFileDialog dialog(c ? c->window() : nullptr, tr("Open image file..."), QString(),
                       tr("Images files (*.jpg *.png *.bmp *.jpeg *.gif *.tif *.tiff *.webp *.svg *.ico *.tga "
                          "*.wbmp);;All files(*.*)"));
    QFileIconProvider icons;
    dialog.setIconProvider(&icons);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    addImageFile(dialog.selectedFiles().first());
}

void ImageMaskTool::addImageFile(const QString &file)
{
    // A picture Qt cannot read still makes the mask; it logs and draws nothing.
    addMask(new ImageMask(workContext, file));
}

// Takes ownership: without a current primitive the mask is deleted here. Otherwise it gets the
// side being edited, since rebuildHandles() lists only that side. The render mutex covers the
// insertion and the invalidation, and is released before the handles are rebuilt.
void ImageMaskTool::addMask(MaskBase *mask)
{
    Project *p = project();
    Element *current = p ? p->currentElement() : nullptr;
    if (!current || !current->isKind(KindPrimitive)) {
        delete mask;
    } else {
        auto *owner = static_cast<MapPrimitive *>(current);
        mask->setInputSide(p->inputMode());
        QMutexLocker lock(renderMutexOf(controller));
        owner->addMask(mask);
        owner->invalidateGeometry();
    }
    agent->rebuildHandles();
    masksChanged(int(agent->handles.size()) - 1);
}

void ImageMaskTool::addKinectMask(bool on)
{
    if (!on || !hasKinectDevice())
        return;
    auto *mask = new KinectMask(workContext);
    mask->maskMode()->setValue(int(KinectMask::DepthMask));
    addMask(mask);
}

void ImageMaskTool::delImageMask(bool on)
{
    MaskBase *mask = on ? agent->currentMask() : nullptr;
    if (!mask || mask->isFixed())
        return;
    MapPrimitive *owner = agent->handles[agent->currentIndex].owner;
    const int index = agent->handles[agent->currentIndex].maskIndex;
    {
        QMutexLocker lock(renderMutexOf(controller));
        owner->removeMask(index);
        owner->invalidateGeometry();
    }
    // The parameter panel may still show its parameters.
    mask->deleteLater();
    // Taken before the rebuild, which can reset currentIndex. Deleting the last of three masks
    // leaves two, so position 2 becomes -1 there, while the saved 1 still selects the neighbour.
    // Deleting the first gives -1 and selects nothing.
    const int before = agent->currentIndex - 1;
    agent->rebuildHandles();
    masksChanged(before);
}

void ImageMaskTool::placementReset(MaskBase *mask, MapPrimitive *owner)
{
    mask->updateRenderOptions();
    agent->rebuildHandles();
    owner->invalidateGeometry();
    if (Canvas *c = canvas())
        c->refresh();
}

// Flips the stretched state and drops earlier placement edits: no offset, scale 1, no rotation.
void ImageMaskTool::switchImageMask(bool on)
{
    MaskBase *mask = on ? agent->currentMask() : nullptr;
    if (!mask)
        return;
    MapPrimitive *owner = agent->handles[agent->currentIndex].owner;
    mask->setStretched(!mask->isStretched());
    mask->moveX()->setValue(0.0);
    mask->moveY()->setValue(0.0);
    mask->scaleX()->setValue(1.0);
    mask->scaleY()->setValue(1.0);
    mask->rotate()->setValue(0.0);
    placementReset(mask, owner);
}

void ImageMaskTool::switchImageMask2(bool on)
{
    MaskBase *mask = on ? agent->currentMask() : nullptr;
    if (!mask)
        return;
    MapPrimitive *owner = agent->handles[agent->currentIndex].owner;
    mask->setStretched(true);
    Project *p = project();
    const QPolygonF corners = owner->inputPolygon();
    // An owner that does not qualify still leaves the mask stretched, but its move, scale and
    // rotation stay as they were.
    if (owner->cornerCount() != 4 || !owner->isRectangleInput() || !p || !p->inputMode() || corners.size() < 4) {
        mask->updateRenderOptions();
        return;
    }
    // Opposite corners give centre and size; offsets count from 0.5, the middle of the map. With
    // c0 = (0.2, 0.8) and c2 = (0.6, 0.3) the move is (-0.1, 0.05) and the scale (0.4, 0.5). The Y
    // difference is reversed because c0 is expected to have the larger y.
    const QPointF c0 = corners[0], c2 = corners[2];
    mask->moveX()->setValue((c0.x() + c2.x()) / 2 - 0.5);
    mask->moveY()->setValue((c0.y() + c2.y()) / 2 - 0.5);
    mask->scaleX()->setValue(c2.x() - c0.x());
    mask->scaleY()->setValue(c0.y() - c2.y());
    mask->rotate()->setValue(0.0);
    placementReset(mask, owner);
}
