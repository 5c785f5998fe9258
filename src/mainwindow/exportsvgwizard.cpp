/*
 * Draws slice outlines and mask shapes in black and saves them as an SVG or PNG file. runExport()
 * shows the wizard, notes the context and the picture size, and opens a painter on the chosen
 * target. paintExport() then picks the elements by the radio buttons, and drawElement() paints
 * each of them. Since painting reads the stored context and size, runExport() has to set them
 * first. The picture is encoded in memory and reaches the disk only in one final write.
 */
#include "mainwindow/exportsvgwizard.h"

#include "geometry/area.h"
#include "geometry/primitivecontour.h"
#include "project/project.h"
#include "render/canvas/canvas.h"
#include "core/workcontext.h"

#include <QBuffer>
#include <QCheckBox>
#include <algorithm>
#include <QCoreApplication>
#include <QDebug>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QGridLayout>
#include <QGroupBox>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadioButton>
#include <QSaveFile>
#include <QSvgGenerator>
#include <QVBoxLayout>
#include <QWizardPage>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("WizardExportSVG", text);
}

// Builds a closed path, because drawElement() has to subtract one shape from another and polygons
// drawn directly offer no such step.
QPainterPath oddEvenPath(const QPolygonF &polygon)
{
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addPolygon(polygon);
    path.closeSubpath();
    return path;
}

// The file whole or not at all: the encoders do not check their writes, so
// the picture is made in memory and the old file stays when a write fails.
void writeWhole(const QString &path, const QByteArray &bytes)
{
    // Unbuffered writing makes a full disk show up in the result of write(). The target is
    // replaced only by commit(); if any step fails, the temporary file is dropped.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(bytes) != bytes.size() || !file.commit())
        qWarning().noquote() << "Export: can not write" << path << ":" << file.errorString();
}

} // namespace

ExportSVGWizard::ExportSVGWizard(QWidget *parent)
    : QWizard(parent)
{
    setObjectName(QStringLiteral("WizardExportSVG"));
    setWindowTitle(tr("Export..."));
    setWizardStyle(QWizard::ClassicStyle);
    setWindowModality(Qt::ApplicationModal);
    setModal(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setSizeGripEnabled(false);

    auto *page = new QWizardPage(this);
    page->setObjectName(QStringLiteral("wizardPage1"));
    page->setTitle(tr("Export wizard"));
    page->setSubTitle(tr("Settings"));
    auto *layout = new QVBoxLayout(page);

    auto *what = new QGroupBox(tr("For export"), page);
    what->setObjectName(QStringLiteral("groupBox"));
    QPalette palette = what->palette();
    palette.setColor(QPalette::Window, QColor(170, 170, 255));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Disabled, QPalette::Base, QColor(170, 170, 255));
    what->setPalette(palette);
    auto *whatLayout = new QVBoxLayout(what);
    const auto radio = [](const char *name, const QString &text, QWidget *parent) {
        auto *r = new QRadioButton(text, parent);
        r->setObjectName(QLatin1String(name));
        return r;
    };
    // Radio buttons exclude each other among siblings of one parent. The separate group boxes thus
    // keep this choice independent of the format choice below.
    m_all = radio("radioAll", tr("All"), what);
    m_current = radio("radioCurrent", tr("Current"), what);
    m_selected = radio("radioSelected", tr("Selected"), what);
    m_all->setChecked(true);
    for (QRadioButton *r : {m_all, m_current, m_selected})
        whatLayout->addWidget(r);
    layout->addWidget(what);

    m_areas = new QCheckBox(tr("Render slices contour"), page);
    m_areas->setObjectName(QStringLiteral("checkRenderAreas"));
    m_masks = new QCheckBox(tr("Render shapes of masks"), page);
    m_masks->setObjectName(QStringLiteral("checkRenderMasks"));
    m_areas->setChecked(true);
    m_masks->setChecked(true);
    layout->addWidget(m_areas);
    layout->addWidget(m_masks);

    auto *format = new QGroupBox(tr("Format"), page);
    format->setObjectName(QStringLiteral("groupBox_2"));
    auto *formatLayout = new QGridLayout(format);
    m_svg = radio("radioSVG", tr("SVG - Scalable Vector Graphics"), format);
    m_png = radio("radioPNG", tr("PNG"), format);
    m_svg->setChecked(true);
    formatLayout->addWidget(m_svg, 0, 0);
    formatLayout->addWidget(m_png, 1, 0);
    layout->addWidget(format);
    addPage(page);
    resize(462, 396);
}

// The larger value is taken for width and height separately: a hint of 500 x 380 gives a minimum
// of 500 x 396.
void ExportSVGWizard::showEvent(QShowEvent *event)
{
    QWizard::showEvent(event);
    // The form's size, or what the shown page's texts need in the theme's
    // fonts when that is more: a fixed size would squeeze the choices over
    // each other.
    setMinimumSize(minimumSizeHint().expandedTo(QSize(462, 396)));
}

// Scales to the last pixel index and turns y over. At 1920 x 1080 the point (0, 0) becomes (0,
// 1079) and (1, 1) becomes (1919, 0). Points outside the unit square are not clamped and land
// outside the picture.
QPolygonF ExportSVGWizard::toExportPolygon(const QPolygonF &polygon, QSize size)
{
    QPolygonF out;
    out.reserve(polygon.size());
    for (const QPointF &p : polygon)
        out.append(QPointF((size.width() - 1) * p.x(), (size.height() - 1) * (1.0 - p.y())));
    return out;
}

// Ignores null and anything that is not a slice, so callers may pass elements unchecked; the test
// also justifies the cast to Area.
void ExportSVGWizard::drawElement(QPainter &painter, Element *element, bool contour, bool masks)
{
    if (!element || !element->isKind(KindSlice))
        return;
    auto *slice = static_cast<Area *>(element);
    const QPolygonF outline = toExportPolygon(slice->outputPolygon(), m_size);
    if (contour) {
        // Needed for every slice, as the masks of the one drawn before leave a black brush in the
        // painter.
        painter.setBrush(Qt::NoBrush);
        painter.drawPolygon(outline, Qt::OddEvenFill);
    }
    if (!masks)
        return;
    painter.setBrush(QBrush(Qt::black, Qt::SolidPattern));
    for (const PrimitiveContour *mask : slice->mappedOutputMasks()) {
        const QPolygonF shape = toExportPolygon(*mask, m_size);
        // A flagged mask is painted inverted: the slice is filled except for the shape. Otherwise
        // the shape itself is filled.
        if (mask->flag)
            painter.drawPath(oddEvenPath(outline).subtracted(oddEvenPath(shape)));
        else
            painter.drawPolygon(shape, Qt::OddEvenFill);
    }
}

// Works from selected points, not selected slices. It first tallies the points per slice corner
// set and per mask contour, then compares the tallies with the full counts to find what is wholly
// selected.
void ExportSVGWizard::drawSelected(QPainter &painter, bool contour, bool masks)
{
    auto *canvas = qobject_cast<Canvas *>(m_context->canvas());
    if (!canvas)
        return;
    QHash<MapPrimitive *, int> corners;
    QHash<MapPrimitive *, QHash<int, int>> maskPoints;
    for (const CanvasPointInfo &point : canvas->selectedPoints()) {
        if (!point.primitive)
            continue;
        // A negative contour marks a corner of the primitive itself; other values are the index of
        // a mask contour.
        if (point.contour < 0)
            ++corners[point.primitive];
        else
            ++maskPoints[point.primitive][point.contour];
    }
    if (contour) {
        // A slice counts when all its corners are: four, three for a triangle.
        for (auto it = corners.cbegin(); it != corners.cend(); ++it)
            if (it.key()->isKind(KindSlice) && it.value() >= it.key()->cornerCount())
                drawElement(painter, it.key(), true, false);
    }
    if (!masks)
        return;
    for (auto it = maskPoints.cbegin(); it != maskPoints.cend(); ++it) {
        if (!it.key()->isKind(KindSlice))
            continue;
        const QList<PrimitiveContour *> &shapes = static_cast<Area *>(it.key())->mappedOutputMasks();
        // One wholly selected shape is enough, and drawElement() then draws all masks of that
        // slice.
        bool whole = false;
        for (auto m = it.value().cbegin(); m != it.value().cend() && !whole; ++m) {
            // The index comes from the canvas selection, so it is checked against the slice's list
            // before use.
            if (m.key() >= shapes.size())
                continue;
            const PrimitiveContour *shape = shapes[m.key()];
            // Negative entries in the index list are not counted as points. With indices 4, 5, -1,
            // 6 the shape has three points, and three selected ones make it whole.
            const int points = int(std::count_if(shape->indices.cbegin(), shape->indices.cend(),
                                                  [](qint32 index) { return index >= 0; }));
            // Without the test for zero, a shape with no countable points would pass as wholly
            // selected.
            whole = points > 0 && m.value() >= points;
        }
        if (whole)
            drawElement(painter, it.key(), false, true);
    }
}

void ExportSVGWizard::paintExport(QPainter &painter)
{
    // A cosmetic pen of width 0 stays one pixel wide whatever the painter's scale.
    QPen pen(Qt::black, 0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    pen.setCosmetic(true);
    painter.setPen(pen);
    const bool contour = m_areas->isChecked();
    const bool masks = m_masks->isChecked();
    Project *project = m_context->project();
    if (!project)
        return;
    if (m_all->isChecked()) {
        for (MapPrimitive *slice : project->areas(false))
            drawElement(painter, slice, contour, masks);
    } else if (m_current->isChecked()) {
        Element *current = project->currentElement();
        // This test lets through more than slices; drawElement() drops the rest.
        if (current && current->isKind(KindPrimitive))
            drawElement(painter, current, contour, masks);
    } else {
        drawSelected(painter, contour, masks);
    }
}

// Returns an empty string when the dialog is cancelled, which both callers in runExport() take as
// the end of the export.
QString ExportSVGWizard::askFile(const QString &title, const QString &filter, const QString &suffix)
{
    QFileDialog dialog(nullptr, QString(), QString(), QString());
    QFileIconProvider icons;
    dialog.setIconProvider(&icons);
    dialog.setWindowTitle(title);
    dialog.setNameFilter(filter);
    // Added when the typed name has no suffix: "plan" becomes "plan.svg" for the SVG case.
    dialog.setDefaultSuffix(suffix);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

void ExportSVGWizard::runExport(WorkContext *context)
{
    m_context = context;
    if (exec() != QDialog::Accepted) {
        qDebug() << "Export canceled.";
        return;
    }
    // Read only after acceptance. Without a project the size is invalid and counts as empty, so
    // the export ends before a file is asked for.
    m_size = context->project() ? context->project()->targetSize() : QSize();
    if (m_size.isEmpty())
        return;
    if (m_svg->isChecked()) {
        const QString path = askFile(tr("Save SVG file"), QStringLiteral("SVG files(*.svg *xml);"), QStringLiteral("svg"));
        if (path.isEmpty())
            return;
        QBuffer bytes;
        bytes.open(QIODevice::WriteOnly);
        QSvgGenerator generator;
        generator.setOutputDevice(&bytes);
        generator.setSize(m_size);
        generator.setResolution(96); // CSS pixels: the drawing is W x H px wide
        generator.setViewBox(QRect(QPoint(0, 0), m_size));
        generator.setTitle(tr("SVG export from KOVRA 2"));
        generator.setDescription(tr("An SVG created by the Talvenir KOVRA 2"));
        QPainter painter;
        painter.begin(&generator);
        paintExport(painter);
        // The generator writes its document when painting ends, so the buffer must not be read
        // before this.
        painter.end();
        writeWhole(path, bytes.data());
        return;
    }
    // Drawn before the dialog: the picture is the project as accepted.
    QPixmap pixmap(m_size);
    // A new pixmap has undefined contents; this makes the background transparent.
    pixmap.fill(QColor(0, 0, 0, 0));
    {
        // The inner block ends the painter before the pixmap is encoded.
        QPainter painter(&pixmap);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::HighQualityAntialiasing);
        paintExport(painter);
    }
    const QString path = askFile(tr("Save PNG file"), QStringLiteral("PNG files ( *.png )"), QStringLiteral("png"));
    if (path.isEmpty())
        return;
    QBuffer bytes;
    bytes.open(QIODevice::WriteOnly);
    // When encoding fails nothing is written, and an existing file stays as it was.
    if (!pixmap.save(&bytes, "PNG"))
        qWarning().noquote() << "Export: can not encode the PNG picture";
    else
        writeWhole(path, bytes.data());
}

void showExportSvgWizard(WorkContext *context, QWidget *parent)
{
    ExportSVGWizard wizard(parent);
    wizard.setModal(true);
    wizard.setWizardStyle(QWizard::ClassicStyle);
    wizard.runExport(context);
}
