/*
 * Shows the control addresses as a tree and edits the key and MIDI assignments of the selected
 * one. Each AddressTreeNode ties a tree row to an operated item and its module, while the two row
 * structs gather the widgets that edit one assignment. Key presses and releases go through
 * separate capture handlers, and the capture state sits in the form, outside the rows, so that a
 * panel rebuild can hand it on. MIDI learning keeps its own, separate state.
 */
#pragma once
#include <QHash>
#include <QKeySequence>
#include <QModelIndex>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <functional>

#include "control/keyscontrolmanager.h"

class ButtonWidget;
class OperateModule;
class OperatedItem;
struct MidiMapItem;
class QAction;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTextEdit;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;
class WorkContext;

// One address segment of the control tree.
class AddressTreeNode
{
public:
    AddressTreeNode(QTreeWidget *tree, AddressTreeNode *parent, const QString &name);
    ~AddressTreeNode();
    AddressTreeNode *child(const QString &segment);

    QTreeWidgetItem *item = nullptr;
    QString name;
    QString id;
    // Guarded: a module may drop its items before the next rebuild.
    QPointer<OperatedItem> operatedItem;
    // Unlike operatedItem, this plain pointer does not turn null when its module is deleted, so it
    // must not be used after that.
    OperateModule *module = nullptr;
    QHash<QString, AddressTreeNode *> children;

private:
    QTreeWidget *m_tree;
    AddressTreeNode *m_parent;
};
// Lets a node pointer travel in a QVariant; the variant holds the address only and does not keep
// the node alive.
Q_DECLARE_METATYPE(AddressTreeNode *)

struct KeyAssignmentRow
{
    int kind = -1; // the item's first argument kind
    KeyMapRecord record;
    QLabel *header = nullptr;
    ButtonWidget *keyButton = nullptr;
    ButtonWidget *removeButton = nullptr;
    QComboBox *scope = nullptr;
    QLabel *valueLabel = nullptr;
    // The value editors start out null, so code that reads a row has to find out which of them
    // exists before using one.
    QSpinBox *intBox = nullptr;
    QDoubleSpinBox *realBox = nullptr;
    QComboBox *choice = nullptr;
    QLineEdit *text = nullptr;
    QHBoxLayout *firstRow = nullptr;
    QHBoxLayout *secondRow = nullptr;
};

struct MidiAssignmentRow
{
    // m_midiLearnKey is 64 bits wide, which keeps its -1 apart from every key: 4294967295 fits
    // here and stays positive there, while a signed 32-bit field would turn it into -1.
    quint32 key = 0;
    bool addNew = false;
    QLabel *header = nullptr;
    ButtonWidget *learnButton = nullptr;
    ButtonWidget *removeButton = nullptr;
    QCheckBox *invert = nullptr;
    QCheckBox *toggle = nullptr;
    QCheckBox *normalize = nullptr;
    QDoubleSpinBox *minimum = nullptr;
    QDoubleSpinBox *maximum = nullptr;
    QLineEdit *text = nullptr;
    QList<QLayout *> layouts;
};

// The operator's view of the whole control address space, with the key
// assignment editor of the selected address.
class OperateSystemForm : public QWidget
{
    Q_OBJECT
public:
    explicit OperateSystemForm(WorkContext *context, QWidget *parent = nullptr);
    ~OperateSystemForm() override;

    OperatedItem *currentOperatedItem() const;
    QTreeWidget *tree() const { return m_tree; }
    QTreeWidgetItem *rowForAddress(const QString &address) const;

    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void hideEvent(QHideEvent *event) override;

public slots:
    void generateTree();
    void currentChanged(QTreeWidgetItem *current, QTreeWidgetItem *old);
    void startKeyCapture();
    void unsetKey();
    void paramValueChanged();
    void startMidiCapture();
    void stopMidiCapture(const QString &addr, quint32 hashItem);
    void deleteMidiMap();
    // The on_ names follow the object-and-signal pattern that QMetaObject::connectSlotsByName
    // matches, so renaming one drops any connection made that way.
    void on_pushButtonSaveApp_clicked();
    void on_pushButtonLoadApp_clicked();
    void on_pushButtonLoadDef_clicked();
    void midiInputActiveChanged(QListWidgetItem *item);
    void on_pushButtonMidiRefresh_clicked();
    void on_actionCollapse_all_triggered();
    void on_actionExpand_all_triggered();
    void on_actionClear_assignments_triggered();
    void on_actionUse_assignments_only_here_triggered();
    void on_actionClear_assignments_Midi_triggered();
    void on_actionUse_assignments_only_here_2_triggered();
    void on_treeWidget_expanded(const QModelIndex &index);
    void on_treeWidget_collapsed(const QModelIndex &index);

private:
    void buildWidgets();
    void fillMidiInputs();
    void restoreExpanded(const QModelIndex &start);
    void showAssignments(OperatedItem *item);
    void buildKeyPanel(OperatedItem *item);
    void buildMidiPanel(OperatedItem *item);
    // The change receives the item by reference, so a caller names the item by its key and need
    // not hold a pointer to it.
    void editMidiItem(quint32 key, const std::function<void(MidiMapItem &)> &change, bool rebuild);
    void clearAssignmentPanels();
    void rebuildPanels();
    QVariant rowValue(const KeyAssignmentRow &row) const;
    void endCapture(bool store);
    void dropCapture();
    void settleCapture();
    void showCaptureState(ButtonWidget *button) const;
    void capturePress(QKeyEvent *event);
    void captureRelease(QKeyEvent *event);
    bool askWarning(const QString &question);
    void clearKeys();

    WorkContext *m_context;
    QTabWidget *m_tabMain = nullptr;
    QTreeWidget *m_tree = nullptr;
    QTabWidget *m_mapItems = nullptr;
    QVBoxLayout *m_keysLayout = nullptr;
    QVBoxLayout *m_midiLayout = nullptr;
    QLineEdit *m_address = nullptr;
    QComboBox *m_aliases = nullptr;
    QTextEdit *m_description = nullptr;
    QListWidget *m_midiInputs = nullptr;
    QSpinBox *m_oscPort = nullptr;
    QAction *m_clearKeysAction = nullptr;

    AddressTreeNode *m_root = nullptr;
    // Rows are stored by value, so a reference or pointer to one may dangle once the list grows;
    // an index such as m_captureRow survives appending.
    QList<KeyAssignmentRow> m_keyRows;
    QList<MidiAssignmentRow> m_midiRows;
    // Key of the MIDI assignment being learned again, -1 for a new one, 0 idle.
    qint64 m_midiLearnKey = 0;
    QString m_midiLearnTarget;
    // A key capture belongs to one row of one address: while its panel is
    // rebuilt the row index is -1, and the rebuilt panel takes it over when
    // it shows the same row again.
    QString m_captureAddress; // empty: no capture
    // Test m_captureAddress, not this, to learn whether a capture runs, since -1 also occurs in
    // the middle of one.
    int m_captureRow = -1;
    int m_captureIndex = -1;
    QKeySequence m_captureSequence;
    QVariant m_captureValue;
    int m_captureScope = 0;
    bool m_rebuildingTree = false;
    int m_capturedKey = 0;
    int m_capturedModifiers = 0;
    // Strings outlast a rebuild of the tree; a plain QModelIndex must not be kept across one.
    QStringList m_expandedIds;
};
