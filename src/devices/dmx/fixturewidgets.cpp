/*
 * Builds the Qt widgets through which fixtures are chosen and edited, and takes them down again.
 * The chooser is a tree of devices with their fixtures that reports picks through a callback; the
 * row builder stores its widgets in the Fixture, where the show functions later find them. Those
 * functions change widgets with signals blocked, so that an update made by the program is not
 * handled as a user's edit. Removed widgets are hidden at once and deleted later from the event
 * loop, which lets a widget finish a signal it is still sending.
 */
#include "devices/dmx/fixturewidgets.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "devices/dmx/fixtureholder.h"
#include "devices/dmx/usbdevicesmanager.h"
#include "app/style/theme.h"
#include "params/widgets/buttonwidget.h"

QWidget *buildFixtureChooser(QWidget *parent, const QList<FixtureChooserDevice> &devices,
                             const PixelMappingElement &current, QObject *context,
                             std::function<void(int deviceId, int fixtureId)> choose)
{
    auto *w = new QWidget(parent);
    w->setBackgroundRole(QPalette::Window);
    w->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 8, 0, 0);
    auto *tree = new QTreeWidget(w);
    tree->setFrameShape(QFrame::NoFrame);
    tree->setColumnCount(4);
    tree->setHeaderLabels({QStringLiteral("Device"), QStringLiteral("Start ch."), QStringLiteral("Finish ch."),
                           QStringLiteral("Length")});
    tree->setExpandsOnDoubleClick(true);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    // Remembers the row that matches `current`, if there is one, so it can be selected once the
    // tree is filled and sorted.
    QTreeWidgetItem *currentItem = nullptr;
    for (const FixtureChooserDevice &d : devices) {
        auto *top = new QTreeWidgetItem(tree);
        top->setText(0, d.title);
        top->setFirstColumnSpanned(true);
        for (const Fixture *f : d.fixtures) {
            auto *item = new QTreeWidgetItem(top);
            // Channels are shown from 1 with the last one included: start 0 with 5 pixels of 4
            // channels gives 1, 20 and a length of 20.
            item->setText(1, QString::number(f->start + 1));
            item->setText(2, QString::number(f->start + f->length()));
            item->setText(3, QString::number(f->length()));
            // The ids sit in column 4, past the four visible columns 0 to 3, so they travel with
            // the row through sorting without being shown.
            item->setData(4, Qt::UserRole, d.id);
            item->setData(4, Qt::UserRole + 1, f->id);
            if (d.id == current.deviceId && f->id == current.elementId)
                currentItem = item;
        }
    }
    // Sorting is turned on after the tree is filled, so rows are not moved about while they are
    // still being given their texts.
    tree->setSortingEnabled(true);
    tree->sortByColumn(0, Qt::AscendingOrder);
    tree->expandAll();
    for (int c = 0; c < 4; ++c)
        tree->resizeColumnToContents(c);
    layout->addWidget(tree);
    // The preselection comes before the connect below. The other way round, opening the chooser
    // would already call `choose`, and the controller's callback would reset the element's pixel
    // offset to 0.
    if (currentItem) {
        tree->setCurrentItem(currentItem);
        tree->scrollToItem(currentItem, QAbstractItemView::PositionAtCenter);
    }
    // `context` bounds the connection's life: when it is destroyed, `choose` is no longer called.
    QObject::connect(tree, &QTreeWidget::currentItemChanged, context, [choose](QTreeWidgetItem *item) {
        // Device rows have no parent item, so selecting one picks nothing. The item is null when
        // the tree loses its current row.
        if (item && item->parent())
            choose(item->data(4, Qt::UserRole).toInt(), item->data(4, Qt::UserRole + 1).toInt());
    });
    return w;
}

QWidget *buildFixtureRowWidgets(Fixture *f, QWidget *parent, int offsetMax, int pixelsMax, int offsetWidth,
                                int pixelsWidth)
{
    // The row is built from the fixture's present values and connects no signals; the caller does
    // that afterwards, so the setValue() calls here cannot reach its handlers.
    auto *rowWidget = new QWidget(parent);
    auto *grid = new QGridLayout(rowWidget);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(2);
    const QFont small = kovra::theme::resizedFont(rowWidget->font(), -2);

    f->titleButton = new ButtonWidget(QString(), rowWidget);
    f->titleButton->setFixedHeight(32);
    f->titleButton->setMaximumWidth(1000);
    f->titleButton->setExclusiveGroup(UsbDevicesManager::pixelDeviceButtonGroup());
    grid->addWidget(f->titleButton, 0, 0, 1, 3);

    const char *const labels[] = {"Offset", "Pixel type", "Pixels"};
    QLabel *typeLabel = nullptr;
    for (int c = 0; c < 3; ++c) {
        auto *l = new QLabel(QString::fromLatin1(labels[c]), rowWidget);
        l->setFont(small);
        grid->addWidget(l, 1, c);
        // Kept because the label takes its status tip from the type editor, which is created
        // further down.
        if (c == 1)
            typeLabel = l;
    }
    f->offsetBox = new QSpinBox(rowWidget);
    // The range has to be set before the value, since a spin box clamps to its range: with the
    // default maximum of 99, a start of 300 would show as 99.
    f->offsetBox->setRange(0, offsetMax);
    // A width of 0 or less leaves the box without a limit of its own.
    if (offsetWidth > 0)
        f->offsetBox->setMaximumWidth(offsetWidth);
    f->offsetBox->setValue(f->start);
    f->typeEditor = createPixelTypeEditor(rowWidget);
    typeLabel->setStatusTip(f->typeEditor->statusTip());
    f->typeEditor->setEditText(f->pixelType.toString());
    f->pixelsBox = new QSpinBox(rowWidget);
    // The smallest count shown is 1, so a fixture with 0 pixels would show 1 here while its own
    // value stays 0.
    f->pixelsBox->setRange(1, pixelsMax);
    if (pixelsWidth > 0)
        f->pixelsBox->setMaximumWidth(pixelsWidth);
    f->pixelsBox->setValue(f->pixels);
    grid->addWidget(f->offsetBox, 2, 0);
    grid->addWidget(f->typeEditor, 2, 1);
    grid->addWidget(f->pixelsBox, 2, 2);

    f->totalLabel = new QLabel(rowWidget);
    f->totalLabel->setFont(small);
    f->totalLabel->setStyleSheet(QStringLiteral("QLabel { color: #AAAAAA }"));
    grid->addWidget(f->totalLabel, 3, 0, 1, 3);
    f->rowWidget = rowWidget;
    return rowWidget;
}

FixtureListSection addFixtureListSection(QWidget *panel, QVBoxLayout *layout)
{
    FixtureListSection section;
    auto *title = new QLabel(QStringLiteral("Fixture list"), panel);
    title->setAlignment(Qt::AlignCenter);
    title->setFixedHeight(46);
    layout->addWidget(title);
    // Handed back empty; the caller keeps the pointer and puts the fixture rows into it, above the
    // buttons.
    section.list = new QVBoxLayout();
    section.list->setSpacing(24);
    layout->addLayout(section.list);
    layout->addSpacing(32);
    auto *buttons = new QHBoxLayout();
    section.add = new ButtonWidget(QStringLiteral("Add fixture"), panel);
    section.remove = new ButtonWidget(QStringLiteral("Delete"), panel);
    for (ButtonWidget *b : {section.add, section.remove}) {
        b->setFixedHeight(24);
        b->setSmallFont(true);
        buttons->addWidget(b);
    }
    section.add->setObjectName(QStringLiteral("addFixture"));
    section.remove->setObjectName(QStringLiteral("deleteFixture"));
    layout->addLayout(buttons);
    return section;
}

void clearWidgetLayout(QVBoxLayout *layout)
{
    // A null layout is accepted and does nothing. takeAt() hands over the item, and deleting an
    // item does not delete its widget, so the two are disposed of separately.
    while (layout && layout->count() > 0) {
        QLayoutItem *item = layout->takeAt(0);
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

void deleteFixtures(QMap<int, Fixture *> &fixtures, bool panelAlive)
{
    for (Fixture *f : qAsConst(fixtures)) {
        // Row pointers are plain pointers that are not reset when the panel destroys its children,
        // so with the panel gone they must not even be read through.
        if (panelAlive && f->rowWidget) {
            f->rowWidget->hide();
            f->rowWidget->deleteLater();
        }
        delete f;
    }
    // Emptied so that no deleted fixture can be looked up. Locking is left to the caller.
    fixtures.clear();
}

void showFixtureSelected(Fixture *f)
{
    if (!f->titleButton || f->titleButton->isPushed())
        return;
    // With signals blocked, the click changes the button's state but does not reach the handler
    // that emits choicedDevice. The former blocking state is put back, not simply false, in case a
    // caller had blocked the button already.
    const bool was = f->titleButton->blockSignals(true);
    f->titleButton->click();
    f->titleButton->blockSignals(was);
}

void showFixtureValues(Fixture *f)
{
    // Both boxes are null until the row is built, and then there is nothing to refresh.
    if (!f->offsetBox || !f->pixelsBox)
        return;
    // Without blocking, each setValue() that changes a box would emit valueChanged, and the first
    // could be handled while the second box still shows the old number.
    const bool a = f->offsetBox->blockSignals(true), b = f->pixelsBox->blockSignals(true);
    f->offsetBox->setValue(f->start);
    f->pixelsBox->setValue(f->pixels);
    f->offsetBox->blockSignals(a);
    f->pixelsBox->blockSignals(b);
}
