/*
 * Asks for the two counts of a new grid, using one small form for rectangular and radial grids.
 * The constructor sets up the rectangular case, and askRadialGrid() changes the captions and
 * ranges before showing it. Both functions run the form modally and write their output pointers
 * only when they return true.
 */
#include "mainwindow/customgridform.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Gives the free functions below a translation lookup, as they have no class tr() to call.
QString tr(const char *text)
{
    return QCoreApplication::translate("formCustomGrid", text);
}

} // namespace

CustomGridForm::CustomGridForm(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("formCustomGrid"));
    setWindowModality(Qt::WindowModal);
    resize(320, 180);
    setWindowIcon(QIcon(QStringLiteral(":/icons/icon.ico")));
    setWindowTitle(tr("Custom grid..."));
    // A dialog is a window of its own and does not inherit its parent's palette, so the colours
    // are copied.
    if (parent)
        setPalette(parent->palette());

    auto *grid = new QGridLayout;
    label = new QLabel(tr("by width"), this);
    label->setObjectName(QStringLiteral("label"));
    label_2 = new QLabel(tr("by height"), this);
    label_2->setObjectName(QStringLiteral("label_2"));
    spinX = new QSpinBox(this);
    spinX->setObjectName(QStringLiteral("spinX"));
    spinY = new QSpinBox(this);
    spinY->setObjectName(QStringLiteral("spinY"));
    for (QSpinBox *spin : {spinX, spinY}) {
        spin->setRange(1, 32);
        spin->setValue(3);
        spin->setMinimumHeight(32);
    }
    grid->addWidget(label, 0, 0);
    grid->addWidget(spinX, 1, 0);
    grid->addWidget(label_2, 0, 1);
    grid->addWidget(spinY, 1, 1);

    // Both ask functions replace this hint with the one about the total before the form appears.
    label_3 = new QLabel(tr("Values from 1 to 32"), this);
    label_3->setObjectName(QStringLiteral("label_3"));
    label_3->setIndent(9);

    btnOk = new QPushButton(tr("OK"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setAutoDefault(false);
    btnCancel = new QPushButton(tr("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    auto *buttons = new QHBoxLayout;
    for (QPushButton *b : {btnOk, btnCancel}) {
        b->setMinimumHeight(32);
        buttons->addWidget(b);
    }
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(label_3);
    layout->addLayout(buttons);
}

namespace kovra {

// The product needs no check here: the largest choice, 32 x 32, is exactly the 1024 slices
// allowed.
bool askCustomGrid(QWidget *parent, int *columns, int *rows)
{
    CustomGridForm form(parent);
    form.label_3->setText(tr("Total max. 1024 slices"));
    if (form.exec() != QDialog::Accepted)
        return false;
    *columns = form.spinX->value();
    *rows = form.spinY->value();
    return true;
}

// For example 3 x 3 makes 9 slices and gives 1, while 2 x 5 makes 10 and gives 0.
int customGridQuality(int columns, int rows)
{
    return columns * rows <= 9 ? 1 : 0;
}

bool askRadialGrid(QWidget *parent, int *sectors, int *rings)
{
    CustomGridForm form(parent);
    form.label->setText(tr("sectors:"));
    form.label_2->setText(tr("rings:"));
    form.label_3->setText(tr("Total max. 1024 slices"));
    // The new minimum lifts the preset 3 to 4 sectors. These ranges reach 64 x 32 = 2048, so the
    // product must be checked: 64 x 16 = 1024 passes, 64 x 17 = 1088 does not.
    form.spinX->setRange(4, 64);
    form.spinY->setRange(1, 32);
    form.spinY->setValue(3);
    // The form lives outside the loop, which is why a retry finds the entered values again.
    for (;;) {
        if (form.exec() != QDialog::Accepted)
            return false;
        if (form.spinX->value() * form.spinY->value() <= kMaxGridSlices) {
            *sectors = form.spinX->value();
            *rings = form.spinY->value();
            return true;
        }
        // Any answer but Retry, closing the box included, ends the question.
        if (QMessageBox::warning(parent, QObject::tr("Error"), QObject::tr("The total number of slices more than 1024."),
                                 QMessageBox::Retry | QMessageBox::Cancel)
            != QMessageBox::Retry)
            return false;
    }
}

} // namespace kovra
