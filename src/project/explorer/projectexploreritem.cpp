/*
 * Shows one project element as a row, edits its name and visibility, and moves it by drag and
 * drop. refresh() copies flags, depth and icon from the element into members, and paintEvent()
 * draws from those copies. User input changes the element first and is then announced through a
 * signal or the context. A drag leaves runDrag() as bytes holding the dragged id and the selected
 * ids; the target row checks them on entry, picks a zone on move and emits the matching signal on
 * drop. The element pointer can become null while the row lives, so the input handlers test it.
 */
#include "project/explorer/projectexploreritem.h"

#include "app/style/iconstylizer.h"
#include "app/style/theme.h"
#include "core/streamcount.h"
#include "geometry/groupprimitives.h"
#include "geometry/mapprimitive.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/editors.h"
#include "project/historystack.h"
#include "project/project.h"
#include "project/explorer/explorerviews.h"
#include "core/workcontext.h"

#include <QApplication>
#include <QDataStream>
#include <QDrag>
#include <QDragEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <cmath>

namespace kovra {

// Writes the dragged id, the number of ids and then the ids, four bytes apiece. Element 7 with the
// selection {7, 9} gives 4 + 4 + 8 = 16 bytes. The decoder reads the same order and widths, so
// change both together.
QByteArray encodeProjectItemPayload(int elementId, const QList<int> &ids)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << qint32(elementId) << quint32(ids.size());
    for (int id : ids)
        out << qint32(id);
    return bytes;
}

// Reads into locals and fills the two outputs only after the whole payload has passed, so on false
// the caller's values are untouched.
bool decodeProjectItemPayload(const QByteArray &bytes, int *elementId, QList<int> *ids)
{
    QDataStream in(bytes);
    qint32 element = 0;
    quint32 count = 0;
    in >> element;
    // The count is checked before reserve(), so a huge number in a short payload does not lead to
    // a huge allocation. The 4 is the encoded size of one id.
    if (in.status() != QDataStream::Ok || !readCount(in, count, 4))
        return false;
    QList<int> list;
    list.reserve(int(count));
    for (quint32 i = 0; i < count; ++i) {
        qint32 id = 0;
        in >> id;
        list.append(id);
    }
    // Requiring the end of the stream turns down a payload with bytes left over after the last id.
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return false;
    *elementId = element;
    *ids = list;
    return true;
}

namespace {

// The holder is a function-local static, so it is built on first use and does not depend on the
// initialization order of other files.
ExplorerIconsView &iconsView()
{
    static ExplorerIconsView installed;
    return installed;
}

} // namespace

void setExplorerIconsView(ExplorerIconsView view) { iconsView() = std::move(view); }

// Gives null when there is no context, no icon engine or no installed view; refresh() then keeps
// the icon it already has.
ExplorerIcons *explorerIcons(WorkContext *context)
{
    AreaIconEngine *engine = context ? context->iconEngine() : nullptr;
    return engine && iconsView() ? iconsView()(engine) : nullptr;
}

} // namespace kovra

using namespace kovra;


namespace {

ButtonWidget *rowButton(QWidget *parent, const char *icon, const char *tip, bool toggle)
{
    auto *b = new ButtonWidget(QString(), parent, IconStylizer::icon(QString::fromLatin1(icon), 0));
    b->setFixedSize(21, 21);
    b->noBackground = true;
    b->checkable = toggle;
    b->ignoreKeys = true;
    b->setStatusTip(QString::fromLatin1(tip));
    return b;
}

// A toggle that is off is drawn dimmed. Hovering lifts the dimming for a while, and leaveEvent()
// brings it back for toggles that are not pushed.
void setToggleLook(ButtonWidget *b, bool flag)
{
    b->setPushed(flag);
    b->dimmed = !flag;
    b->update();
}

} // namespace

// The element must not be null: its id, parent and context are read straight away. The id is kept
// apart from the pointer so that refresh() can look the element up again in the project.
ProjectExplorerItem::ProjectExplorerItem(MapPrimitive *element, QWidget *parent) : QWidget(parent)
{
    QFont f = theme::NormalFont;
    f.setPixelSize(12);
    setFont(f);
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setContentsMargins(0, 0, 0, 0);
    setFixedHeight(kHeight);
    setFixedWidth(kWidth);
    setAcceptDrops(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    m_element = element;
    m_elementId = element->id();
    m_parentId = element->parentId();
    m_context = element->workContext();
    Project *p = project();
    m_current = p && p->currentElement() == element;
    m_selected = element->isSelected();
    // The direct connection clears the pointer inside the deleting signal itself; a queued call
    // would leave a stale pointer in the row until the event loop ran.
    connect(element, &Element::deleting, this, &ProjectExplorerItem::elementDeleting, Qt::DirectConnection);

    m_nameLabel = new QLabel(element->name(), this);
    m_nameLabel->setFixedHeight(21);
    m_nameLabel->setContentsMargins(8, 0, 0, 0);

    m_lockedLabel = new QLabel(QStringLiteral("locked"), this);
    m_lockedLabel->setFixedHeight(15);
    m_lockedLabel->setContentsMargins(8, 0, 0, 0);
    m_lockedLabel->setFont(kovra::theme::resizedFont(m_lockedLabel->font(), -2));
    m_lockedLabel->setForegroundRole(QPalette::Mid);

    m_nameEditor = new LineEditWidget(QString(), this);
    m_nameEditor->setFixedHeight(21);
    m_nameEditor->hide();
    m_nameEditor->setContentsMargins(6, 0, 0, 0);
    connect(m_nameEditor, &QLineEdit::editingFinished, this, &ProjectExplorerItem::editingNameFinished);
    connect(m_nameEditor, &LineEditWidget::cancelEdit, this, &ProjectExplorerItem::editingNameCanceled);

    m_editName = rowButton(this, ":/img/images/editName.png", "Edit the name of the element.", false);
    m_editName->hide();
    connect(m_editName, &ButtonWidget::clicked, this, &ProjectExplorerItem::startEdit);
    m_hideOutput = rowButton(this, ":/img/images/hideInRender.png", "Hide this element from the master output", true);
    connect(m_hideOutput, &ButtonWidget::toggled, this, &ProjectExplorerItem::hideOutputToggle);
    m_hideEdit = rowButton(this, ":/img/images/hideInEditor.png",
                           "Hide this element on the canvas. It will not be hidden from the master output.", true);
    connect(m_hideEdit, &ButtonWidget::toggled, this, &ProjectExplorerItem::hideEditToggle);
    m_collapse = new ButtonWidget(QString(), this, IconStylizer::icon(QStringLiteral(":/img/images/groupCollapse.png"), 0),
                                  IconStylizer::icon(QStringLiteral(":/img/images/groupExpand.png"), 0));
    // As wide as one indent step and not part of the layout; placeDepthWidgets() moves it by hand
    // to the row's depth.
    m_collapse->setFixedSize(16, 46);
    m_collapse->noBackground = true;
    m_collapse->checkable = true;
    m_collapse->ignoreKeys = true;
    m_collapse->setStatusTip(QStringLiteral("Collapse/expand the current group"));
    connect(m_collapse, &ButtonWidget::toggled, this, &ProjectExplorerItem::collapseToggle);

    const auto followOutput = [this] {
        if (m_element)
            setToggleLook(m_hideOutput, m_element->isHiddenInRender());
        update();
    };
    const auto followEditor = [this] {
        if (m_element)
            setToggleLook(m_hideEdit, m_element->isHiddenInEditor());
        update();
    };
    // Both toggles also follow changes made elsewhere than in this row. Passing this as the
    // context object ends the connections when the row is destroyed.
    connect(element, &Element::hideInRenderChange, this, followOutput);
    connect(element, &Element::hideInEditorChange, this, followEditor);

    m_layout = new QGridLayout(this);
    m_layout->setContentsMargins(2, 2, 2, 2);
    m_layout->setVerticalSpacing(0);
    m_layout->setHorizontalSpacing(2);
    // Column 0 is the indent and column 1 stays empty: paintEvent() draws the 42 pixel icon there.
    m_layout->setColumnMinimumWidth(1, 42);
    m_layout->setColumnStretch(1, 0);
    m_layout->setRowMinimumHeight(0, 21);
    m_layout->setRowMinimumHeight(1, 21);
    m_layout->addWidget(m_nameLabel, 0, 2);
    m_layout->addWidget(m_lockedLabel, 1, 2, Qt::AlignTop);
    auto *toggles = new QHBoxLayout;
    toggles->setContentsMargins(0, 0, 0, 0);
    toggles->setSpacing(2);
    toggles->setSizeConstraint(QLayout::SetFixedSize);
    toggles->addStretch();
    toggles->addWidget(m_hideOutput);
    toggles->addWidget(m_hideEdit);
    m_layout->addLayout(toggles, 1, 2, 1, 2);

    m_lockedLabel->hide();
    computeDepth();
    // Needed before refresh(), which places these widgets only when the depth changes. The depth
    // starts at 0, so a row at the top level would otherwise not be placed at all.
    placeDepthWidgets();
    refresh();
}

Project *ProjectExplorerItem::project() const
{
    return m_context ? m_context->project() : nullptr;
}

void ProjectExplorerItem::placeDepthWidgets()
{
    m_layout->setColumnMinimumWidth(0, m_depth * kIndent);
    m_collapse->move(m_depth * kIndent + 1, 0);
}

// Climbs from the element to the root, counting the steps. Entry 0 of m_lastChild belongs to the
// element and entry i to its ancestor i levels up; 1 means that node comes first in its parent's
// sortedChildren(), which paintEvent() draws as the end of a branch. One collapsed ancestor at any
// level is enough to hide the row. An element inside two nested groups gets depth 2 and two
// entries; a parent id that is not found ends the climb there.
int ProjectExplorerItem::computeDepth()
{
    m_lastChild.clear();
    m_hidden = false;
    Project *p = project();
    if (!p || !m_element)
        return m_depth = 0;
    int depth = 0;
    Element *e = m_element;
    // A looped tree from a broken file stops after as many steps as elements.
    while (e && e->parentId() != -1 && depth <= p->elements().size()) {
        Element *parent = p->element(e->parentId());
        if (!parent)
            break;
        const QList<Element *> children = parent->sortedChildren();
        m_lastChild.append(char(!children.isEmpty() && children.first() == e ? 1 : 0));
        if (parent->isCollapsed())
            m_hidden = true;
        e = parent;
        ++depth;
    }
    return m_depth = depth;
}

void ProjectExplorerItem::refresh()
{
    Project *p = project();
    // The lookup goes by id, so a pointer whose element has left the project is dropped without
    // being followed.
    if (!p || !p->element(m_elementId)) {
        m_element = nullptr;
        return;
    }
    bool changed = false;
    // Writes a field only when the value differs and remembers that something did, so an unchanged
    // row is not repainted.
    const auto store = [&changed](auto &field, auto value) {
        if (field != value) {
            field = value;
            changed = true;
        }
    };
    const int oldDepth = m_depth;
    computeDepth();
    // A row under a collapsed group stays alive but shrinks to nothing. The height serves as the
    // record of the present state, so the size is set only on a change.
    if (m_hidden && height() != 0) {
        setFixedHeight(0);
        setFixedSize(0, 0);
    } else if (!m_hidden && height() != kHeight) {
        setFixedHeight(kHeight);
        setFixedWidth(kWidth);
    }
    store(m_parentId, m_element->parentId());
    store(m_current, p->currentElement() == m_element);
    store(m_selected, m_element->isSelected());
    if (oldDepth != m_depth) {
        changed = true;
        placeDepthWidgets();
    }
    if (m_nameLabel->text() != m_element->name())
        m_nameLabel->setText(m_element->name());
    m_lockedLabel->setVisible(m_element->isLocked());
    setToggleLook(m_hideOutput, m_element->isHiddenInRender());
    setToggleLook(m_hideEdit, m_element->isHiddenInEditor());
    if (m_element->isKind(KindGroup)) {
        m_collapse->setPushed(m_element->isCollapsed());
        m_collapse->show();
    } else {
        m_collapse->hide();
    }
    // A row can slide under a resting cursor when the tree moves, so the hover state is taken from
    // the cursor position as well as from enter and leave events. This must follow
    // setToggleLook(), which would dim the buttons again.
    if (rect().contains(mapFromGlobal(QCursor::pos()))) {
        store(m_hovered, isEnabled());
        showEditButton();
        m_hideOutput->dimmed = false;
        m_hideEdit->dimmed = false;
    } else if (m_hovered) {
        m_hovered = false;
        changed = true;
    }
    if (ExplorerIcons *icons = kovra::explorerIcons(m_context))
        m_icon = icons->icon(m_element);
    m_expandedWithChildren = !m_element->children().isEmpty() && !m_element->isCollapsed();
    m_dropBefore = m_dropAfter = m_dropInside = false;
    m_pressed = false;
    if (changed)
        update();
}

// Sits over the right end of the name, at x = 170 - 21 - 2 = 147 in a row of full width. It stays
// away while the name is being edited.
void ProjectExplorerItem::showEditButton()
{
    if (m_nameEditor->isVisible())
        return;
    m_editName->move(width() - m_editName->width() - 2, m_nameLabel->y());
    m_editName->show();
}

void ProjectExplorerItem::paintEvent(QPaintEvent *)
{
    Project *p = project();
    if (!m_element || !p || p->isLoading() || m_context->isGUISuspended())
        return;
    QPainter painter(this);
    const int w = width();
    const int h = height();
    const int d = m_depth;
    const QColor dark = theme::Control.darker(200);
    const QRect all(0, 0, w, h);
    // The current row wins over the hovered one. The bottom two pixels are the divider and turn
    // red when a drop would land after this row.
    painter.fillRect(all, m_current ? theme::Selected : m_hovered ? theme::Hovered : theme::Control);
    painter.fillRect(all.adjusted(0, h - 2, 0, 0), m_dropAfter ? QColor(Qt::red) : dark);
    if (m_dropBefore)
        painter.fillRect(QRect(0, 0, w, 2), Qt::red);
    if (m_dropInside) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::red, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        QRect r = all.adjusted(1, 1, -1, -1);
        r.setLeft(r.left() + d * kIndent);
        painter.drawRect(r);
    }
    if (m_selected) {
        painter.setBrush(Qt::NoBrush);
        const QColor c = m_current ? theme::Selected.lighter(115) : theme::Selected;
        painter.setPen(QPen(c, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        // The frame ends two pixels higher than the drop frame, which keeps it clear of the
        // divider.
        QRect r = all.adjusted(1, 1, -1, -3);
        r.setLeft(r.left() + d * kIndent);
        painter.drawRect(r);
    }
    const QRect iconCell(d * kIndent + 2, 2, 42, 42);
    painter.fillRect(iconCell, dark);
    m_icon.paint(&painter, iconCell, Qt::AlignCenter, QIcon::Normal, QIcon::Off);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(theme::UIText, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    if (d > 0) {
        painter.fillRect(QRect(0, 0, d * kIndent, 48), dark);
        // The branch line runs in the middle of the last indent step: at depth 2, x = 2 * 16 - 8 =
        // 24. It stops at half height for the end of a branch and goes on to the next row
        // otherwise.
        const int x = d * kIndent - 8;
        const bool last = !m_lastChild.isEmpty() && m_lastChild.at(0);
        painter.drawLine(x, 0, x, last ? 23 : 47);
        painter.drawLine(x, 23, d * kIndent, 23);
        // Draws the lines of outer levels that pass through this row. At depth 2, i = 1 stands for
        // the parent and gives x = 8; the line is left out when the parent ends its own branch.
        for (int i = 1; i < d; ++i)
            if (i < m_lastChild.size() && !m_lastChild.at(i))
                painter.drawLine((d - i) * kIndent - 8, 0, (d - i) * kIndent - 8, 47);
    }
    // Starts the line to the children. Its x, d * 16 + 8, equals the branch line of a row one
    // level deeper, so the two meet.
    if (m_expandedWithChildren)
        painter.drawLine(d * kIndent + 8, 23, d * kIndent + 8, 47);
}

// A press only records where it happened. Whether it becomes a click or a drag is settled by the
// release or by the distance moved.
void ProjectExplorerItem::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressPosition = event->pos();
    m_pressed = true;
    grabMouse();
}

void ProjectExplorerItem::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressed || !m_element)
        return;
    m_pressed = false;
    // The grab ends before click is emitted, so receivers do not run with the mouse still captured
    // by this row.
    releaseMouse();
    emit click(event->modifiers());
    update();
}

// A group folds or unfolds; another element refreshes the project's selection flags instead. The
// press flag stays false here, so the release that follows a double click does not emit a further
// click.
void ProjectExplorerItem::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_element)
        return;
    if (m_element->isKind(KindGroup)) {
        m_element->setCollapsed(!m_element->isCollapsed());
        emit toggleCollapse();
        update();
        return;
    }
    if (Project *p = project()) {
        p->updateSelectionFlags();
        emit p->projectChanged();
    }
}

void ProjectExplorerItem::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed || !(event->buttons() & Qt::LeftButton) || !m_element)
        return;
    const QPoint delta = event->pos() - m_pressPosition;
    // Movement up to 20 pixels in a straight line still counts as a click: an offset of (12, 16)
    // is exactly 20 and does nothing, while (15, 15) is about 21.2 and starts the drag.
    if (std::hypot(double(delta.x()), double(delta.y())) <= 20.0)
        return;
    runDrag();
}

void ProjectExplorerItem::runDrag()
{
    Project *p = project();
    if (!p)
        return;
    // A row outside the selection becomes current first, so the ids read below reflect that change
    // and not the earlier selection.
    if (!m_element->isSelected() && p->currentElement() != m_element) {
        p->setCurrentElementById(m_elementId);
    }
    QList<int> ids = p->selectedIds();
    auto *mime = new QMimeData;
    mime->setData(QString::fromLatin1(kProjectItemMime), encodeProjectItemPayload(m_elementId, ids));

    const QPixmap row = grab();
    QPixmap picture = row;
    // With two or more ids the picture grows by a 22 pixel strip; three ids read "And 2 more...".
    // The text is drawn four times in a dark colour, shifted by one pixel, to outline the light
    // copy on top.
    if (ids.size() >= 2) {
        picture = QPixmap(row.width(), row.height() + 22);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.drawPixmap(0, 0, row);
        const QRect strip(0, row.height(), row.width(), 22);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(strip, QColor(0, 0, 0, 80));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        const QString text = QStringLiteral("And %1 more...").arg(ids.size() - 1);
        painter.setPen(theme::Control.darker(200));
        for (const QPoint shift : {QPoint(1, 0), QPoint(0, 1), QPoint(-1, 0), QPoint(0, -1)})
            painter.drawText(strip.translated(shift), Qt::AlignCenter, text);
        painter.setPen(theme::UIText);
        painter.drawText(strip, Qt::AlignCenter, text);
    }
    // exec() runs its own event loop, and the row may be deleted in it, for instance when a drop
    // leads to a rebuild of the tree. The guarded pointer tells whether the members can still be
    // touched.
    QPointer<ProjectExplorerItem> self(this);
    auto *drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(picture);
    drag->exec(Qt::MoveAction);
    if (!self)
        return;
    m_pressed = false;
    releaseMouse();
    update();
}

void ProjectExplorerItem::enterEvent(QEvent *)
{
    m_hovered = isEnabled();
    showEditButton();
    m_hideOutput->dimmed = false;
    m_hideEdit->dimmed = false;
    update();
}

void ProjectExplorerItem::leaveEvent(QEvent *)
{
    m_hovered = false;
    m_editName->hide();
    for (ButtonWidget *b : {m_hideOutput, m_hideEdit})
        if (!b->isPushed())
            b->dimmed = true;
    update();
}

void ProjectExplorerItem::resizeEvent(QResizeEvent *event)
{
    // Leaves 48 pixels beside the indent: at depth 2 the name gets 170 - 32 - 48 = 90. The lower
    // bound of 0 covers deep rows and hidden ones, whose width is 0.
    m_nameLabel->setMaximumWidth(std::max(0, width() - m_depth * kIndent - 48));
    QWidget::resizeEvent(event);
}

// An id that is not found or is not a group counts as not closed.
bool ProjectExplorerItem::isClosedGroup(int id) const
{
    Project *p = project();
    auto *group = p ? qobject_cast<GroupPrimitives *>(p->element(id)) : nullptr;
    return group && group->isClosed();
}

void ProjectExplorerItem::dragEnterEvent(QDragEnterEvent *event)
{
    // Returning without accepting refuses the drag, so no move or drop events follow for this row.
    if (event->source() == this || !(event->possibleActions() & Qt::MoveAction)) {
        update();
        return;
    }
    const QString format = QString::fromLatin1(kProjectItemMime);
    Project *p = project();
    if (event->mimeData()->hasFormat(format) && m_element && p) {
        int dragged = -1;
        QList<int> ids;
        Element *draggedElement = nullptr;
        if (decodeProjectItemPayload(event->mimeData()->data(format), &dragged, &ids))
            draggedElement = p->element(dragged);
        if (!draggedElement) {
            event->ignore();
        } else if (isClosedGroup(m_parentId) && draggedElement->parentId() != m_parentId) {
            event->ignore();
        } else if (isClosedGroup(draggedElement->parentId()) && draggedElement->parentId() != m_parentId) {
            event->ignore();
        } else {
            event->setDropAction(Qt::MoveAction);
            event->acceptProposedAction();
        }
    }
    update();
}

// A plain row splits at 23, and the upper test comes first: y = 23 is before and 24 is after. A
// group row keeps the band from 12 to 34 for dropping inside, or for no drop when it is closed.
int ProjectExplorerItem::dropZoneAt(int y) const
{
    const bool group = m_element && m_element->isKind(KindGroup);
    const int upper = group ? 11 : 23;
    const int lower = group ? 35 : 23;
    if (y <= upper)
        return -1;
    if (y >= lower)
        return 1;
    if (group && !isClosedGroup(m_elementId))
        return 2;
    return 0;
}

void ProjectExplorerItem::dragMoveEvent(QDragMoveEvent *event)
{
    if (!m_element)
        return;
    event->setDropAction(Qt::MoveAction);
    event->accept();
    const int zone = dropZoneAt(event->pos().y());
    m_dropBefore = zone == -1;
    m_dropAfter = zone == 1;
    m_dropInside = zone == 2;
    // Has to come after accept() to take effect: over the middle of a closed group the drop is
    // refused, although the rest of the row takes it.
    if (zone == 0)
        event->ignore();
    update();
}

void ProjectExplorerItem::dragLeaveEvent(QDragLeaveEvent *)
{
    m_dropBefore = m_dropAfter = m_dropInside = false;
    update();
}

void ProjectExplorerItem::dropEvent(QDropEvent *event)
{
    const QString format = QString::fromLatin1(kProjectItemMime);
    if (!event->mimeData()->hasFormat(format) || !m_element || event->dropAction() != Qt::MoveAction)
        return;
    int dragged = -1;
    QList<int> ids;
    if (!decodeProjectItemPayload(event->mimeData()->data(format), &dragged, &ids)) {
        m_dropBefore = m_dropAfter = m_dropInside = false;
        update();
        return;
    }
    // The signal follows the mark set by the last move event, so the element lands where the user
    // saw the red line or frame.
    if (m_dropAfter)
        emit dropingAfter(m_elementId, dragged, ids);
    else if (m_dropInside)
        emit dropingInside(m_elementId, dragged, ids);
    else if (m_dropBefore)
        emit dropingBefore(m_elementId, dragged, ids);
    event->acceptProposedAction();
    m_dropBefore = m_dropAfter = m_dropInside = false;
    update();
}

void ProjectExplorerItem::startEdit()
{
    if (!m_element)
        return;
    m_editName->hide();
    m_nameEditor->setText(m_element->name());
    m_nameEditor->move(m_nameLabel->pos());
    m_nameEditor->resize(width() - m_depth * kIndent - 46, 21);
    m_nameEditor->show();
    m_nameEditor->setFocus(Qt::OtherFocusReason);
    m_nameEditor->setFocusPolicy(Qt::StrongFocus);
    // The grab sends all keys to the editor, so both ways of ending the edit have to release it.
    m_nameEditor->grabKeyboard();
    m_nameEditor->selectAll();
}

void ProjectExplorerItem::editingNameFinished()
{
    // QLineEdit reports editingFinished on loss of focus too; a report that arrives once the
    // editor is hidden must not rename the element again.
    if (!m_element || !m_nameEditor->isVisible())
        return;
    m_element->setName(m_nameEditor->text());
    // Reads the name back from the element, so the label shows what was stored and not what was
    // typed.
    m_nameLabel->setText(m_element->name());
    m_nameEditor->releaseKeyboard();
    m_nameEditor->hide();
    if (m_hovered)
        showEditButton();
    HistoryStack::demandState();
    m_context->updateCanvas();
    update();
}

void ProjectExplorerItem::editingNameCanceled()
{
    if (!m_element)
        return;
    // The old name goes back into the field before hiding, so a finish signal raised by the hiding
    // could at worst write that same name.
    m_nameEditor->setText(m_element->name());
    m_nameEditor->hide();
    m_nameEditor->releaseKeyboard();
    if (m_hovered)
        showEditButton();
    update();
}

// The change signal goes out only when the value differs, and the button is then set from the
// element, which has the last word. The context is told in either case.
void ProjectExplorerItem::hideOutputToggle(bool on)
{
    if (!m_element || m_element->isLocked())
        return;
    if (on != m_element->isHiddenInRender()) {
        m_element->setHiddenInRender(on);
        emit m_element->hideInRenderChange();
    }
    m_hideOutput->setPushed(m_element->isHiddenInRender());
    m_context->doElementChanged(m_element);
    m_context->updateCanvas();
    update();
}

// Works like hideOutputToggle(), but does not look at the lock and also emits
// currentPrimitiveChanged on the project.
void ProjectExplorerItem::hideEditToggle(bool on)
{
    if (!m_element)
        return;
    if (on != m_element->isHiddenInEditor()) {
        m_element->setHiddenInEditor(on);
        emit m_element->hideInEditorChange();
    }
    m_hideEdit->setPushed(m_element->isHiddenInEditor());
    if (Project *p = project())
        emit p->currentPrimitiveChanged();
    m_context->doElementChanged(m_element);
    m_context->updateCanvas();
    update();
}

void ProjectExplorerItem::collapseToggle(bool on)
{
    if (!m_element)
        return;
    // The element changes before the signal goes out, so a receiver that recomputes the tree sees
    // the new state.
    m_element->setCollapsed(on);
    emit toggleCollapse();
    update();
}

// Runs while the element is going away, so it only clears the pointer; m_elementId keeps its
// value.
void ProjectExplorerItem::elementDeleting()
{
    m_element = nullptr;
}
