/*
 * Shows the project's elements as a scrolling column of rows, with a bar above to add slices,
 * groups and sensors and one below to remove or collapse. Button slots and drops change the
 * project, its signals come back here, and rebuildTree() matches the rows to it. One map from
 * element id to row serves rebuilding, refreshing and scrolling. Rows keep element pointers, so
 * they must be cleared before those elements go. A row's click runs through clickWith() to the
 * element flags or the project and, when there is one, the canvas.
 */
#include "project/explorer/projectexplorer.h"

#include <QSet>

#include "app/style/helplabel.h"
#include "app/style/iconstylizer.h"
#include "project/explorer/projectexploreritem.h"
#include "geometry/area.h"
#include "geometry/groupprimitives.h"
#include "geometry/kinectgroup.h"
#include "geometry/mapprimitive.h"
#include "geometry/vectormask.h"
#include "params/parameter.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/popupbuttonwidget.h"
#include "project/elementkinds.h"
#include "project/explorer/explorerviews.h"
#include "project/project.h"
#include "core/workcontext.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace {

// The first use of the toggle-tree command collapses.
bool g_collapseAll = true;

// Asked while the constructor builds the Kinect entries, which start disabled when there is no
// device.
bool kinectDevicePresent() { return kinectDevice() != nullptr; }

ButtonWidget *barButton(QWidget *parent, const char *icon, int colourSet, const QString &tip)
{
    auto *b = new ButtonWidget(QString(), parent, IconStylizer::icon(QString::fromLatin1(icon), colourSet));
    b->setFixedSize(46, 46);
    b->setStatusTip(tip);
    return b;
}

// The entry starts without a parent because the popup button that takes it is built only after the
// whole list of entries is ready.
ButtonWidget *popupEntry(const char *icon, const QString &caption, int width)
{
    auto *b = new ButtonWidget(caption, nullptr, IconStylizer::icon(QString::fromLatin1(icon), 1));
    b->captionAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    b->iconAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    b->setSmallFont(true);
    b->setFixedWidth(width);
    return b;
}

// A new element of a kind registered by the library above (the sensors);
// nothing without that library.
void addNewOfKind(Project *project, quint16 type, WorkContext *context)
{
    const kovra::ElementKind *kind = kovra::elementKind(type);
    if (kind && kind->make)
        project->addPrimitive(kind->make(context));
}

// Margins and spacing are zero, so the gaps in a bar are just the 2-pixel ones the constructor
// adds between buttons.
QHBoxLayout *barLayout(QWidget *bar)
{
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

} // namespace

// The context must already hold a project: it is used at once, and the signals are tied to that
// one Project object. The scroll area, content widget and filler have to exist before the first
// rebuildTree(), which sizes them.
ProjectExplorer::ProjectExplorer(WorkContext *context, QWidget *parent)
    : QWidget(parent), OperateModule(context), m_context(context)
{
    m_iconTimer = new QTimer(this);
    m_iconTimer->setSingleShot(true);
    m_iconTimer->setInterval(200);

    setObjectName(QStringLiteral("ProjectExplorer"));
    resize(233, 523);
    m_layout = new QVBoxLayout(this);
    m_layout->setObjectName(QStringLiteral("verticalLayout"));
    m_layout->setSpacing(2);
    m_layout->setContentsMargins(0, 0, 0, 0);
    auto *topBar = new QWidget(this);
    topBar->setObjectName(QStringLiteral("topBarWidget"));
    topBar->setMinimumHeight(46);
    auto *topBar2 = new QWidget(this);
    topBar2->setObjectName(QStringLiteral("topBar2Widget"));
    topBar2->setMinimumHeight(46);
    topBar2->setMaximumHeight(46);
    topBar2->hide();
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setObjectName(QStringLiteral("scrollArea"));
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setWidgetResizable(true);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    m_content->setGeometry(0, 0, 233, 379);
    m_scrollArea->setWidget(m_content);
    auto *bottomBar = new QWidget(this);
    bottomBar->setObjectName(QStringLiteral("bottomBarWidget"));
    bottomBar->setMinimumHeight(46);
    m_layout->addWidget(topBar);
    m_layout->addWidget(topBar2);
    m_layout->addWidget(m_scrollArea);
    m_layout->addWidget(bottomBar);

    setMinimumWidth(kWidth);
    setMaximumWidth(kWidth);
    setMinimumHeight(46);
    setContentsMargins(0, 0, 0, 0);

    Project *p = project();
    // Queued slots run once control is back in the event loop, after the emitter has finished. The
    // two clearing slots are direct instead: queued, they would run too late and leave rows
    // pointing at elements already replaced.
    connect(context, &WorkContext::refreshIcons, this, &ProjectExplorer::updateIconsSlot, Qt::QueuedConnection);
    connect(p, &Project::currentPrimitiveChanged, this, &ProjectExplorer::currentChangedOutside, Qt::QueuedConnection);
    connect(p, &Project::projectChanged, this, &ProjectExplorer::areasChanged, Qt::QueuedConnection);
    connect(p, &Project::startedLoadingNewProject, this, &ProjectExplorer::startLoading, Qt::DirectConnection);
    // Rows point at their elements: an undo or a load replaces every element.
    connect(p, &Project::projectClear, this, &ProjectExplorer::clearItems, Qt::DirectConnection);
    connect(p, &Project::liveModeChanged, this, &ProjectExplorer::projectShowModeChanged, Qt::QueuedConnection);
    // The signal is looked up by name at run time, since ExplorerCanvas is a plain interface
    // without signals. Renaming selectionChanged() or doReinit() would still compile here, but the
    // connection would fail.
    if (canvas())
        connect(context->canvas(), SIGNAL(selectionChanged()), this, SLOT(doReinit()), Qt::QueuedConnection);
    connect(context, &WorkContext::elementsChanged, this, &ProjectExplorer::elementsChanged, Qt::QueuedConnection);
    connect(m_iconTimer, &QTimer::timeout, this, &ProjectExplorer::updateIcons);

    // Fills the space below the last row. Mouse events pass through it to the widgets beneath, so
    // a release there can travel up to mouseReleaseEvent().
    m_filler = new QWidget(m_content);
    m_filler->setAcceptDrops(true);
    m_filler->setBackgroundRole(QPalette::Dark);
    m_filler->setAutoFillBackground(true);
    m_filler->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_filler->hide();

    m_addSlice = barButton(topBar, ":/img/images/addAreaIcon.png", 1, tr("Add slice, shortcut 'Ctrl+Q'."));
    m_addSlice->setShortcut(QKeySequence(QStringLiteral("CTRL+Q")));
    connect(m_addSlice, &ButtonWidget::clicked, this, &ProjectExplorer::addArea);
    m_addTriangle = barButton(topBar, ":/img/images/addTriAreaIcon.png", 1, tr("Add triangle slice, shortcut 'Ctrl+T'."));
    m_addTriangle->setShortcut(QKeySequence(QStringLiteral("CTRL+T")));
    connect(m_addTriangle, &ButtonWidget::clicked, this, &ProjectExplorer::addTriArea);

    m_addGroup = popupEntry(":/img/images/addGroupIcon.png", tr("Empty group"), 160);
    m_addGroup->setStatusTip(tr("Add an empty group."));
    connect(m_addGroup, &ButtonWidget::clicked, this, &ProjectExplorer::addGroup);
    QList<QWidget *> entries{m_addGroup};
    struct Entry
    {
        const char *icon;
        const char *caption;
        int width;
        void (ProjectExplorer::*slot)();
    };
    // Each entry carries its slot as a member pointer, so one loop can make and connect them all.
    const Entry masks[] = {
        {":/img/images/addTriMaskAreaIcon.png", "Triangle", 130, &ProjectExplorer::addTriMaskArea},
        {":/img/images/addPentagonMaskAreaIcon.png", "Pentagon", 130, &ProjectExplorer::addPentagonMaskArea},
        {":/img/images/addHexagonMaskAreaIcon.png", "Hexagon", 130, &ProjectExplorer::addHexagonMaskArea},
        {":/img/images/addCircleMaskAreaIcon.png", "Ellipse", 130, &ProjectExplorer::addCircleMaskArea},
        {":/img/images/addKinectIcon.png", "Kinect P1", 130, &ProjectExplorer::addKinectGroup},
        {":/img/images/addKinectIcon.png", "Kinect P2", 130, &ProjectExplorer::addKinectGroup2},
    };
    for (const Entry &e : masks) {
        ButtonWidget *b = popupEntry(e.icon, QString::fromLatin1(e.caption), e.width);
        connect(b, &ButtonWidget::clicked, this, e.slot);
        entries << b;
        // Kinect entries are told from the mask shapes by their slot. A further Kinect slot has to
        // join this test to be disabled without a device and kept in m_kinectEntries.
        if (e.slot == &ProjectExplorer::addKinectGroup || e.slot == &ProjectExplorer::addKinectGroup2) {
            b->setEnabled(kinectDevicePresent());
            m_kinectEntries << b;
        }
    }
    // Decided once, at construction: a project with an agent key gets no sensor entries, and
    // m_sensorEntries stays empty.
    if (p->agentKey().isEmpty()) {
        const Entry sensors[] = {
            {":/img/images/addSensorMatrixIcon.png", "Matrix sensor", 180, &ProjectExplorer::addSensorMatrix},
            {":/img/images/addVectorSensor.png", "Vector sensor", 180, &ProjectExplorer::addCustomSensor},
            {":/img/images/addSensorAutoIcon.png", "Auto-sensor", 180, &ProjectExplorer::addSensorAuto},
        };
        for (const Entry &e : sensors) {
            ButtonWidget *b = popupEntry(e.icon, QString::fromLatin1(e.caption), e.width);
            connect(b, &ButtonWidget::clicked, this, e.slot);
            entries << b;
            m_sensorEntries << b;
        }
    }
    m_custom = new PopupButtonWidget(tr(""), entries, 1, topBar,
                                     IconStylizer::icon(QStringLiteral(":/img/images/addCustomIcon.png"), 1));
    m_custom->setMinimumSize(70, 46);
    m_custom->setShortcut(QKeySequence(QStringLiteral("Ctrl+R")));
    m_custom->setStatusTip(tr("Custom slices menu, shortcut 'Ctrl+R'."));

    // Removal takes a second click: this button sits in the popup of m_remove, and its click, not
    // that of m_remove, is connected to delArea().
    m_confirmRemove = new ButtonWidget(QStringLiteral("OK?"), nullptr, QImage(), QImage(), QImage());
    m_confirmRemove->setFixedSize(74, 46);
    connect(m_confirmRemove, &ButtonWidget::clicked, this, &ProjectExplorer::delArea);
    m_remove = new PopupButtonWidget(QString(), QList<QWidget *>{m_confirmRemove}, 0, bottomBar,
                                     IconStylizer::icon(QStringLiteral(":/img/images/deleteArea.png"), 2));
    m_remove->setFixedSize(46, 46);
    m_remove->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Backspace));
    m_remove->setStatusTip(QStringLiteral("Remove the current item, shortcut CTRL+Backspace"));
    m_remove->menuMark = false;
    m_remove->setPopupMargins(2, 0, 2, 0);
    m_remove->popupAlignment = Qt::AlignRight | Qt::AlignTop;

    m_toggleTree = barButton(bottomBar, ":/img/images/toggleTreeview.png", 1,
                             tr("Toggle the collapsed/non-collapsed state of the tree view."));
    connect(m_toggleTree, &ButtonWidget::clicked, this, &ProjectExplorer::toggleCollapsed);

    QHBoxLayout *top = barLayout(topBar);
    top->addWidget(m_addSlice);
    top->addSpacing(2);
    top->addWidget(m_addTriangle);
    top->addSpacing(2);
    top->addWidget(m_custom);
    QHBoxLayout *bottom = barLayout(bottomBar);
    bottom->addWidget(m_remove);
    bottom->addSpacing(2);
    // A disabled button without a caption fills the middle. With widths of 46, 70 and 46 and two
    // gaps of 2, the bar needs at least 166 pixels, the same as the top one.
    auto *blank = new ButtonWidget(QString(), bottomBar, QImage(), QImage(), QImage());
    blank->setEnabled(false);
    blank->setMinimumSize(70, 46);
    bottom->addWidget(blank);
    bottom->addSpacing(2);
    bottom->addWidget(m_toggleTree);

    // The layout holds topBar, topBar2, the scroll area and the bottom bar at 0 to 3. Inserting at
    // 0 moves topBar to 1, so index 2 then puts the second label right below it. In the other
    // order that label would land below topBar2.
    m_layout->insertWidget(0, new kovra::HelpLabel(QStringLiteral("ADD"), this));
    m_layout->insertWidget(2, new kovra::HelpLabel(QStringLiteral("PROJECT"), this));

    rebuildTree();

    // Each projectChanged restarts the 200 ms wait, so a burst of them leads to one
    // buildOperatedItems() after the last. The rows do not wait for this timer; areasChanged() has
    // its own connection.
    m_rebuildTimer = new QTimer(this);
    m_rebuildTimer->setSingleShot(true);
    m_rebuildTimer->setInterval(200);
    connect(m_rebuildTimer, &QTimer::timeout, this, &ProjectExplorer::buildOperatedItems);
    // The empty qOverload picks start() without an argument, which keeps the interval set above.
    connect(p, &Project::projectChanged, m_rebuildTimer, qOverload<>(&QTimer::start));

    setStatusTip(tr("One click to select a slice. Click with ALT on the slice to find and zoom. Double-click to "
                    "collapse/expand a group."));
}

ProjectExplorer::~ProjectExplorer()
{
    // The items go before the widget, so no message reaches a half-gone explorer.
    removeAllOperatedItems();
}

Project *ProjectExplorer::project() const
{
    return m_context->project();
}

// A cast across to the interface, checked at run time. It gives null when there is no canvas or it
// does not implement ExplorerCanvas, so callers test the result.
ExplorerCanvas *ProjectExplorer::canvas() const
{
    return dynamic_cast<ExplorerCanvas *>(m_context->canvas());
}

// Reuses the rows whose element ids are still in the project, makes the new ones and drops the
// rest. Painting of the content is off meanwhile, so a half-placed column is not shown.
void ProjectExplorer::rebuildTree()
{
    m_content->blockSignals(true);
    m_content->setUpdatesEnabled(false);
    m_content->setEnabled(false);
    // Starts as a copy of the whole map. layoutItems() strikes out each id it meets, so what is
    // left at the end belongs to elements no longer listed.
    QMap<int, ProjectExplorerItem *> stale = m_items;
    QPoint position(0, 0);
    layoutItems(project()->orderedElements(true), stale, position);
    // The content is at least as tall as the scroll area. With a height of 379 and rows ending at
    // 100, the filler is 279 high and starts at 100; rows ending at 379 or beyond need no filler.
    const int areaHeight = m_scrollArea->height();
    if (position.y() < areaHeight) {
        m_content->setFixedHeight(areaHeight);
        m_filler->setFixedSize(kWidth, areaHeight - position.y());
        m_filler->move(0, position.y());
        m_filler->show();
    } else {
        m_filler->hide();
        m_content->setFixedHeight(position.y());
    }
    m_content->setEnabled(true);
    m_content->blockSignals(false);
    // A rebuild can start from a row's own toggleCollapse signal, so rows are deleted later, not
    // while one may still be running its code. Hiding them and taking them out of the map takes
    // effect at once.
    for (auto it = stale.begin(); it != stale.end(); ++it) {
        it.value()->hide();
        m_items.remove(it.key());
        it.value()->deleteLater();
    }
    m_content->setUpdatesEnabled(true);
    update();
}

// Walks the list from its end, so the last element gets the top row. Each row is followed by its
// children before the next sibling, and `position` is shared through the recursion, so it ends at
// the total height. An element that is not a MapPrimitive is skipped along with its children.
void ProjectExplorer::layoutItems(const QList<Element *> &elements, QMap<int, ProjectExplorerItem *> &stale,
                                  QPoint &position)
{
    for (int i = elements.size() - 1; i >= 0; --i) {
        auto *element = qobject_cast<MapPrimitive *>(elements.at(i));
        if (!element)
            continue;
        // Rows are found by id alone. A row left over from a replaced element with the same id
        // would be reused with its old pointer, which is why clearItems() has to run when the
        // project is cleared.
        ProjectExplorerItem *row = m_items.value(element->id());
        if (row) {
            row->refresh();
            stale.remove(element->id());
        } else {
            row = new ProjectExplorerItem(element, m_content);
            connect(row, &ProjectExplorerItem::click, this, &ProjectExplorer::itemCliked);
            connect(row, &ProjectExplorerItem::toggleCollapse, this, &ProjectExplorer::areasChanged);
            // The three drop signals are queued, so the row finishes its drop handling before the
            // project is changed and rows may be rebuilt.
            connect(row, &ProjectExplorerItem::dropingAfter, this, &ProjectExplorer::dropingAfter,
                    Qt::QueuedConnection);
            connect(row, &ProjectExplorerItem::dropingBefore, this, &ProjectExplorer::dropingBefore,
                    Qt::QueuedConnection);
            connect(row, &ProjectExplorerItem::dropingInside, this, &ProjectExplorer::dropingInside,
                    Qt::QueuedConnection);
            m_items.insert(element->id(), row);
            row->show();
        }
        row->move(position);
        position.ry() += row->height();
        if (!element->children().isEmpty())
            layoutItems(element->sortedChildren(), stale, position);
    }
}

// Updates existing rows in place; it does not add, remove or move them, which takes rebuildTree().
void ProjectExplorer::refreshRows()
{
    for (ProjectExplorerItem *row : qAsConst(m_items))
        row->refresh();
}

// The map is emptied at once while the widgets die later, so no lookup by id can return a row that
// is on its way out. A second call finds an empty map and does nothing.
void ProjectExplorer::clearItems()
{
    for (ProjectExplorerItem *row : qAsConst(m_items)) {
        row->hide();
        row->deleteLater();
    }
    m_items.clear();
}

// An id without a row is ignored. The row is kept 50 pixels clear of the edges where there is
// room.
void ProjectExplorer::scrollToRow(int elementId)
{
    if (ProjectExplorerItem *row = m_items.value(elementId))
        m_scrollArea->ensureWidgetVisible(row, 50, 50);
}

// Emits the row's own click signal, so a selection made from code takes the same path as a plain
// mouse click and ends in selectOnly().
void ProjectExplorer::selectElement(int id)
{
    ProjectExplorerItem *row = m_items.value(id);
    if (!row)
        return;
    scrollToRow(id);
    emit row->click(Qt::NoModifier);
}

// Without a current element the remove button keeps the state it had. Unlocking alone does not
// enable it: the current element must be removable too.
void ProjectExplorer::setLockMode(bool locked)
{
    Element *current = project()->currentElement();
    if (!current)
        return;
    m_remove->setEnabled(!locked && current->isRemovable());
}

void ProjectExplorer::setControlsDisabled(bool disabled)
{
    // The casts give the braced list a single element type; without them the loop would not
    // compile, as two of the buttons are PopupButtonWidget.
    for (ButtonWidget *b : {m_addSlice, static_cast<ButtonWidget *>(m_custom), m_addTriangle,
                            static_cast<ButtonWidget *>(m_remove), m_addGroup, m_toggleTree})
        b->setDisabled(disabled);
    setDisabled(disabled);
}

// Scrolls to the current element if there is one. The rows are refreshed even without one, so that
// a mark on the previous row can go.
void ProjectExplorer::currentChangedOutside()
{
    if (Element *current = project()->currentElement())
        scrollToRow(current->id());
    refreshRows();
}

void ProjectExplorer::elementsChanged(QVector<Element *> elements)
{
    // The notice is queued: a project replaced meanwhile freed its elements,
    // so they are only compared, never read.
    const QSet<Element *> changed(elements.begin(), elements.end());
    for (ProjectExplorerItem *row : qAsConst(m_items))
        if (row && row->element() && changed.contains(row->element()))
            row->refresh();
}

// The buttons are set again after the rows, because a project change may also come with another
// show mode.
void ProjectExplorer::areasChanged()
{
    rebuildTree();
    projectShowModeChanged();
}

void ProjectExplorer::startLoading()
{
    clearItems();
}

void ProjectExplorer::doReinit()
{
    refreshRows();
}

// Repaints the rows without refreshing them from their elements.
void ProjectExplorer::updateIcons()
{
    for (ProjectExplorerItem *row : qAsConst(m_items))
        row->update();
}

// Starting a running timer begins its 200 ms again. Requests at 0, 100 and 150 ms therefore give a
// single repaint, at about 350 ms.
void ProjectExplorer::updateIconsSlot()
{
    m_iconTimer->start();
}

// In show mode slices can be neither added nor removed from here; the tree toggle is left alone.
void ProjectExplorer::projectShowModeChanged()
{
    const bool show = project()->showMode();
    for (ButtonWidget *b : {m_addSlice, m_addTriangle, static_cast<ButtonWidget *>(m_custom),
                            static_cast<ButtonWidget *>(m_remove)})
        b->setEnabled(!show);
}

// sender() is valid only while a signal is being delivered, so this slot must not be called
// directly. Code that already has a row can use clickWith().
void ProjectExplorer::itemCliked(Qt::KeyboardModifiers modifiers)
{
    clickWith(qobject_cast<ProjectExplorerItem *>(sender()), modifiers);
}

// Modifiers are compared as a whole, so a combination such as Ctrl+Shift matches none of the
// special cases and acts as a plain click.
void ProjectExplorer::clickWith(ProjectExplorerItem *row, Qt::KeyboardModifiers modifiers)
{
    if (!row || !row->element())
        return;
    Element *element = row->element();
    Project *p = project();
    ExplorerCanvas *c = canvas();
    if (modifiers == Qt::ShiftModifier) {
        // Read before updateSelectionFlags(), so that it holds the selection as it stood at the
        // click, whatever that call changes. It is added to the range for the canvas further down.
        const QList<Element *> before = p->selectedElements();
        p->updateSelectionFlags();
        QList<Element *> range = p->elementsBetween(element);
        for (Element *e : qAsConst(range)) {
            // Elements already flagged are passed over, so selectedChanged() is emitted only where
            // the flag really changes.
            if (!e->isSelected()) {
                e->setSelected(true);
                emit e->selectedChanged();
            }
        }
        range.append(before);
        if (c)
            c->selectPointsOfElements(range);
        refreshRows();
    } else if (modifiers == Qt::ControlModifier) {
        element->setSelected(!element->isSelected());
        emit element->selectedChanged();
        if (c)
            c->selectPointsOfElements({element});
    } else if (modifiers == Qt::AltModifier) {
        auto *primitive = qobject_cast<MapPrimitive *>(element);
        // Groups and sensors are not found and zoomed.
        if (!c || !primitive || !element->isKind(KindPrimitive) || element->isKind(KindGroup))
            return;
        const QRectF box = c->primitiveBoundingRect(primitive);
        // Flips the box vertically within 0 to 1. A box from y 0.2 to 0.5 has its bottom at 0.5,
        // so the new one starts at 1.0 - 0.5 = 0.5 and, with the height of 0.3 kept, ends at 0.8.
        const QRectF mirrored(box.left(), 1.0 - box.bottom(), box.width(), box.height());
        c->zoomToRect(mirrored, 25);
    } else {
        selectOnly(element);
    }
}

void ProjectExplorer::selectOnly(Element *element)
{
    Project *p = project();
    QList<Element *> list = p->selectedElements();
    // Compared by id, so clicking the row of the current element does not set it again.
    if (!p->currentElement() || p->currentElement()->id() != element->id())
        p->setCurrentElementById(element->id());
    list.append(element);
    if (ExplorerCanvas *c = canvas()) {
        c->clearPointSelection();
        c->selectPointsOfElements(list);
    }
}

// Handles a release that no child widget took, such as one below the last row. The canvas points
// are reduced to those of the current element, or to none if there is no current element.
void ProjectExplorer::mouseReleaseEvent(QMouseEvent *event)
{
    Project *p = project();
    p->updateSelectionFlags();
    if (ExplorerCanvas *c = canvas()) {
        c->clearPointSelection();
        QList<Element *> current;
        if (p->currentElement())
            current << p->currentElement();
        c->selectPointsOfElements(current);
        c->updateSelection();
    }
    rebuildTree();
    QWidget::mouseReleaseEvent(event);
}

// The heights of the content and the filler come from that of the scroll area, so they have to be
// worked out again.
void ProjectExplorer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    rebuildTree();
}

void ProjectExplorer::addArea()
{
    Project *p = project();
    // The limit is tested before anything is created, so at the limit the click does nothing and
    // leaves no slice to delete.
    if (p->elements().size() < kMaxSlices)
        p->addPrimitive(p->createArea());
}

void ProjectExplorer::addTriArea()
{
    Project *p = project();
    if (p->elements().size() < kMaxSlices)
        p->addPrimitive(p->createTriArea());
}

// Adds a slice shown as a centred square and masked by the given outline, whose points lie in 0 to
// 1 on both axes. The slice is set up fully before addPrimitive() hands it to the project.
void ProjectExplorer::addMaskShapedSlice(const QVector<QPointF> &points)
{
    Project *p = project();
    MapPrimitive *made = p->createArea();
    auto *slice = qobject_cast<Area *>(made);
    // If the project made something other than an Area, it is deleted here, since nothing else has
    // taken it yet.
    if (!slice) {
        delete made;
        return;
    }
    // The half height `a` makes the shape square in pixels. For 1920 x 1080 it is 0.125 * 1920 /
    // 1080 = 0.222, so the height is 0.444 * 1080 = 480 pixels, equal to the width of 0.25 * 1920.
    // Starting with 0.125 keeps the division in floating point.
    const QSize target = p->targetSize();
    // A zero-height output keeps the square's height at zero instead of dividing by it.
    const double a = target.height() > 0 ? 0.125 * target.width() / target.height() : 0.0;
    slice->setOutputCorners(QPointF(0.375, 0.5 + a), QPointF(0.625, 0.5 + a), QPointF(0.625, 0.5 - a),
                            QPointF(0.375, 0.5 - a));
    slice->setPerspectiveEnabled(true);
    if (Parameter *rect = slice->sliceParameter(QStringLiteral("Rectangle input")))
        rect->setValue(true);
    VectorMask mask(slice, VectorMask::OutputMap);
    // Each point goes in twice, through append() and as a linear figure point in `points`, so both
    // lists keep the same order and length.
    for (const QPointF &pt : points) {
        mask.append(pt);
        FigurePoint fp(pt, FigurePoint::Linear);
        fp.segments = 1;
        mask.points.append(fp);
    }
    mask.invertParameter()->setValue(true);
    // The mask is a local that ends with this function, so the slice is given a clone.
    slice->outputVectorMasks().append(mask.cloneFor(slice));
    p->addPrimitive(slice);
}

namespace {

// Angles are in degrees, and y is the centre minus the sine, so 270 gives the point with the
// largest y. The first point is not repeated at the end.
QVector<QPointF> regularPolygon(QPointF centre, double radius, float start, float step, int count)
{
    QVector<QPointF> points;
    points.reserve(count);
    float angle = 0.0f;
    // Stops at `count` or at a full turn, whichever comes first: with a step of 72, a count of 8
    // would still give 5 points.
    for (int k = 0; k < count && angle < 360.0f; ++k, angle += step) {
        const double theta = (start + angle) * M_PI / 180.0;
        points.append(QPointF(centre.x() + radius * std::cos(theta), centre.y() - radius * std::sin(theta)));
    }
    return points;
}

} // namespace

void ProjectExplorer::addTriMaskArea()
{
    addMaskShapedSlice({QPointF(0.5, 1.0), QPointF(1.0, 0.0), QPointF(0.0, 0.0)});
}

void ProjectExplorer::addPentagonMaskArea()
{
    // The first point lies at y = 0.475 + 0.525 = 1.0 and the two lowest at about 0.05. The width
    // is about 0.999, so the pentagon just fits between 0 and 1.
    addMaskShapedSlice(regularPolygon(QPointF(0.5, 0.475), 0.525, 270.0f, 72.0f, 5));
}

void ProjectExplorer::addHexagonMaskArea()
{
    // Starts at (0, 0.5) and spans the full width, but only about 0.067 to 0.933 in height.
    addMaskShapedSlice(regularPolygon(QPointF(0.5, 0.5), 0.5, 180.0f, 60.0f, 6));
}

void ProjectExplorer::addCircleMaskArea()
{
    // The ellipse is a polygon of 60 points, 6 degrees apart, which makes exactly one turn.
    addMaskShapedSlice(regularPolygon(QPointF(0.5, 0.5), 0.5, 180.0f, 6.0f, 60));
}

void ProjectExplorer::addKinectGroup() { addKinectGroupFor(0); }
void ProjectExplorer::addKinectGroup2() { addKinectGroupFor(1); }

void ProjectExplorer::addKinectGroupFor(int playerIndex)
{
    Project *p = project();
    // One history point for the group with all its slices.
    const bool wasSuspended = p->historySuspended();
    // The earlier state is put back afterwards instead of plain false, so a caller that had
    // already suspended the history keeps it suspended.
    p->setHistorySuspended(true);
    auto *group = new KinectGroupPrimitives(m_context, playerIndex);
    // The group joins the project before its slices are built, and the history point is added
    // last, so that it covers both.
    p->addPrimitive(group);
    group->rebuildSlices();
    p->setHistorySuspended(wasSuspended);
    p->addHistoryState();
}

void ProjectExplorer::addCustomSensor() { addNewOfKind(project(), ObjectTypeCustomVectorSensor, m_context); }

void ProjectExplorer::addSensorMatrix() { addNewOfKind(project(), ObjectTypeMatrixSensor, m_context); }

void ProjectExplorer::addSensorAuto() { addNewOfKind(project(), ObjectTypeAutoMappingSensor, m_context); }

void ProjectExplorer::addGroup()
{
    project()->addPrimitive(new GroupPrimitives(m_context));
}

void ProjectExplorer::delArea()
{
    Project *p = project();
    // Removal is refused only when input mode and read-only hold together; either one alone lets
    // it through.
    if (p->inputMode() && p->readOnly())
        return;
    p->removeElements(p->selectedIds());
}

// Simply alternates between collapsing and expanding without looking at the rows, so groups folded
// by hand do not affect which comes next. The flag is global to the file, so explorers would share
// it.
void ProjectExplorer::toggleCollapsed()
{
    project()->setAllCollapsed(g_collapseAll);
    g_collapseAll = !g_collapseAll;
}

// Only a repaint is asked for here; rows change places in rebuildTree(), which projectChanged
// leads to.
void ProjectExplorer::dropingAfter(int targetId, int elementId, const QList<int> &selectedIdList)
{
    project()->dropAfter(targetId, elementId, selectedIdList);
    update();
}

void ProjectExplorer::dropingBefore(int targetId, int elementId, const QList<int> &selectedIdList)
{
    project()->dropBefore(targetId, elementId, selectedIdList);
    update();
}

void ProjectExplorer::dropingInside(int targetId, int elementId, const QList<int> &selectedIdList)
{
    project()->dropInside(targetId, elementId, selectedIdList);
    update();
    // Moving elements into another one can change its picture, so the rows are repainted once more
    // after the icon delay.
    m_iconTimer->start();
}
