/*
 * Declares the panel that shows a project's elements as a tree of rows, with the buttons and slots
 * that change that tree. Rows live in a map keyed by element id, and rebuilding, laying out and
 * refreshing them are separate private steps. The drop and click slots have the same parameters as
 * the signals of ProjectExplorerItem, so a gesture on a row can arrive here as plain ids. The
 * second role is remote control: an address is resolved within an element family, and the value it
 * carries is applied through the slice, primitive or element function.
 */
#pragma once
#include <QList>
#include <QMap>
#include <QVariant>
#include <QVector>
#include <QWidget>

#include "params/operatemodule.h"

class ButtonWidget;
class ExplorerCanvas;
class Element;
class MapPrimitive;
class PopupButtonWidget;
class Project;
class ProjectExplorerItem;
class QScrollArea;
class QTimer;
class QVBoxLayout;
class WorkContext;

namespace kovra {
// Where a message to an element address lands: the list it resolves
// against, its position and the rest of the address.
struct ElementAddress
{
    // Starts at -1, which matches no list index, so a default-constructed address points at no
    // element.
    int position = -1;
    QString suffix;
};
ElementAddress parseElementAddress(const QString &address, int baseLength);
} // namespace kovra

// The element tree of the project with its add, remove, collapse and
// selection commands; also the control module of the element addresses.
class ProjectExplorer : public QWidget, public OperateModule
{
    Q_OBJECT
public:
    // Element lists the addresses resolve against: their kind bit, 0 for all.
    enum Family { FamilyElement = 0, FamilySlice = 0x2, FamilySensor = 0x4, FamilyGroup = 0x10 };
    // Equals ProjectExplorerItem::kWidth, the 170 pixels at which a visible row fixes its own
    // width, so a change to one of the two calls for a look at the other.
    static constexpr int kWidth = 170;
    static constexpr int kMaxSlices = 1024;

    ProjectExplorer(WorkContext *context, QWidget *parent = nullptr);
    ~ProjectExplorer() override;

    void selectElement(int id);
    void setLockMode(bool locked);
    void setControlsDisabled(bool disabled);
    void selectOnly(Element *element);

    // Resolves the element of a family address and applies the message.
    void controlElementByAddress(const QString &address, const QString &base, const QVariant &value, int family);
    bool applySliceControl(const QString &suffix, const QVariant &value, Element *element);
    bool applyPrimitiveControl(const QString &suffix, const QVariant &value, Element *element);
    bool applyElementControl(const QString &suffix, const QVariant &value, Element *element);

    // Rows and controls, for the main window and its tests.
    ProjectExplorerItem *row(int elementId) const { return m_items.value(elementId); }
    // Gives a reference to the live map rather than a copy. Do not hold an iterator over it while
    // rows are being added or removed.
    const QMap<int, ProjectExplorerItem *> &rows() const { return m_items; }
    // The widget and timer accessors from here down return members that start out null in their
    // declarations.
    QWidget *filler() const { return m_filler; }
    QWidget *content() const { return m_content; }
    QScrollArea *scrollArea() const { return m_scrollArea; }
    ButtonWidget *addSliceButton() const { return m_addSlice; }
    ButtonWidget *addTriangleButton() const { return m_addTriangle; }
    PopupButtonWidget *customSlicesButton() const { return m_custom; }
    PopupButtonWidget *removeButton() const { return m_remove; }
    ButtonWidget *confirmRemoveButton() const { return m_confirmRemove; }
    ButtonWidget *addGroupButton() const { return m_addGroup; }
    ButtonWidget *toggleTreeButton() const { return m_toggleTree; }
    QTimer *rebuildTimer() const { return m_rebuildTimer; }

public slots:
    void currentChangedOutside();
    void elementsChanged(QVector<Element *> elements);
    void areasChanged();
    void startLoading();
    // Takes the parameters of ProjectExplorerItem::click, which carries the modifiers but no
    // element id, so the clicked row can be told only from the sender of the signal.
    void itemCliked(Qt::KeyboardModifiers modifiers);
    void doReinit();
    void updateIcons();
    void updateIconsSlot();
    void buildOperatedItems();
    void projectShowModeChanged();
    void addArea();
    void addTriArea();
    void addTriMaskArea();
    void addPentagonMaskArea();
    void addHexagonMaskArea();
    void addCircleMaskArea();
    void addKinectGroup();
    void addKinectGroup2();
    void addSensorMatrix();
    void addSensorAuto();
    void addCustomSensor();
    void delArea();
    void addGroup();
    void toggleCollapsed();
    // In the three drop slots targetId is the row under the cursor, elementId the row that was
    // dragged, and selectedIdList the selection as it stood when the drag began. The ids come out
    // of a drag payload, so they may name elements that are not in this project.
    void dropingAfter(int targetId, int elementId, const QList<int> &selectedIdList);
    void dropingBefore(int targetId, int elementId, const QList<int> &selectedIdList);
    void dropingInside(int targetId, int elementId, const QList<int> &selectedIdList);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    Project *project() const;
    void addKinectGroupFor(int playerIndex);
    ExplorerCanvas *canvas() const;
    void rebuildTree();
    // Both stale and position are passed by reference, so what one call takes out of the map or
    // adds to the position carries over to the next call.
    void layoutItems(const QList<Element *> &elements, QMap<int, ProjectExplorerItem *> &stale, QPoint &position);
    void refreshRows();
    void clearItems();
    void scrollToRow(int elementId);
    void clickWith(ProjectExplorerItem *row, Qt::KeyboardModifiers modifiers);
    void addMaskShapedSlice(const QVector<QPointF> &points);
    void selectSnapshotNumber(const QVariantList &arguments);
    void addElementStateItems(Element *element, const QString &primary, const QString &base, const QString &alias,
                              int family);
    void addCornerItems(Element *element, const QString &primary, const QString &base, const QString &alias,
                        int family);
    void addSliceParameterItems(Element *element, const QString &primary, const QString &base,
                                const QString &alias);
    void addElementItem(const QString &primary, const QString &suffix, const QString &base, const QString &alias,
                        const QString &titlePrefix, const QList<int> &kinds, const QString &help, int family);

    // Has no initializer here, unlike the pointers further down, so the constructor must set it.
    WorkContext *m_context;
    // Keyed by element id, so an element has at most one row, and row() gives null for an unknown
    // id. The map holds plain pointers: taking an entry out does not delete the widget.
    QMap<int, ProjectExplorerItem *> m_items;
    QWidget *m_filler = nullptr;
    ButtonWidget *m_addSlice = nullptr;
    PopupButtonWidget *m_custom = nullptr;
    ButtonWidget *m_addTriangle = nullptr;
    PopupButtonWidget *m_remove = nullptr;
    ButtonWidget *m_confirmRemove = nullptr;
    ButtonWidget *m_addGroup = nullptr;
    ButtonWidget *m_toggleTree = nullptr;
    // Plain pointers again; clearing this list or the next one leaves the buttons themselves
    // alive.
    QList<ButtonWidget *> m_kinectEntries;
    QList<ButtonWidget *> m_sensorEntries;
    QTimer *m_iconTimer = nullptr;
    QTimer *m_rebuildTimer = nullptr;
    QVBoxLayout *m_layout = nullptr;
    QScrollArea *m_scrollArea = nullptr;
    QWidget *m_content = nullptr;
};
