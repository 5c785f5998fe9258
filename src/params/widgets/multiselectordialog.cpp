/*
 * A dialog with a checkable list under an "All" row that sums up the others. setUncheckedItems
 * loads a selection and uncheckedItems reads it back; in between, onItemClicked keeps both sides
 * in step, passing a click on "All" down to the rows and working out the state of "All" from them
 * after any other click. The choices are looked up by text in itemsByText, which leaves "All" out,
 * so its size is the number to compare against.
 */
#include "params/widgets/multiselectordialog.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

MultiSelectorDialog::MultiSelectorDialog(const QStringList &list, QWidget *parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , texts(list)
{
    setObjectName(QStringLiteral("MultiSelectorDialog"));
    setWindowTitle(tr("Dialog"));
    resize(236, 357);
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(8);
    layout->setContentsMargins(8, 8, 8, 8);

    listWidget = new QListWidget(this);
    listWidget->setObjectName(QStringLiteral("listWidget"));
    listWidget->setAutoFillBackground(true);
    listWidget->viewport()->setAutoFillBackground(true);
    listWidget->viewport()->setBackgroundRole(QPalette::Window);
    listWidget->setFrameShape(QFrame::NoFrame);
    listWidget->setFrameShadow(QFrame::Plain);
    listWidget->setLineWidth(0);
    listWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listWidget->setSpacing(2);
    layout->addWidget(listWidget);

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                     Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setCenterButtons(true);
    buttonBox->setMinimumHeight(46);
    for (QAbstractButton *b : buttonBox->buttons()) {
        b->setFixedHeight(46);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setMinimumSize(46, 46);
        b->setMaximumSize(300, 46);
    }
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // This row has to be created first: setAll counts on it being at index 0.
    allRow = new QListWidgetItem(tr("All"), listWidget);
    allRow->setFlags(allRow->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsUserTristate);
    allRow->setCheckState(Qt::Unchecked);
    for (const QString &text : texts) {
        auto *row = new QListWidgetItem(text, listWidget);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(Qt::Unchecked);
        itemsByText.insert(text, row);
    }
    // itemClicked comes from the mouse only, so setCheckState calls in the code do not lead back
    // into onItemClicked.
    connect(listWidget, &QListWidget::itemClicked, this, &MultiSelectorDialog::onItemClicked);
}

MultiSelectorDialog::~MultiSelectorDialog() = default;

// Starts at 1 to leave the "All" row alone; callers set that one themselves.
void MultiSelectorDialog::setAll(Qt::CheckState state)
{
    for (int i = 1; i < listWidget->count(); ++i)
        listWidget->item(i)->setCheckState(state);
}

// Checks every row and then clears the named ones, so the earlier state does not matter. A text
// that is not in the list is skipped and not counted: with 5 rows, two known names and an unknown
// one give found = 2 and a partial "All".
void MultiSelectorDialog::setUncheckedItems(const QStringList &unchecked)
{
    listWidget->setUpdatesEnabled(false);
    setAll(Qt::Checked);
    int found = 0;
    for (const QString &text : unchecked) {
        if (QListWidgetItem *row = itemsByText.value(text)) {
            row->setCheckState(Qt::Unchecked);
            ++found;
        }
    }
    // This test comes first, so a dialog without choices, where both numbers are 0, shows "All"
    // unchecked.
    if (found == itemsByText.size())
        allRow->setCheckState(Qt::Unchecked);
    else if (found == 0)
        allRow->setCheckState(Qt::Checked);
    else
        allRow->setCheckState(Qt::PartiallyChecked);
    listWidget->setUpdatesEnabled(true);
}

// Only the choices are searched, so "All" is not part of the result even when it is unchecked.
QStringList MultiSelectorDialog::uncheckedItems() const
{
    QStringList result;
    for (auto it = itemsByText.cbegin(); it != itemsByText.cend(); ++it)
        if (it.value()->checkState() == Qt::Unchecked)
            result << it.key();
    return result;
}

void MultiSelectorDialog::onItemClicked(QListWidgetItem *item)
{
    if (item == allRow) {
        listWidget->setUpdatesEnabled(false);
        // A click takes a tristate box from unchecked to partial, then to checked. Partial should
        // only arise from mixed rows, so it is raised to checked, and clicking "All" switches
        // between everything and nothing.
        if (allRow->checkState() == Qt::PartiallyChecked)
            allRow->setCheckState(Qt::Checked);
        if (allRow->checkState() == Qt::Checked)
            setAll(Qt::Checked);
        else
            setAll(Qt::Unchecked);
        listWidget->setUpdatesEnabled(true);
        return;
    }
    // The rows are counted afresh at each click. Of 3 rows, 0 checked clears "All", 3 check it,
    // and 1 or 2 make it partial.
    int checked = 0;
    for (const QListWidgetItem *row : qAsConst(itemsByText))
        if (row->checkState() == Qt::Checked)
            ++checked;
    if (checked == 0)
        allRow->setCheckState(Qt::Unchecked);
    else if (checked == itemsByText.size())
        allRow->setCheckState(Qt::Checked);
    else
        allRow->setCheckState(Qt::PartiallyChecked);
}
