/*
 * Shows the modules' operated addresses as a tree and ties keys and MIDI messages to them, with a
 * second page for MIDI inputs and the OSC port. generateTree builds nodes and rows, currentChanged
 * fills the panels for the current row, and edits go straight to the KeysControlManager and
 * MidiController singletons, after which panels or tree are built again. A key capture must
 * outlive such a rebuild: clearAssignmentPanels saves its values, buildKeyPanel hands it to the
 * matching new row, and settleCapture ends it when no row took it. A MIDI learn runs from
 * startMidiCapture to stopMidiCapture.
 */
#include "control/ui/operatesystemform.h"

#include <QAction>
#include <QCheckBox>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMutexLocker>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/style/iconstylizer.h"
#include "app/style/theme.h"
#include "control/midicontroller.h"
#include "params/operatemodule.h"
#include "control/operatesystemcontroller.h"
#include "control/osc/oscport.h"
#include "control/workcontextaccess.h"
#include "core/numbers.h"
#include "params/widgets/buttonwidget.h"

namespace {

// Limits the "Add new" row, not the stored assignments: with 99 stored, a panel shows 100 rows,
// the last one empty; with 100 stored, it shows those and no empty row.
constexpr int kMaxAssignments = 100;
const char kKeysIcon[] = ":/img/images/keys16x16.png";
const char kMidiIcon[] = ":/img/images/midi16x16.png";

QIcon icon(const char *file, int colorSet)
{
    return kovra::stylizedIcon(QString::fromLatin1(file), colorSet)->qicon;
}

QFont standardFont()
{
    QFont font(QStringLiteral("Segoe UI"), 12);
    return font;
}

QFont boldFont()
{
    QFont font(QStringLiteral("Segoe UI"), 14, QFont::Bold);
    return font;
}

// The first argument type alone decides which value widgets a panel gets. An item without
// arguments gives -1, which both panels test with kind >= 0 and which makes rowValue return an
// invalid QVariant.
int argumentKind(const OperatedItem *item)
{
    const QList<int> types = item->argumentTypes();
    return types.isEmpty() ? -1 : types.first();
}

// Fills a tab page with a scroll area and hands the content's layout out through the last
// parameter. The layout ends with an expanding spacer that pushes the rows to the top; it has to
// stay the last item, because insertBeforeSpacer counts on it.
QScrollArea *scrollPanel(QWidget *page, const QString &areaName, const QString &contentName,
                         const QString &layoutName, QVBoxLayout **layout)
{
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    auto *area = new QScrollArea(page);
    area->setObjectName(areaName);
    area->setWidgetResizable(true);
    auto *content = new QWidget;
    content->setObjectName(contentName);
    *layout = new QVBoxLayout(content);
    (*layout)->setObjectName(layoutName);
    (*layout)->setSpacing(2);
    (*layout)->setContentsMargins(4, 4, 0, 0);
    (*layout)->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    // Comes after the content has its layout: a scroll area given a widget whose layout is added
    // later does not show it.
    area->setWidget(content);
    pageLayout->addWidget(area);
    return area;
}

// Widgets of a panel group go just before the layout's trailing spacer.
void insertBeforeSpacer(QVBoxLayout *layout, QWidget *widget)
{
    // The spacer sits at count() - 1, so inserting there moves it down by one. With three items
    // the new one takes index 2 and the spacer goes to 3; in a cleared panel the index is 0.
    layout->insertWidget(layout->count() - 1, widget);
}

void insertBeforeSpacer(QVBoxLayout *layout, QLayout *row)
{
    layout->insertLayout(layout->count() - 1, row);
}

} // namespace

AddressTreeNode::AddressTreeNode(QTreeWidget *tree, AddressTreeNode *parent, const QString &nodeName)
    : name(nodeName), m_tree(tree), m_parent(parent)
{
}

// Deletes the nodes below, and through them the whole subtree, but no rows: the QTreeWidgetItems
// belong to the tree widget and go with its clear().
AddressTreeNode::~AddressTreeNode()
{
    qDeleteAll(children);
}

// Finds or makes the node for one path segment. Rows start below a node named "kovra": that node
// has none itself, its children become top-level rows, and deeper nodes nest under their parent's
// row. For the path kovra/a/b, "a" is a top-level row and "b" a row inside it. A path without such
// a node still gets nodes, but with a null item, so callers have to test it.
AddressTreeNode *AddressTreeNode::child(const QString &segment)
{
    if (AddressTreeNode *existing = children.value(segment))
        return existing;
    auto *node = new AddressTreeNode(m_tree, this, segment);
    if (name == QLatin1String("kovra"))
        node->item = new QTreeWidgetItem(m_tree);
    else if (item)
        node->item = new QTreeWidgetItem(item);
    if (node->item) {
        node->item->setText(0, segment);
        // The row finds its node through this raw pointer in column 1, which currentChanged,
        // rowForAddress and the expand slots read back. It is valid as long as m_root lives, so
        // nodes and rows have to be replaced together.
        node->item->setData(1, Qt::DisplayRole, QVariant::fromValue(node));
    }
    children.insert(segment, node);
    return node;
}

OperateSystemForm::OperateSystemForm(WorkContext *context, QWidget *parent)
    : QWidget(parent), m_context(context)
{
    // Creates the member widgets that everything below uses, so it has to come first.
    buildWidgets();
    m_tree->sortByColumn(0, Qt::AscendingOrder);
    connect(m_tree, &QTreeWidget::currentItemChanged, this, &OperateSystemForm::currentChanged);
    connect(OperateSystemController::instance(), &OperateSystemController::systemChanged, this,
            &OperateSystemForm::generateTree);
    // The first fill is done by hand; later ones come with systemChanged.
    generateTree();
    m_tree->collapseAll();

    fillMidiInputs();
    // itemClicked comes from the user's clicks, not from setCheckState, so filling the list opens
    // or closes no device.
    connect(m_midiInputs, &QListWidget::itemClicked, this, &OperateSystemForm::midiInputActiveChanged);

    m_tabMain->setCurrentIndex(0);
    m_mapItems->setCurrentIndex(0);

    // Without a port the spin box stays unconnected and editing it has no effect.
    if (OSCPort *port = kovra::workContextOscInputPort(m_context)) {
        m_oscPort->setValue(port->port());
        // The two connections cannot chase each other: setValue does not emit editingFinished, and
        // setPort returns early when the number is the one it already has. The latter also covers
        // a box that merely loses focus, which emits editingFinished without a change.
        connect(port, &OSCPort::portChanged, this, [this, port] { m_oscPort->setValue(port->port()); });
        connect(m_oscPort, &QSpinBox::editingFinished, this,
                [this, port] { port->setPort(quint16(m_oscPort->value())); });
    }
}

// A running capture or learn reaches beyond the form: the event filter sits on the application,
// and the two managers hold the capture mode and the learn target. They are taken back here.
// dropCapture is used instead of endCapture, because the latter would rebuild panels in a form
// that is going away.
OperateSystemForm::~OperateSystemForm()
{
    if (!m_captureAddress.isEmpty())
        dropCapture();
    if (!m_midiLearnTarget.isEmpty())
        MidiController::instance()->setLearnForTarget(QString());
    delete m_root;
}

void OperateSystemForm::buildWidgets()
{
    setWindowTitle(tr("Form"));
    resize(882, 665);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    m_tabMain = new QTabWidget(this);
    m_tabMain->setObjectName(QStringLiteral("tabWidgetMain"));
    m_tabMain->setAutoFillBackground(false);
    m_tabMain->setUsesScrollButtons(false);
    outer->addWidget(m_tabMain);

    // Mapping page.
    auto *mapping = new QWidget;
    mapping->setObjectName(QStringLiteral("tabMapping"));
    auto *mappingLayout = new QVBoxLayout(mapping);
    mappingLayout->setSpacing(8);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 8, 0, 0);
    // The object names given here and below are part of the wiring: connectSlotsByName pairs a
    // child named pushButtonSaveApp with the slot on_pushButtonSaveApp_clicked. Renaming one side
    // alone leaves the button without effect.
    const auto mapButton = [&](const char *name, const char *text) {
        auto *button = new QPushButton(tr(text), mapping);
        button->setObjectName(QString::fromLatin1(name));
        button->setMinimumHeight(46);
        buttons->addWidget(button);
    };
    mapButton("pushButtonSaveApp", "Save as Default map");
    mapButton("pushButtonLoadApp", "Load Default map");
    mapButton("pushButtonLoadDef", "Load Factory map");
    auto *clear = new QToolButton(mapping);
    clear->setObjectName(QStringLiteral("toolButtonClear"));
    clear->setText(tr("Clear map..."));
    clear->setMinimumSize(120, 46);
    clear->setToolButtonStyle(Qt::ToolButtonTextOnly);
    clear->setAutoRaise(false);
    clear->setArrowType(Qt::DownArrow);
    clear->setPopupMode(QToolButton::InstantPopup);
    auto *clearMenu = new QMenu(clear);
    QAction *clearMidi = clearMenu->addAction(tr("Clear MIDI mapping"));
    QAction *clearKeys = clearMenu->addAction(tr("Clear Keyboard mapping"));
    QAction *clearAll = clearMenu->addAction(tr("Clear All"));
    clear->setMenu(clearMenu);
    // The three clear actions work at once, without the question the load and save buttons ask.
    // generateTree then reads both maps again, so the icon columns and the panels match what is
    // left.
    connect(clearMidi, &QAction::triggered, this, [this] {
        MidiController::instance()->clearMap();
        generateTree();
    });
    connect(clearKeys, &QAction::triggered, this, [this] {
        KeysControlManager::instance()->clear();
        generateTree();
    });
    connect(clearAll, &QAction::triggered, this, [this] {
        KeysControlManager::instance()->clear();
        MidiController::instance()->clearMap();
        generateTree();
    });
    buttons->addWidget(clear);
    mappingLayout->addLayout(buttons);

    auto *middle = new QHBoxLayout;
    middle->setSpacing(8);
    middle->setContentsMargins(0, 2, 0, 0);
    m_tree = new QTreeWidget(mapping);
    m_tree->setObjectName(QStringLiteral("treeWidget"));
    m_tree->setColumnCount(3);
    m_tree->setHeaderLabels({tr("Address"), tr("Key"), tr("MIDI")});
    m_tree->setSortingEnabled(true);
    m_tree->header()->setSortIndicatorShown(true);
    m_tree->setFrameShape(QFrame::NoFrame);
    m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setDropIndicatorShown(false);
    m_tree->setIconSize(QSize(16, 16));
    m_tree->setUniformRowHeights(true);
    m_tree->setAllColumnsShowFocus(true);
    m_tree->viewport()->setBackgroundRole(QPalette::Window);
    m_tree->setAutoFillBackground(false);
    // With this policy the tree's own action list is its context menu; the list is filled by
    // addActions near the end of this method.
    m_tree->setContextMenuPolicy(Qt::ActionsContextMenu);
    middle->addWidget(m_tree, 1);
    m_mapItems = new QTabWidget(mapping);
    m_mapItems->setObjectName(QStringLiteral("tabWidgetMapItems"));
    m_mapItems->setMinimumWidth(250);
    m_mapItems->setMaximumWidth(700);
    auto *keysPage = new QWidget;
    keysPage->setObjectName(QStringLiteral("tabWidgetPageKeys"));
    scrollPanel(keysPage, QStringLiteral("scrollArea"), QStringLiteral("scrollAreaWidgetContents"),
                QStringLiteral("verticalLayout_5"), &m_keysLayout);
    m_mapItems->addTab(keysPage, tr("Keyboard"));
    auto *midiPage = new QWidget;
    midiPage->setObjectName(QStringLiteral("tabWidgetMidi"));
    scrollPanel(midiPage, QStringLiteral("scrollArea_2"), QStringLiteral("scrollAreaWidgetContentsMidiMaps"),
                QStringLiteral("verticalLayout_midiMap"), &m_midiLayout);
    m_mapItems->addTab(midiPage, tr("MIDI"));
    middle->addWidget(m_mapItems, 1);
    mappingLayout->addLayout(middle, 100);

    auto *details = new QFormLayout;
    details->setVerticalSpacing(2);
    details->setContentsMargins(0, 0, 0, 0);
    details->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_address = new QLineEdit(mapping);
    m_address->setObjectName(QStringLiteral("lineEditAddress"));
    m_address->setReadOnly(true);
    details->addRow(tr("Address:"), m_address);
    m_aliases = new QComboBox(mapping);
    m_aliases->setObjectName(QStringLiteral("comboBoxAliases"));
    details->addRow(tr("Aliases:"), m_aliases);
    m_description = new QTextEdit(mapping);
    m_description->setObjectName(QStringLiteral("textEditDescription"));
    m_description->setFixedHeight(160);
    m_description->setUndoRedoEnabled(false);
    m_description->setTextInteractionFlags(Qt::TextEditorInteraction | Qt::LinksAccessibleByMouse);
    details->addRow(tr("Description:"), m_description);
    mappingLayout->addLayout(details);
    m_tabMain->addTab(mapping, tr("Mapping"));

    // Settings page.
    auto *settings = new QWidget;
    settings->setObjectName(QStringLiteral("tabMidiSettings"));
    auto *settingsLayout = new QVBoxLayout(settings);
    settingsLayout->setSpacing(8);
    settingsLayout->setContentsMargins(9, 8, 9, 9);
    auto *midiGroup = new QGroupBox(tr("MIDI"), settings);
    auto *midiLayout = new QVBoxLayout(midiGroup);
    auto *midiRow = new QHBoxLayout;
    midiRow->addWidget(new QLabel(tr("Input devices:"), midiGroup));
    auto *refresh = new QPushButton(tr("Refresh"), midiGroup);
    refresh->setObjectName(QStringLiteral("pushButtonMidiRefresh"));
    refresh->setMinimumSize(80, 32);
    refresh->setMaximumWidth(80);
    midiRow->addWidget(refresh);
    midiRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    midiLayout->addLayout(midiRow);
    m_midiInputs = new QListWidget(midiGroup);
    m_midiInputs->setObjectName(QStringLiteral("listWidgetMIDIInput"));
    m_midiInputs->setMaximumSize(400, 400);
    m_midiInputs->setFrameShape(QFrame::Box);
    m_midiInputs->setLineWidth(1);
    m_midiInputs->setSelectionMode(QAbstractItemView::NoSelection);
    m_midiInputs->viewport()->setBackgroundRole(QPalette::Window);
    m_midiInputs->viewport()->setAutoFillBackground(true);
    midiLayout->addWidget(m_midiInputs);
    settingsLayout->addWidget(midiGroup);
    auto *oscGroup = new QGroupBox(tr("OSC"), settings);
    auto *oscLayout = new QHBoxLayout(oscGroup);
    oscLayout->addWidget(new QLabel(tr("Input port:"), oscGroup));
    m_oscPort = new QSpinBox(oscGroup);
    m_oscPort->setObjectName(QStringLiteral("spinBoxOSCInputPort"));
    m_oscPort->setMinimumSize(60, 32);
    // The range is that of a quint16, so the cast in the constructor's editingFinished handler
    // loses nothing.
    m_oscPort->setRange(0, 65535);
    // Stays visible when the context has no OSC port; otherwise the constructor puts the port's
    // own number here.
    m_oscPort->setValue(7555);
    oscLayout->addWidget(m_oscPort);
    oscLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    settingsLayout->addWidget(oscGroup);
    settingsLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_tabMain->addTab(settings, tr("Settings"));

    // Tree context actions, in menu order.
    const auto treeAction = [this](const char *name, const char *text) {
        auto *action = new QAction(tr(text), this);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    QAction *expandAll = treeAction("actionExpand_all", "Expand all");
    QAction *collapseAll = treeAction("actionCollapse_all", "Collapse all");
    QAction *clearKeyAssignments = treeAction("actionClear_assignments", "Clear Keyboard assignments");
    QAction *clearMidiAssignments = treeAction("actionClear_assignments_Midi", "Clear MIDI assignments");
    QAction *duplicates = treeAction("actionUse_assignments_only_here", "Remove all duplicate Key assignments ");
    duplicates->setToolTip(duplicates->text());
    duplicates->setStatusTip(tr("Remove duplicate assignments for other addresses"));
    // Created for its slot's name; it has no place in a menu.
    QAction *midiDuplicates = treeAction("actionUse_assignments_only_here_2", "Remove all duplicate MIDI assignments ");
    midiDuplicates->setToolTip(midiDuplicates->text());
    midiDuplicates->setStatusTip(tr("Remove duplicate assignments for other addresses"));
    m_tree->addActions({expandAll, collapseAll, clearKeyAssignments, clearMidiAssignments, duplicates});

    // Looks for the slots' partners among the form's named descendants, so it has to run after the
    // widgets and actions exist and hang below this form. Anything created later would not be
    // connected.
    QMetaObject::connectSlotsByName(this);
    m_tree->header()->setDefaultSectionSize(32);
    m_tree->header()->setCascadingSectionResizes(true);
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->resizeSection(1, 32);
    m_tree->header()->resizeSection(2, 32);
    // The hidden header still rules the column widths: the address takes the free space, while the
    // key and MIDI columns stay 32 pixels wide, enough for a 16 pixel icon.
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_tree->header()->setSectionResizeMode(1, QHeaderView::Fixed);
    m_tree->header()->setSectionResizeMode(2, QHeaderView::Fixed);
    m_tree->header()->hide();
}

// Rebuilds nodes and rows from the modules, then brings back the expanded rows and the current one
// by their ids, since the old pointers are gone. Setting the current row runs currentChanged,
// which builds the panels again and lets a running key capture go on in the new row. While
// m_rebuildingTree is set, currentChanged does not judge the capture; settleCapture does so at the
// end, when it is known whether the row came back.
void OperateSystemForm::generateTree()
{
    // The current row comes back at the end: a capture waits for it.
    m_rebuildingTree = true;
    // The old rows still point to these nodes until the tree is cleared, so nothing in between may
    // read their column 1. The code below takes just the id text from column 0, and the signal
    // blocker keeps currentChanged away during the clear.
    delete m_root;
    // The root has no name and no row; it is merely where each path starts.
    m_root = new AddressTreeNode(m_tree, nullptr, QString());
    OperateSystemController *controller = OperateSystemController::instance();
    const QList<OperateModule *> modules = controller->modules();
    QTreeWidgetItem *current = m_tree->currentItem();
    const QString currentId = current ? current->data(0, Qt::UserRole).toString() : QString();
    QTreeWidgetItem *reselect = nullptr;

    m_tree->setUpdatesEnabled(false);
    {
        // Clearing the tree moves the current row: keep the panels out of it.
        const QSignalBlocker blocker(m_tree);
        m_tree->clear();
    }
    m_tree->setFont(standardFont());
    // Must come before the current row is set again: it saves the values of a captured row, which
    // the new panel then picks up.
    clearAssignmentPanels();

    const auto &records = KeysControlManager::instance()->recordsByAddress();
    MidiController *midi = MidiController::instance();
    for (OperateModule *module : modules) {
        // Taken anew for each module and held over the whole pass through its items, since the
        // loop reads them through pointers and not from copies.
        QMutexLocker lock(controller->mutex());
        const QMap<QString, OperatedItem *> items = module->operatedItems();
        for (OperatedItem *operated : items) {
            const QString text = operated->title().isEmpty() ? operated->address() : operated->title();
            // The title, or the address when there is no title, is split at its slashes into tree
            // levels. An untitled branch item /kovra/a/b becomes kovra/a/b..., so its last row
            // reads "b...".
            QString path = text + (operated->isBranch() ? QStringLiteral("...") : QString());
            while (path.startsWith(QLatin1Char('/')))
                path.remove(0, 1);
            AddressTreeNode *node = m_root;
            int depth = 0;
            const auto visit = [&](const QString &segment) {
                node = node->child(segment);
                // The id joins the depth with the item's whole text, not with the segment: for
                // /kovra/a/b the row "a" gets 1_/kovra/a/b and the row "b" gets 2_/kovra/a/b. A
                // row shared by several items ends up with the id of the item visited last.
                node->id = QStringLiteral("%1_%2").arg(depth).arg(text);
                if (node->item) {
                    node->item->setData(0, Qt::UserRole, node->id);
                    if (node->id == currentId)
                        reselect = node->item;
                }
            };
            int slash = path.indexOf(QLatin1Char('/'));
            // Stops at a slash in first place as well as at none. For a//b it visits "a", then
            // finds the slash of "/b" at index 0, and "/b" becomes the last segment as it is. For
            // a/ nothing is left after "a", so "a" itself stands for the item.
            while (slash > 0) {
                visit(path.left(slash));
                path = path.mid(slash + 1);
                ++depth;
                slash = path.indexOf(QLatin1Char('/'));
            }
            if (!path.isEmpty())
                visit(path);
            // The text was empty or nothing but slashes, so there is no node to attach the item
            // to.
            if (node == m_root)
                continue;
            // Set on the last node of the path alone. Nodes passed on the way keep a null
            // operatedItem unless an item of their own ends there, and their rows then act as
            // plain groups.
            node->operatedItem = operated;
            node->module = module;
            if (!node->item)
                continue;
            const QString address = operated->address();
            node->item->setIcon(1, records.contains(address) ? icon(kKeysIcon, 0) : QIcon());
            node->item->setIcon(2, midi->mapItemsForTarget(address).isEmpty() ? QIcon() : icon(kMidiIcon, 0));
            // A linked item shows the link icon in the default font and gets no assignment panels;
            // the others are bold.
            if (!operated->link().isEmpty()) {
                node->item->setIcon(0, icon(":/img/images/link.png", 1));
                node->item->setFont(0, QFont());
            } else {
                node->item->setIcon(0, QIcon());
                node->item->setFont(0, boldFont());
            }
            node->item->setSizeHint(0, QSize(20, 24));
        }
    }
    // Done before the row is selected again, and on an empty tree it returns at once, as the index
    // is then invalid.
    restoreExpanded(m_tree->model()->index(0, 0));
    if (reselect)
        m_tree->setCurrentItem(reselect);
    m_tree->setUpdatesEnabled(true);
    m_rebuildingTree = false;
    settleCapture();
}

// Expands again, level by level, the rows whose ids were remembered. The match runs over the
// siblings of start, wrapping around, and takes the first row whose id begins with the remembered
// one; the same search then goes on among that row's children. A row without children gives an
// invalid index, which ends the recursion.
void OperateSystemForm::restoreExpanded(const QModelIndex &start)
{
    if (!start.isValid())
        return;
    for (const QString &id : qAsConst(m_expandedIds)) {
        const QModelIndexList hits = m_tree->model()->match(
            start, Qt::UserRole, id, 1, Qt::MatchStartsWith | Qt::MatchWrap);
        if (hits.isEmpty())
            continue;
        m_tree->expand(hits.first());
        restoreExpanded(m_tree->model()->index(0, 0, hits.first()));
    }
}

// Fills the details and the panels for the new current row. A row with an operated item shows its
// data, a plain group row empties the fields, and with no current row at all the fields keep their
// text. The panels are cleared first in each case, which also saves the values of a captured row.
void OperateSystemForm::currentChanged(QTreeWidgetItem *current, QTreeWidgetItem *)
{
    clearAssignmentPanels();
    auto *node = current ? current->data(1, Qt::DisplayRole).value<AddressTreeNode *>() : nullptr;
    if (node && node->operatedItem) {
        OperatedItem *item = node->operatedItem;
        m_address->setText(item->address() + (item->isBranch() ? QStringLiteral("...") : QString()));
        m_aliases->clear();
        m_aliases->addItems(item->aliases());
        m_description->setText(item->helpText());
        showAssignments(item);
    } else if (current) {
        m_address->clear();
        m_aliases->clear();
        m_description->clear();
    }
    // After a plain move to another address no panel has taken the capture over, so it ends here.
    // During a rebuild generateTree makes this call itself.
    if (!m_rebuildingTree)
        settleCapture();
}

// Null when there is no current row and also for a group row without an item of its own; callers
// have to test for it. A non-null result means that the tree has a current row.
OperatedItem *OperateSystemForm::currentOperatedItem() const
{
    QTreeWidgetItem *current = m_tree->currentItem();
    if (!current)
        return nullptr;
    auto *node = current->data(1, Qt::DisplayRole).value<AddressTreeNode *>();
    return node ? node->operatedItem : nullptr;
}

// Walks the whole tree and returns the first row whose item has exactly this address, or null. The
// address is compared, not the row's text, which may come from a title.
QTreeWidgetItem *OperateSystemForm::rowForAddress(const QString &address) const
{
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
        auto *node = (*it)->data(1, Qt::DisplayRole).value<AddressTreeNode *>();
        if (node && node->operatedItem && node->operatedItem->address() == address)
            return *it;
    }
    return nullptr;
}

void OperateSystemForm::on_treeWidget_expanded(const QModelIndex &index)
{
    // The view reports column 0, but the node pointer is stored in column 1, hence the sibling.
    auto *node = index.siblingAtColumn(1).data(Qt::DisplayRole).value<AddressTreeNode *>();
    // Ids are kept rather than pointers, so the list still serves after the nodes have been
    // rebuilt. The test keeps an id from being stored twice.
    if (node && !m_expandedIds.contains(node->id))
        m_expandedIds.append(node->id);
}

void OperateSystemForm::on_treeWidget_collapsed(const QModelIndex &index)
{
    auto *node = index.siblingAtColumn(1).data(Qt::DisplayRole).value<AddressTreeNode *>();
    if (node)
        m_expandedIds.removeAll(node->id);
}

void OperateSystemForm::on_actionExpand_all_triggered()
{
    m_tree->expandAll();
}

void OperateSystemForm::on_actionCollapse_all_triggered()
{
    m_tree->collapseAll();
}

void OperateSystemForm::on_actionClear_assignments_triggered()
{
    // A branch item has no assignment panel and is left alone. A non-null item also means that
    // currentItem() below is not null.
    OperatedItem *item = currentOperatedItem();
    if (!item || item->isBranch())
        return;
    KeysControlManager::instance()->clearAddress(item->address());
    // Just this row's icon changes, so it is cleared directly instead of rebuilding the whole
    // tree.
    m_tree->currentItem()->setIcon(1, QIcon());
    rebuildPanels();
}

void OperateSystemForm::on_actionClear_assignments_Midi_triggered()
{
    OperatedItem *item = currentOperatedItem();
    if (!item || item->isBranch())
        return;
    MidiController::instance()->removeTargetItems(item->address());
    m_tree->currentItem()->setIcon(2, QIcon());
    rebuildPanels();
}

// Takes the key sequences of the current address away from the other addresses. If this address
// has F1 and another has F1 and F2, the other loses F1 and keeps F2. The sequence alone is
// compared, so records with a different scope or value go too.
void OperateSystemForm::on_actionUse_assignments_only_here_triggered()
{
    OperatedItem *item = currentOperatedItem();
    if (!item || item->isBranch())
        return;
    KeysControlManager *keys = KeysControlManager::instance();
    // Copied before the first removal, so the loops below run over a fixed picture while the
    // manager's map changes.
    const QMultiHash<QKeySequence, QString> index = keys->keyIndex();
    const QString address = item->address();
    const QList<KeyMapRecord> mine = keys->recordsByAddress().value(address);
    for (const KeyMapRecord &record : mine) {
        for (const QString &other : index.values(record.sequence)) {
            if (other == address)
                continue;
            const QList<KeyMapRecord> theirs = keys->recordsByAddress().value(other);
            for (const KeyMapRecord &candidate : theirs) {
                if (candidate.sequence == record.sequence)
                    keys->removeKey(candidate);
            }
        }
    }
    // Rows of other addresses may have lost their last key, so the icons of the whole tree are
    // read again.
    generateTree();
}

void OperateSystemForm::on_actionUse_assignments_only_here_2_triggered()
{
    // Kept without effect: duplicate MIDI messages are allowed to drive several addresses.
}

// True for Yes alone; any other way out of the dialog counts as a refusal, and the callers then do
// nothing.
bool OperateSystemForm::askWarning(const QString &question)
{
    return QMessageBox::warning(this, tr("Warning"), question, QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::NoButton) == QMessageBox::Yes;
}

void OperateSystemForm::on_pushButtonSaveApp_clicked()
{
    if (askWarning(tr("Are you sure you want to save the current map in the default Application settings?")))
        OperateSystemController::instance()->saveApplicationMap();
}

void OperateSystemForm::on_pushButtonLoadApp_clicked()
{
    if (askWarning(tr("Are you sure you want to load the default map from the Application settings? "
                      "The project's map will be replaced.")))
        OperateSystemController::instance()->loadApplicationMap();
}

void OperateSystemForm::on_pushButtonLoadDef_clicked()
{
    if (askWarning(tr("Are you sure you want to reset to factory map? The project's map will be replaced.")))
        OperateSystemController::instance()->loadFactoryMap();
}

void OperateSystemForm::fillMidiInputs()
{
    m_midiInputs->clear();
    MidiController *midi = MidiController::instance();
    QList<QPair<QString, QString>> inputs = midi->inputDevices();
    // Pairs compare by their first part, then by the second, so the list is ordered by device key
    // and not by the name shown.
    std::sort(inputs.begin(), inputs.end());
    for (const auto &input : qAsConst(inputs)) {
        MidiDevice *device = midi->inputDevice(input.first);
        if (!device)
            continue;
        auto *row = new QListWidgetItem(device->name(), m_midiInputs);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(device->isOpen() ? Qt::Checked : Qt::Unchecked);
        row->setSizeHint(QSize(100, 32));
        // The key travels with the row, because midiInputActiveChanged needs it to open or close
        // the device and the visible name is not used for that.
        row->setData(Qt::UserRole, input.first);
    }
}

// Runs on a click anywhere in the row, after the check box has changed if it was hit. A click
// beside the box leaves the state as it was and sends that same state again.
void OperateSystemForm::midiInputActiveChanged(QListWidgetItem *item)
{
    const QString key = item->data(Qt::UserRole).toString();
    if (item->checkState() == Qt::Checked)
        MidiController::instance()->openInput(key);
    else
        MidiController::instance()->closeInput(key);
}

void OperateSystemForm::on_pushButtonMidiRefresh_clicked()
{
    // The devices have to be looked up again before the list is filled, or it would show the old
    // ones.
    MidiController::instance()->refreshDevices();
    fillMidiInputs();
}

// ---- Assignment editor ----

void OperateSystemForm::showAssignments(OperatedItem *item)
{
    // Branch items and linked items get no editor. A running capture then finds no row to go on
    // in, and settleCapture ends it.
    if (item->isBranch() || !item->link().isEmpty())
        return;
    buildKeyPanel(item);
    buildMidiPanel(item);
}

// Empties both panels. Widgets and layouts go through deleteLater, because this often runs inside
// a signal of one of them: the remove button's click leads to unsetKey, rebuildPanels and here,
// and deleting the button at once would destroy the sender while it is still emitting. The row
// lists are cleared right away, so new rows can be built before the old widgets are gone.
void OperateSystemForm::clearAssignmentPanels()
{
    // A capture has two marks: m_captureAddress is set while it runs, and m_captureRow is its row
    // on the present panel. Setting the row to -1 leaves it running without a row until
    // buildKeyPanel finds one or settleCapture drops it.
    if (m_captureRow >= 0) {
        // What the operator set on the captured row goes on to its next panel.
        const KeyAssignmentRow &row = m_keyRows.at(m_captureRow);
        m_captureValue = rowValue(row);
        m_captureScope = row.scope->currentIndex();
        m_captureRow = -1;
    }
    for (const KeyAssignmentRow &row : qAsConst(m_keyRows)) {
        // The value widgets depend on the argument kind, and the empty row has no remove button,
        // so several of these may be null.
        for (QWidget *widget : std::initializer_list<QWidget *>{row.header, row.keyButton, row.removeButton, row.scope,
                                                                row.valueLabel, row.intBox, row.realBox, row.choice,
                                                                row.text})
            if (widget)
                widget->deleteLater();
        row.firstRow->deleteLater();
        row.secondRow->deleteLater();
    }
    m_keyRows.clear();
    for (const MidiAssignmentRow &row : qAsConst(m_midiRows)) {
        for (QWidget *widget : std::initializer_list<QWidget *>{row.header, row.learnButton, row.removeButton,
                                                                row.invert, row.toggle, row.normalize, row.minimum,
                                                                row.maximum, row.text})
            if (widget)
                widget->deleteLater();
        for (QLayout *layout : row.layouts)
            layout->deleteLater();
    }
    m_midiRows.clear();
}

// The order matters: clearing saves the capture, showing may hand it to a new row, and the check
// comes last. Checked earlier, the capture would be dropped before the new panel could take it.
void OperateSystemForm::rebuildPanels()
{
    clearAssignmentPanels();
    if (OperatedItem *item = currentOperatedItem())
        showAssignments(item);
    settleCapture();
}

// Makes one group of widgets per stored key record plus, below the limit, one for an empty record
// that serves as "Add new". An empty key sequence is what marks that last row here, in
// paramValueChanged and in endCapture.
void OperateSystemForm::buildKeyPanel(OperatedItem *item)
{
    QList<KeyMapRecord> records = KeysControlManager::instance()->recordsByAddress().value(item->address());
    if (records.size() < kMaxAssignments)
        records.append(KeyMapRecord{QKeySequence(), item->address(), QVariant(), 0});
    const int kind = argumentKind(item);
    int number = 0;
    for (const KeyMapRecord &stored : qAsConst(records)) {
        KeyAssignmentRow row;
        row.kind = kind;
        row.record = stored;
        // The widgets show the values of a capture this row takes over.
        const bool takesCapture = m_captureRow < 0 && m_keyRows.size() == m_captureIndex &&
                                  stored.address == m_captureAddress && stored.sequence == m_captureSequence;
        // Two records are kept apart: this one is what the widgets show, while row.record stays as
        // the manager has it. replaceKey later needs the stored one to name what is being
        // replaced, so the capture's values must not get into it.
        KeyMapRecord record = stored;
        if (takesCapture) {
            record.value = m_captureValue;
            record.scope = m_captureScope;
        }
        const bool addNew = record.sequence.isEmpty();
        row.firstRow = new QHBoxLayout;
        row.firstRow->setSpacing(2);
        row.firstRow->setContentsMargins(0, 0, 0, 0);
        row.keyButton = new ButtonWidget(addNew ? tr("Click to set a key")
                                                : record.sequence.toString(QKeySequence::PortableText),
                                         nullptr);
        row.keyButton->setFixedHeight(32);
        row.keyButton->setMaximumWidth(400);
        connect(row.keyButton, &ButtonWidget::clicked, this, &OperateSystemForm::startKeyCapture);
        row.firstRow->addWidget(row.keyButton, 3);
        row.scope = new QComboBox;
        row.scope->addItems({tr("Global"), tr("Canvas"), tr("Console"), tr("Canvas and Console"),
                             tr("Pixel-Mapping"), tr("QML Window")});
        row.scope->setFixedHeight(32);
        row.scope->setMinimumWidth(60);
        // Set before the signal is connected, so that building the row does not count as an edit.
        // The value combo box below follows the same order.
        row.scope->setCurrentIndex(record.scope);
        connect(row.scope, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                &OperateSystemForm::paramValueChanged);
        row.firstRow->addWidget(row.scope, 1);
        if (!addNew) {
            row.removeButton = new ButtonWidget(QString(), nullptr, kovra::stylizedIcon(
                                                                        QStringLiteral(":/img/images/x.png"), 2));
            row.removeButton->setFixedSize(32, 32);
            connect(row.removeButton, &ButtonWidget::clicked, this, &OperateSystemForm::unsetKey);
            row.firstRow->addWidget(row.removeButton);
            QFont font = row.keyButton->font();
            font.setPixelSize(22);
            row.keyButton->setFont(font);
        }
        row.secondRow = new QHBoxLayout;
        row.secondRow->setSpacing(2);
        row.secondRow->setContentsMargins(0, 0, 0, 14);
        if (kind >= 0) {
            row.valueLabel = new QLabel;
            row.valueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            row.secondRow->addWidget(row.valueLabel);
            switch (kind) {
            case OperatedArgInt:
                row.valueLabel->setText(tr("Value i: "));
                row.intBox = new QSpinBox;
                // The spin box clamps what it is given: a stored -5 shows as 0, and rowValue would
                // return that 0 at the next edit of the row.
                row.intBox->setRange(0, 100000);
                row.intBox->setValue(kovra::variantToInt<int>(record.value));
                break;
            case OperatedArgFloat:
            case OperatedArgDouble:
                row.valueLabel->setText(tr("Value f: "));
                row.realBox = new QDoubleSpinBox;
                // QDoubleSpinBox keeps two decimals unless told otherwise, so 0.126 is shown and
                // read back as 0.13.
                row.realBox->setRange(-1000000, 1000000);
                row.realBox->setSingleStep(0.1);
                row.realBox->setValue(record.value.toDouble());
                break;
            case OperatedArgOnOff:
            case OperatedArgBool:
                row.valueLabel->setText(tr("Value i: "));
                row.choice = new QComboBox;
                if (kind == OperatedArgBool)
                    row.choice->addItem(tr("-1:Toggle"));
                row.choice->addItems({tr("0:Off/Disable"), tr("1:On/Enable")});
                // OperatedArgBool has the extra Toggle entry in front, so its index is the value
                // plus one: -1 gives 0 and 1 gives 2. For OperatedArgOnOff index and value are
                // equal, and a stored -1 leaves nothing selected. A value such as 5 is first bound
                // to 1. rowValue does the reverse and has to change along with this.
                row.choice->setCurrentIndex(qBound(-1, kovra::variantToInt<int>(record.value), 1)
                                            + (kind == OperatedArgBool ? 1 : 0));
                break;
            case OperatedArgText:
                row.valueLabel->setText(tr("Value s: "));
                row.text = new QLineEdit(record.value.toString());
                break;
            default:
                break;
            }
            // Both number boxes share their set-up through the base class; for the other kinds the
            // pointer is null and the block is skipped.
            if (QAbstractSpinBox *box = row.intBox ? static_cast<QAbstractSpinBox *>(row.intBox) : row.realBox) {
                box->setMinimumWidth(40);
                box->setMaximumWidth(200);
                box->setFixedHeight(32);
                // editingFinished stores the value once the operator leaves the box or presses
                // Enter, not at each step in between.
                connect(box, &QAbstractSpinBox::editingFinished, this, &OperateSystemForm::paramValueChanged);
                row.secondRow->addWidget(box, 10, Qt::AlignLeft);
            }
            if (row.choice) {
                row.choice->setMinimumWidth(60);
                row.choice->setMaximumWidth(300);
                row.choice->setFixedHeight(32);
                row.choice->setEditable(false);
                row.choice->setSizeAdjustPolicy(QComboBox::AdjustToContents);
                connect(row.choice, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                        &OperateSystemForm::paramValueChanged);
                row.secondRow->addWidget(row.choice, 10, Qt::AlignLeft);
            }
            if (row.text) {
                row.text->setMinimumWidth(140);
                row.text->setMaximumWidth(1200);
                row.text->setFixedHeight(32);
                connect(row.text, &QLineEdit::editingFinished, this, &OperateSystemForm::paramValueChanged);
                row.secondRow->addWidget(row.text, 100, Qt::AlignLeft);
            }
        }
        if (addNew) {
            row.header = new QLabel(tr("Add new:"));
            row.header->setFixedHeight(40);
            row.header->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
        } else {
            // Stored records are numbered from 1; the "Add new" row does not use up a number.
            row.header = new QLabel(tr("Assignment ") + QString::number(++number));
            row.header->setFixedHeight(24);
            row.header->setAlignment(Qt::AlignCenter);
        }
        insertBeforeSpacer(m_keysLayout, row.header);
        insertBeforeSpacer(m_keysLayout, row.firstRow);
        insertBeforeSpacer(m_keysLayout, row.secondRow);
        if (takesCapture) {
            // The row is appended just below, so the list's present size is the index it is about
            // to get.
            m_captureRow = m_keyRows.size();
            showCaptureState(row.keyButton);
        }
        m_keyRows.append(row);
    }
}

// Reads the value from the row's widget; the inverse of the set-up in buildKeyPanel. Without
// arguments, or with a kind that has no widget, the result is an invalid QVariant.
QVariant OperateSystemForm::rowValue(const KeyAssignmentRow &row) const
{
    switch (row.kind) {
    case OperatedArgInt:
        return row.intBox ? QVariant(row.intBox->value()) : QVariant();
    case OperatedArgFloat:
    case OperatedArgDouble:
        return row.realBox ? QVariant(row.realBox->value()) : QVariant();
    case OperatedArgOnOff:
        return row.choice ? QVariant(row.choice->currentIndex()) : QVariant();
    case OperatedArgBool:
        // Takes the Toggle entry's offset off again: index 0 is -1, index 2 is 1.
        return row.choice ? QVariant(row.choice->currentIndex() - 1) : QVariant();
    case OperatedArgText:
        return row.text ? QVariant(row.text->text()) : QVariant();
    default:
        return QVariant();
    }
}

// Finds the row by the widget that sent the signal and stores its value and scope, so it has to be
// called through a signal.
void OperateSystemForm::paramValueChanged()
{
    QObject *source = sender();
    for (KeyAssignmentRow &row : m_keyRows) {
        if (source != row.realBox && source != row.intBox && source != row.choice && source != row.scope &&
            source != row.text)
            continue;
        // The "Add new" row is not stored yet. Its value and scope wait in the widgets until
        // endCapture reads them together with the key.
        if (row.record.sequence.isEmpty())
            return;
        KeyMapRecord changed = row.record;
        changed.value = rowValue(row);
        changed.scope = row.scope->currentIndex();
        KeysControlManager::instance()->replaceKey(row.record, changed);
        // Keeps the row equal to what the manager now holds. With the old record left here, the
        // next edit would ask to replace one that is no longer there.
        row.record = changed;
        return;
    }
}

void OperateSystemForm::startKeyCapture()
{
    KeysControlManager *keys = KeysControlManager::instance();
    // While a capture runs, a click on a key button cancels it, whichever row the button belongs
    // to, and does not start another. The next click does.
    if (!m_captureAddress.isEmpty()) {
        endCapture(false);
        return;
    }
    QObject *source = sender();
    for (int i = 0; i < m_keyRows.size(); ++i) {
        KeyAssignmentRow &row = m_keyRows[i];
        if (row.keyButton != source)
            continue;
        m_captureAddress = row.record.address;
        m_captureRow = i;
        // Keeps the row's place while m_captureRow is -1 during a rebuild. A new row takes the
        // capture over when index, address and key sequence are all the same as noted here.
        m_captureIndex = i;
        m_captureSequence = row.record.sequence;
        m_capturedKey = 0;
        m_capturedModifiers = 0;
        row.keyButton->setEnabled(true);
        showCaptureState(row.keyButton);
        // Sends key events to this form wherever the focus is; dropCapture gives the keyboard back
        // together with the filter and the manager's mode set below.
        grabKeyboard();
        // Application shortcuts (Ctrl+S saves) would take the key first.
        qApp->installEventFilter(this);
        keys->setCapturing(true);
        return;
    }
}

// Sits on the application during a capture and so sees the events of other objects too. Without a
// captured row it lets them pass, since capturePress and endCapture index m_keyRows with
// m_captureRow.
bool OperateSystemForm::eventFilter(QObject *watched, QEvent *event)
{
    if (m_captureRow < 0)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Accepting the override tells Qt to deliver the key as an ordinary press instead of
        // running a shortcut with it.
        event->accept();
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        // A key is the capture's wherever it arrives first: a window, or a
        // widget it was sent to past the grab.
        if (watched != this) {
            // Handled here and then swallowed, so that a key which reaches a window first is not
            // passed on and counted a second time. Events sent to the form itself go on to
            // keyPressEvent and keyReleaseEvent.
            auto *key = static_cast<QKeyEvent *>(event);
            if (event->type() == QEvent::KeyPress)
                capturePress(key);
            else
                captureRelease(key);
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// Finishes a capture, storing the key if asked and if there is one; Escape counts as none and so
// cancels. The row's widgets are read first, while m_captureRow is still valid. dropCapture has to
// come before rebuildPanels, otherwise the rebuild would see a running capture and hand it to the
// new row.
void OperateSystemForm::endCapture(bool store)
{
    if (store && m_captureRow >= 0 && m_capturedKey != 0 && m_capturedKey != Qt::Key_Escape) {
        const KeyAssignmentRow &row = m_keyRows.at(m_captureRow);
        // Key and modifiers are combined into one value, so Ctrl with S becomes the single-key
        // sequence Ctrl+S. Value and scope come from the widgets and not from the stored record,
        // since the operator may have changed them meanwhile.
        const KeyMapRecord record{QKeySequence(m_capturedKey | m_capturedModifiers), m_captureAddress,
                                  rowValue(row), row.scope->currentIndex()};
        KeysControlManager *keys = KeysControlManager::instance();
        if (row.record.sequence.isEmpty())
            keys->addKey(record);
        else
            keys->replaceKey(row.record, record);
        // The captured row is on the panels, and these belong to the current row, so that is where
        // the icon goes.
        if (QTreeWidgetItem *current = m_tree->currentItem())
            current->setIcon(1, icon(kKeysIcon, 0));
    }
    dropCapture();
    rebuildPanels();
}

// Ends a capture storing nothing, the panels left as they are.
void OperateSystemForm::dropCapture()
{
    qApp->removeEventFilter(this);
    releaseKeyboard();
    // The empty address is what marks the capture as over. Index and sequence may keep their old
    // values, as buildKeyPanel compares the address too.
    m_captureAddress.clear();
    m_captureRow = -1;
    KeysControlManager::instance()->setCapturing(false);
}

// A capture whose row is not on the panels any more (another address, its
// item gone) ends; one a rebuilt panel took over goes on.
void OperateSystemForm::settleCapture()
{
    if (!m_captureAddress.isEmpty() && m_captureRow < 0)
        dropCapture();
}

// Shows the prompt in small type until a key has been pressed, then the combination in large type.
// It is also called for a row that takes a capture over, so a key already pressed stays visible
// after a rebuild.
void OperateSystemForm::showCaptureState(ButtonWidget *button) const
{
    QFont font = button->font();
    font.setPixelSize(m_capturedKey ? 22 : 14);
    button->setFont(font);
    button->setText(m_capturedKey ? QKeySequence(m_capturedKey | m_capturedModifiers).toString(QKeySequence::PortableText)
                                  : tr("ready to capture..."));
}

// A hidden window loses its keyboard grab: the capture ends with it.
void OperateSystemForm::hideEvent(QHideEvent *event)
{
    if (!m_captureAddress.isEmpty())
        endCapture(false);
    QWidget::hideEvent(event);
}

// These keys add to the modifiers of a capture; any other key becomes the captured key itself.
static bool isModifierKey(int key)
{
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Meta || key == Qt::Key_Alt;
}

void OperateSystemForm::keyPressEvent(QKeyEvent *event)
{
    // Outside a capture the key takes its normal way. The row test matters as well, because
    // capturePress uses m_captureRow as an index.
    if (QWidget::keyboardGrabber() != this || m_captureRow < 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    capturePress(event);
}

void OperateSystemForm::keyReleaseEvent(QKeyEvent *event)
{
    if (QWidget::keyboardGrabber() != this || m_captureRow < 0) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    captureRelease(event);
}

// Gathers a combination over several presses: modifiers add up, while of the ordinary keys the
// last one counts. Ctrl, then A, then B leaves Ctrl+B.
void OperateSystemForm::capturePress(QKeyEvent *event)
{
    event->accept();
    if (isModifierKey(event->key())) {
        m_capturedModifiers |= KeysControlManager::keySequenceModifiers(event);
        return;
    }
    m_capturedKey = event->key();
    showCaptureState(m_keyRows.at(m_captureRow).keyButton);
}

void OperateSystemForm::captureRelease(QKeyEvent *event)
{
    event->accept();
    // A held key may report releases while it repeats; taken as real ones, they would end the
    // capture with the key still down.
    if (event->isAutoRepeat())
        return;
    // A capture ends with its first release, so the manager never stays in
    // capture mode without the grab: the modifier of a key already pressed
    // (released first) stores it, a lone modifier cancels.
    endCapture(!isModifierKey(event->key()) || m_capturedKey != 0);
}

void OperateSystemForm::unsetKey()
{
    QObject *source = sender();
    for (const KeyAssignmentRow &row : qAsConst(m_keyRows)) {
        if (row.removeButton != source || !row.removeButton)
            continue;
        // Copied, because removal and rebuild outdate the row. rebuildPanels also replaces the
        // list this loop runs over, so the method has to return right after it.
        const QString address = row.record.address;
        KeysControlManager::instance()->removeKey(row.record);
        // The icon stays as long as the address has another key left.
        if (!KeysControlManager::instance()->recordsByAddress().contains(address)) {
            if (QTreeWidgetItem *current = m_tree->currentItem())
                current->setIcon(1, QIcon());
        }
        rebuildPanels();
        return;
    }
}

// ---- MIDI assignments ----

namespace {

QHBoxLayout *panelRow()
{
    auto *row = new QHBoxLayout;
    row->setSpacing(2);
    row->setContentsMargins(0, 0, 0, 0);
    return row;
}

// Callers connect editingFinished after this returns, so the first value is not reported as an
// edit. As in the key panel, the box works with two decimals.
QDoubleSpinBox *rangeBox(double value)
{
    auto *box = new QDoubleSpinBox;
    box->setMinimumWidth(40);
    box->setMaximumWidth(1000);
    box->setFixedHeight(32);
    box->setRange(-1000000, 1000000);
    box->setSingleStep(0.1);
    box->setValue(value);
    return box;
}

} // namespace

// Changes one assignment by reading the controller's present item, altering the copy and writing
// it back whole. Fields the change does not touch thus keep the controller's values and not those
// the panel was built with. If the key is gone, nothing happens. rebuild is for changes that add
// or remove widgets.
void OperateSystemForm::editMidiItem(quint32 key, const std::function<void(MidiMapItem &)> &change, bool rebuild)
{
    MidiController *midi = MidiController::instance();
    MidiMapItem item;
    // Looked up again: the controller's thread may have replaced or dropped it.
    if (!midi->mapItem(key, &item))
        return;
    change(item);
    midi->updateMapItem(item);
    if (rebuild)
        rebuildPanels();
}

void OperateSystemForm::buildMidiPanel(OperatedItem *item)
{
    const QList<MidiMapItem> items = MidiController::instance()->mapItemsForTarget(item->address());
    const int kind = argumentKind(item);
    int number = 0;
    for (const MidiMapItem &mapped : items) {
        MidiAssignmentRow row;
        row.key = mapped.key();
        // The handlers below keep this copy of the key instead of the row, which is a local object
        // that ends with the loop pass.
        const quint32 key = row.key;
        row.header = new QLabel(tr("Assignment ") + QString::number(++number));
        row.header->setFixedHeight(24);
        row.header->setAlignment(Qt::AlignCenter);
        insertBeforeSpacer(m_midiLayout, row.header);
        QHBoxLayout *first = panelRow();
        row.learnButton = new ButtonWidget(mapped.label, nullptr);
        row.learnButton->setFixedHeight(32);
        row.learnButton->setMaximumWidth(1000);
        connect(row.learnButton, &ButtonWidget::clicked, this, &OperateSystemForm::startMidiCapture);
        first->addWidget(row.learnButton);
        row.removeButton =
            new ButtonWidget(QString(), nullptr, kovra::stylizedIcon(QStringLiteral(":/img/images/x.png"), 2));
        row.removeButton->setFixedSize(32, 32);
        connect(row.removeButton, &ButtonWidget::clicked, this, &OperateSystemForm::deleteMidiMap);
        first->addWidget(row.removeButton);
        insertBeforeSpacer(m_midiLayout, first);
        row.layouts << first;
        QBoxLayout *last = first;
        if (kind >= 0) {
            const auto addLine = [&](QWidget *widget) {
                widget->setFixedHeight(32);
                insertBeforeSpacer(m_midiLayout, widget);
            };
            row.invert = new QCheckBox(tr("Invert"));
            row.invert->setChecked(mapped.flags & MidiMapItem::FlagInvert);
            // Invert is locked while toggle mode is on; the toggle handler below keeps it so
            // without a rebuild.
            row.invert->setEnabled(!(mapped.flags & MidiMapItem::FlagToggle));
            connect(row.invert, &QCheckBox::clicked, this, [this, key](bool on) {
                editMidiItem(key, [on](MidiMapItem &m) {
                    m.flags = on ? m.flags | MidiMapItem::FlagInvert : m.flags & ~quint32(MidiMapItem::FlagInvert);
                }, false);
            });
            addLine(row.invert);
            if (kind == OperatedArgBool) {
                row.toggle = new QCheckBox(tr("Toggle mode"));
                row.toggle->setChecked(mapped.flags & MidiMapItem::FlagToggle);
                QCheckBox *invert = row.invert;
                connect(row.toggle, &QCheckBox::clicked, this, [this, key, invert](bool on) {
                    editMidiItem(key, [on](MidiMapItem &m) {
                        m.flags = on ? m.flags | MidiMapItem::FlagToggle : m.flags & ~quint32(MidiMapItem::FlagToggle);
                    }, false);
                    invert->setEnabled(!on);
                });
                addLine(row.toggle);
            }
            if (kind == OperatedArgInt || kind == OperatedArgFloat || kind == OperatedArgDouble) {
                row.normalize = new QCheckBox(tr("Normalize"));
                // The box is the reverse of FlagRaw: checked means the flag is not set. The
                // minimum and maximum boxes exist in the checked state alone, which is why this
                // handler asks for a rebuild and the other ones do not.
                row.normalize->setChecked(!(mapped.flags & MidiMapItem::FlagRaw));
                connect(row.normalize, &QCheckBox::clicked, this, [this, key](bool on) {
                    editMidiItem(key, [on](MidiMapItem &m) {
                        m.flags = on ? m.flags & ~quint32(MidiMapItem::FlagRaw) : m.flags | MidiMapItem::FlagRaw;
                    }, true);
                });
                addLine(row.normalize);
                if (row.normalize->isChecked()) {
                    QHBoxLayout *range = panelRow();
                    row.minimum = rangeBox(mapped.min);
                    row.maximum = rangeBox(mapped.max);
                    QDoubleSpinBox *minimum = row.minimum;
                    QDoubleSpinBox *maximum = row.maximum;
                    connect(minimum, &QDoubleSpinBox::editingFinished, this, [this, key, minimum] {
                        const double v = minimum->value();
                        editMidiItem(key, [v](MidiMapItem &m) { m.min = v; }, false);
                    });
                    connect(maximum, &QDoubleSpinBox::editingFinished, this, [this, key, maximum] {
                        const double v = maximum->value();
                        editMidiItem(key, [v](MidiMapItem &m) { m.max = v; }, false);
                    });
                    range->addWidget(minimum);
                    range->addWidget(maximum);
                    insertBeforeSpacer(m_midiLayout, range);
                    row.layouts << range;
                    last = range;
                }
            }
            if (kind == OperatedArgText) {
                // The box was already made and placed for every kind with an argument, so for text
                // it is hidden and later deleted with the row.
                row.invert->hide();
                QHBoxLayout *textRow = panelRow();
                row.text = new QLineEdit(mapped.fixedValue.toString());
                row.text->setMinimumWidth(40);
                row.text->setMaximumWidth(1200);
                row.text->setFixedHeight(32);
                QLineEdit *text = row.text;
                connect(text, &QLineEdit::editingFinished, this, [this, key, text] {
                    const QString value = text->text();
                    editMidiItem(key, [value](MidiMapItem &m) { m.fixedValue = value; }, false);
                });
                textRow->addWidget(text);
                insertBeforeSpacer(m_midiLayout, textRow);
                row.layouts << textRow;
                last = textRow;
            }
        } else {
            // Without arguments there is just the button line; this empty row carries the gap
            // below it.
            QHBoxLayout *empty = panelRow();
            insertBeforeSpacer(m_midiLayout, empty);
            row.layouts << empty;
            last = empty;
        }
        // The last layout of the group gets the bottom margin that sets it apart from the next
        // assignment.
        last->setContentsMargins(0, 0, 0, 14);
        m_midiRows.append(row);
    }
    if (items.size() < kMaxAssignments) {
        MidiAssignmentRow row;
        row.addNew = true;
        row.header = new QLabel(tr("Add new:"));
        row.header->setFixedHeight(40);
        row.header->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
        insertBeforeSpacer(m_midiLayout, row.header);
        row.learnButton = new ButtonWidget(tr("Click to midi learn"), nullptr);
        row.learnButton->setFixedHeight(32);
        row.learnButton->setMaximumWidth(1000);
        connect(row.learnButton, &ButtonWidget::clicked, this, &OperateSystemForm::startMidiCapture);
        // This button goes straight into the panel's layout, so the row's layout list stays empty
        // and clearAssignmentPanels has nothing to delete from it.
        insertBeforeSpacer(m_midiLayout, row.learnButton);
        m_midiRows.append(row);
    }
}

void OperateSystemForm::startMidiCapture()
{
    MidiController *midi = MidiController::instance();
    // Learning waits for an incoming message, which cannot come without an open input, so no learn
    // is started.
    if (!midi->hasOpenInput()) {
        QMessageBox::information(this, tr("Information"),
                                 tr("The project does not have any activated MIDI input device. You can enable "
                                    "device on 'Settings' tab."),
                                 QMessageBox::Ok);
        return;
    }
    QObject *source = sender();
    OperatedItem *item = currentOperatedItem();
    for (const MidiAssignmentRow &row : qAsConst(m_midiRows)) {
        if (row.learnButton != source)
            continue;
        if (!m_midiLearnTarget.isEmpty()) {
            // A second learn button ends the running learn.
            stopMidiCapture(m_midiLearnTarget, m_midiLearnKey < 0 ? quint32(-1) : quint32(m_midiLearnKey));
            return;
        }
        if (!item)
            return;
        m_midiLearnTarget = item->address();
        // -1 stands for a new assignment. The member is wider than the quint32 key, so -1 cannot
        // be mistaken for one.
        m_midiLearnKey = row.addNew ? -1 : qint64(row.key);
        // stopMidiCapture is called by the controller when a message was learned, and directly
        // when a button is clicked again. It disconnects itself, and the unique connection keeps
        // it from being called twice for one message.
        connect(midi, &MidiController::learnNewItem, this, &OperateSystemForm::stopMidiCapture,
                Qt::UniqueConnection);
        midi->setLearnForTarget(m_midiLearnTarget);
        // Just a label on the present button; the rebuild at the end of the learn brings the
        // normal text back.
        row.learnButton->setText(tr("learn..."));
        return;
    }
}

// Ends a learn with the key of the learned item, or with quint32(-1) when a new assignment was
// cancelled: then nothing is found or stored. Cancelling the learning of existing key 42 passes 42
// itself, so no options move, nothing is removed, and the item is written back unchanged.
void OperateSystemForm::stopMidiCapture(const QString &addr, quint32 hashItem)
{
    // A signal that arrives after the learn has ended is ignored.
    if (m_midiLearnTarget.isEmpty())
        return;
    MidiController *midi = MidiController::instance();
    // A copy is needed: startMidiCapture passes m_midiLearnTarget itself as addr, so the clear()
    // below empties addr as well. The search for the target's row then falls back to this copy.
    const QString target = m_midiLearnTarget;
    // Only a new assignment takes the defaults; one learned again keeps its options.
    const bool fresh = m_midiLearnKey == -1;
    const bool isNew = hashItem != quint32(-1);
    MidiMapItem learned;
    bool found = isNew && midi->mapItem(hashItem, &learned);
    // If key 42 was learned again as 77, then 77 takes over the flags, range and value of 42, and
    // 42 is removed. The same message learned once more gives the same key, and this block is
    // skipped.
    if (m_midiLearnKey != -1 && quint32(m_midiLearnKey) != hashItem && isNew) {
        // The old assignment learned again: its options move to the new message.
        MidiMapItem old;
        if (found && midi->mapItem(quint32(m_midiLearnKey), &old)) {
            learned.flags = old.flags;
            learned.min = old.min;
            learned.max = old.max;
            learned.value = old.value;
        }
        // Comes after the old item was read, because its options cannot be looked up once it is
        // removed.
        midi->removeMapItem(quint32(m_midiLearnKey));
    }
    m_midiLearnKey = 0;
    m_midiLearnTarget.clear();
    midi->setLearnForTarget(QString());
    disconnect(midi, &MidiController::learnNewItem, this, &OperateSystemForm::stopMidiCapture);

    // The options follow the learn target's own item, whatever row is current now.
    QTreeWidgetItem *targetRow = rowForAddress(addr.isEmpty() ? target : addr);
    auto *node = targetRow ? targetRow->data(1, Qt::DisplayRole).value<AddressTreeNode *>() : nullptr;
    OperatedItem *item = node ? node->operatedItem : nullptr;
    // Gives a new assignment the options that suit its first argument. An integer gets FlagRaw, so
    // its Normalize box starts unchecked; a text gets a fixed value to be edited in the panel.
    // Float and double get no extra flag here.
    if (found && fresh && item) {
        switch (argumentKind(item)) {
        case OperatedArgOnOff:
        case OperatedArgBool:
            learned.flags |= MidiMapItem::FlagIntegerTarget;
            break;
        case OperatedArgText:
            learned.fixedValue = QStringLiteral("Text");
            learned.flags |= MidiMapItem::FlagFixedValue;
            break;
        case OperatedArgInt:
            learned.flags |= MidiMapItem::FlagRaw;
            break;
        default:
            break;
        }
    }
    if (found)
        midi->updateMapItem(learned);
    // The icon goes to the learned address's row, which need not be the current one by now.
    if (isNew && targetRow)
        targetRow->setIcon(2, icon(kMidiIcon, 0));
    rebuildPanels();
}

void OperateSystemForm::deleteMidiMap()
{
    QObject *source = sender();
    for (const MidiAssignmentRow &row : qAsConst(m_midiRows)) {
        // Both buttons of a row are accepted as the sender. The "Add new" row has no key to remove
        // and is passed over.
        if (row.addNew || (row.learnButton != source && row.removeButton != source))
            continue;
        MidiController *midi = MidiController::instance();
        MidiMapItem item;
        // Read before the removal, since the item cannot be asked for its target afterwards. If it
        // is already gone, the current address is used instead.
        const QString target = midi->mapItem(row.key, &item) ? item.target : QString();
        midi->removeMapItem(row.key);
        OperatedItem *current = currentOperatedItem();
        const QString address = target.isEmpty() && current ? current->address() : target;
        // The MIDI icon goes with the last assignment of the address; while others remain, it
        // stays.
        if (midi->mapItemsForTarget(address).isEmpty()) {
            if (QTreeWidgetItem *currentRow = m_tree->currentItem())
                currentRow->setIcon(2, QIcon());
        }
        // Replaces the list this loop runs over, so the return has to follow directly.
        rebuildPanels();
        return;
    }
}
