#pragma once
#include <QDialog>

class QLabel;
class QPushButton;
class QSpinBox;

// The "Custom grid..." form of the new-project grids: two counts and OK.
class CustomGridForm : public QDialog
{
    Q_OBJECT
public:
    explicit CustomGridForm(QWidget *parent);

    QLabel *label = nullptr;
    QLabel *label_2 = nullptr;
    QLabel *label_3 = nullptr;
    QSpinBox *spinX = nullptr;
    QSpinBox *spinY = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;
};

namespace kovra {

constexpr int kMaxGridSlices = 1024;

// Columns and rows of a custom rectangular grid; false when cancelled.
bool askCustomGrid(QWidget *parent, int *columns, int *rows);
// The slices' mesh quality of a rectangular grid: Medium up to nine slices.
int customGridQuality(int columns, int rows);
// Sectors and rings of a radial grid of at most 1024 slices; a larger
// product asks again with the values left as they were (Retry) or ends the
// command (Cancel, false).
bool askRadialGrid(QWidget *parent, int *sectors, int *rings);

} // namespace kovra
