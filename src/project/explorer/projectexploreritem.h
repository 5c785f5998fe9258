#pragma once
#include <QByteArray>
#include <QIcon>
#include <QList>
#include <QPoint>
#include <QWidget>

class ButtonWidget;
class LineEditWidget;
class MapPrimitive;
class Project;
class QGridLayout;
class QLabel;
class WorkContext;

namespace kovra {

// The drag format of explorer rows. Any program may offer it, so the reader
// trusts nothing in it.
constexpr const char *kProjectItemMime = "kovra/projectitem";

QByteArray encodeProjectItemPayload(int elementId, const QList<int> &ids);
// False for bytes that do not read whole: a short or long payload, or a
// count larger than what follows.
bool decodeProjectItemPayload(const QByteArray &bytes, int *elementId, QList<int> *ids);

} // namespace kovra

// One row of the project explorer: icon, name, lock mark, hide toggles and,
// for groups, the collapse button; the source and target of element drags.
class ProjectExplorerItem : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 170;
    static constexpr int kHeight = 48;
    static constexpr int kIndent = 16;

    ProjectExplorerItem(MapPrimitive *element, QWidget *parent);

    MapPrimitive *element() const { return m_element; }
    int elementId() const { return m_elementId; }
    int depth() const { return m_depth; }
    bool isTreeHidden() const { return m_hidden; }
    bool isCurrent() const { return m_current; }
    bool isSelected() const { return m_selected; }
    bool dropBefore() const { return m_dropBefore; }
    bool dropAfter() const { return m_dropAfter; }
    bool dropInside() const { return m_dropInside; }
    QByteArray lastChildFlags() const { return m_lastChild; }
    QLabel *nameLabel() const { return m_nameLabel; }
    QLabel *lockedLabel() const { return m_lockedLabel; }
    LineEditWidget *nameEditor() const { return m_nameEditor; }
    ButtonWidget *hideOutputButton() const { return m_hideOutput; }
    ButtonWidget *hideEditButton() const { return m_hideEdit; }
    ButtonWidget *collapseButton() const { return m_collapse; }

    void refresh();
    int computeDepth();
    // Where a drag at row height y lands: -1 before, 1 after, 2 inside, 0 nowhere.
    int dropZoneAt(int y) const;

signals:
    void click(Qt::KeyboardModifiers modifiers);
    void toggleCollapse();
    void dropingAfter(int targetId, int elementId, const QList<int> &selectedIdList);
    void dropingBefore(int targetId, int elementId, const QList<int> &selectedIdList);
    void dropingInside(int targetId, int elementId, const QList<int> &selectedIdList);

public slots:
    void startEdit();
    void hideOutputToggle(bool on);
    void hideEditToggle(bool on);
    void editingNameFinished();
    void editingNameCanceled();
    void collapseToggle(bool on);
    void elementDeleting();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    Project *project() const;
    bool isClosedGroup(int id) const;
    void placeDepthWidgets();
    void showEditButton();
    void runDrag();

    QGridLayout *m_layout = nullptr;
    WorkContext *m_context = nullptr;
    MapPrimitive *m_element = nullptr;
    int m_elementId = -1;
    int m_parentId = -1;
    LineEditWidget *m_nameEditor = nullptr;
    QLabel *m_nameLabel = nullptr;
    QLabel *m_lockedLabel = nullptr;
    ButtonWidget *m_editName = nullptr;
    ButtonWidget *m_hideOutput = nullptr;
    ButtonWidget *m_hideEdit = nullptr;
    ButtonWidget *m_collapse = nullptr;
    bool m_hidden = false;
    int m_depth = 0;
    bool m_current = false;
    bool m_selected = false;
    QIcon m_icon;
    bool m_expandedWithChildren = false;
    QByteArray m_lastChild;
    QPoint m_pressPosition;
    bool m_hovered = false;
    bool m_pressed = false;
    bool m_dropBefore = false;
    bool m_dropAfter = false;
    bool m_dropInside = false;
};
