/*
 * Makes, shows and retires the output controllers, and turns an element's placement into the
 * samples it reads. A controller comes from the factory installed for its kind, is connected, gets
 * its panel and is then announced; from there on its signals are relayed to the window. The layout
 * helpers go from a placement word to a path on the matrix, and from that path to the element's
 * parallel index lists. The remembered current element holds a plain controller pointer, so
 * elements are withdrawn before their controller goes.
 */
#include "pixelmap/pixeldevicesview.h"

#include <QHash>
#include <QScrollArea>
#include <QVBoxLayout>

#include "pixelmap/pixeldevicecontroller.h"
#include "pixelmap/pixelmappingviewstate.h"
#include "pixelmap/pixelmatrix.h"

namespace {

// Built on first use, so a factory can be installed even during another unit's static
// initialisation.
QHash<int, PixelDevicesView::ControllerFactory> &factories()
{
    static QHash<int, PixelDevicesView::ControllerFactory> table;
    return table;
}

} // namespace

void PixelDevicesView::setControllerFactory(int kind, ControllerFactory factory)
{
    // An empty function uninstalls the kind.
    if (factory)
        factories().insert(kind, std::move(factory));
    else
        factories().remove(kind);
}

// A kind that is missing from the table yields an empty function, which converts to false.
bool PixelDevicesView::hasControllerFactory(int kind) { return bool(factories().value(kind)); }

PixelDevicesView::PixelDevicesView(WorkContext *context, QWidget *parent) : QWidget(parent), m_context(context)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_scroll = new QScrollArea(this);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setLineWidth(0);
    m_scroll->setWidgetResizable(true);
    auto *content = new QWidget(m_scroll);
    m_content = new QVBoxLayout(content);
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(8);
    m_content->addStretch();
    m_scroll->setWidget(content);
    layout->addWidget(m_scroll);
}

PixelDevicesView::~PixelDevicesView() = default;

// The panel sits top-aligned in its row, and an aligned item gets no more than its size hint;
// hinting the maximum height lets it fill the row.
QSize PixelDevicesView::sizeHint() const { return QSize(QWidget::sizeHint().width(), maximumHeight()); }

PixelDeviceController *PixelDevicesView::existingController(int kind) const
{
    for (PixelDeviceController *c : m_controllers)
        if (c->controllerType() == kind)
            return c;
    return nullptr;
}

PixelDeviceController *PixelDevicesView::controllerOfKind(int kind)
{
    if (PixelDeviceController *c = existingController(kind))
        return c;
    const ControllerFactory factory = factories().value(kind);
    PixelDeviceController *c = factory ? factory(m_context) : nullptr;
    if (!c)
        return nullptr;
    // The signals are connected first, so anything the controller emits while its panel is built
    // is already relayed. The announcement comes last, when existingController can find the new
    // controller.
    connectController(c);
    addController(c);
    emit createdController(c);
    return c;
}

void PixelDevicesView::connectController(PixelDeviceController *c)
{
    connect(c, &PixelDeviceController::choicedDevice, this, [this](PixelMappingElement element) {
        m_current = element;
        emit choicedDevice();
    });
    // The order matters: the bindings are dropped by the receivers first, then the current element
    // is reset, and the redraw set off by choicedDevice sees both changes.
    connect(c, &PixelDeviceController::removingElement, this, [this](PixelMappingElement element) {
        emit removingElement(element);
        m_current = PixelMappingElement();
        emit choicedDevice();
    });
    connect(c, &PixelDeviceController::changedIdOfDevice, this,
            [this, c](int oldId, int newId) { emit changedIdOfDevice(c, oldId, newId); });
}

void PixelDevicesView::setKindEnabled(int kind, bool on)
{
    // Elements are withdrawn while the controller still exists, because comparing them reads its
    // type through their pointer. Asking for the state a kind already has changes nothing but the
    // visibility.
    PixelDeviceController *c = existingController(kind);
    if (c && !on) {
        removeControllerElements(c);
        m_controllers.removeAll(c);
        if (QWidget *panel = m_panels.take(c))
            panel->deleteLater();
        c->deleteLater();
    } else if (!c && on) {
        controllerOfKind(kind);
    }
    setVisible(!m_controllers.isEmpty());
}

void PixelDevicesView::addController(PixelDeviceController *controller)
{
    // A controller without a panel is still listed and used. The last layout item is the stretch:
    // with one panel there are two items, so index 1 is taken out, deleted and added again below
    // the new panel.
    if (QWidget *w = controller->devicesWidget(m_scroll->widget())) {
        setFixedWidth(316);
        delete m_content->takeAt(m_content->count() - 1);
        m_content->addWidget(w);
        m_content->addStretch();
        m_panels.insert(controller, w);
    }
    m_controllers.append(controller);
}

void PixelDevicesView::removeControllerElements(PixelDeviceController *controller)
{
    // Emitted in the controller's name, so the relay set up in connectController handles each
    // element as if the device itself had dropped it.
    for (const PixelMappingElement &e : controller->elements())
        emit controller->removingElement(e);
}

QList<PixelDeviceController *> PixelDevicesView::takeControllers()
{
    QList<PixelDeviceController *> out;
    // The caller becomes responsible for deleting the controllers; this view is left with an empty
    // list.
    out.swap(m_controllers);
    return out;
}

void PixelDevicesView::hideControllerWidgets()
{
    for (PixelDeviceController *c : qAsConst(m_controllers))
        c->hideWidgets();
}

void PixelDevicesView::bringElementIntoView(const PixelMappingElement &element)
{
    if (!element.controller)
        return;
    QWidget *w = element.controller->elementWidget(element);
    element.controller->showElement(element);
    if (w && m_scroll->widget()->isAncestorOf(w))
        m_scroll->ensureWidgetVisible(w, 50, 50);
}

// Sample numbers run row by row: with 16 columns the path point (3, 2) becomes 16 * 2 + 3 = 35.
// The pixels are numbered along the path from 0, so both lists have the path's length.
void PixelDevicesView::fillElementFromRun(int columns, const QVector<QPoint> &path, PixelMappingElement &element)
{
    element.sampleIndexes.resize(path.size());
    element.pixelIndexes.resize(path.size());
    for (int i = 0; i < path.size(); ++i) {
        element.sampleIndexes[i] = columns * path[i].y() + path[i].x();
        element.pixelIndexes[i] = i;
    }
}

QList<PixelMappingElement> PixelDevicesView::elementsAtPixel(PixelMappingViewState *state, int column, int row,
                                                             int columns)
{
    QList<PixelMappingElement> out;
    if (!state)
        return out;
    // The same numbering as in fillElementFromRun. Several elements may share a sample, and all of
    // them are returned.
    const int sample = column + row * columns;
    for (const PixelMappingElement &e : state->elementList())
        if (e.sampleIndexes.contains(sample))
            out.append(e);
    return out;
}

bool PixelDevicesView::layOutElement(PixelMatrix *matrix, int columns, PixelMappingElement &element)
{
    if (!matrix || element.sampleIndexes.isEmpty() || !element.isPlaced() || columns <= 0)
        return false;
    QPoint start(element.startColumn(), element.startRow());
    // A start of (0, 0) may mean that none was stored, so it is taken from the first sample: with
    // 10 columns sample 23 gives (3, 2). A first sample of 0 gives the origin again.
    if (start == QPoint(0, 0))
        start = QPoint(element.sampleIndexes.first() % columns, element.sampleIndexes.first() / columns);
    const int index = matrix->placeElement(start, element.pixelCount, element.runDirection(), element.lineDirection());
    if (index < 0)
        return false;
    fillElementFromRun(columns, matrix->placedPaths().at(index), element);
    // The walk may have moved a start that did not fit.
    const QPoint placed(qBound(0, start.x(), matrix->columns() - 1), qBound(0, start.y(), matrix->rows() - 1));
    element.placement = packPlacement(element.runDirection(), element.lineDirection(), placed.x(), placed.y());
    return true;
}

void PixelDevicesView::relayoutElements(PixelMappingViewState *state, PixelMatrix *matrix, int columns)
{
    if (!state || !matrix)
        return;
    // Clearing first leaves the matrix with the paths of this pass only. Each element is laid out
    // as a copy and handed back on success, so one that cannot be laid out stays in the state as
    // it was.
    matrix->clearPlacements();
    for (PixelMappingElement e : state->elementList())
        if (layOutElement(matrix, columns, e))
            state->addElement(e);
    if (m_current.controller)
        m_current.controller->showElement(m_current);
}
