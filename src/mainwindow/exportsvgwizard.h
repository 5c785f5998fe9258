#pragma once
#include <QWizard>

class Area;
class Element;
class QCheckBox;
class QPainter;
class QRadioButton;
class WorkContext;

// What to export (all slices, the current one or the selected points'
// slices) and as what (SVG or PNG); asks for the file after it is accepted.
class ExportSVGWizard : public QWizard
{
    Q_OBJECT
public:
    explicit ExportSVGWizard(QWidget *parent = nullptr);

    // Runs the wizard modally and writes the file when it is accepted.
    void runExport(WorkContext *context);
    // The drawing of the chosen elements in picture coordinates of W x H.
    void paintExport(QPainter &painter);

    // (x, y) of the output map's unit square to picture pixels (y down).
    static QPolygonF toExportPolygon(const QPolygonF &polygon, QSize size);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void drawElement(QPainter &painter, Element *element, bool contour, bool masks);
    void drawSelected(QPainter &painter, bool contour, bool masks);
    QString askFile(const QString &title, const QString &filter, const QString &suffix);

    WorkContext *m_context = nullptr;
    QSize m_size;
    QRadioButton *m_all = nullptr;
    QRadioButton *m_current = nullptr;
    QRadioButton *m_selected = nullptr;
    QCheckBox *m_areas = nullptr;
    QCheckBox *m_masks = nullptr;
    QRadioButton *m_svg = nullptr;
    QRadioButton *m_png = nullptr;
};

// The export of the main window's Project -> "Export..." entry.
void showExportSvgWizard(WorkContext *context, QWidget *parent);
