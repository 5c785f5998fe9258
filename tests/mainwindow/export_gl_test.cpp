// Project -> "Export..." on the real main window: the wizard and the file
// dialog write the slices' outlines and masks as SVG (rendered here by
// rsvg-convert) and as PNG.
#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QRadioButton>
#include <QTimer>
#include <functional>

#include "geometry/area.h"
#include "geometry/groupprimitives.h"
#include "geometry/vectormask.h"
#include "mainwindow/exportsvgwizard.h"
#include "mainwindowfixture.h"
#include "params/parameter.h"
#include "project/project.h"
#include "render/canvas/canvas.h"
#include "support/testutil.h"

namespace kovra::test {
namespace {

constexpr int W = 1280;
constexpr int H = 720;

bool withWizard(QAction *action, const std::function<void(ExportSVGWizard *)> &steps)
{
    return withModalDialog<ExportSVGWizard>(action, steps);
}

void choose(ExportSVGWizard *wizard, const char *what, const char *format)
{
    wizard->findChild<QRadioButton *>(QLatin1String(what))->setChecked(true);
    wizard->findChild<QRadioButton *>(QLatin1String(format))->setChecked(true);
}

void finish(ExportSVGWizard *wizard)
{
    wizard->button(QWizard::FinishButton)->click();
}

QImage rasterise(const QString &svg)
{
    const QString png = svg + QStringLiteral(".png");
    QProcess rsvg;
    // The size is written in millimetres: rendered at the view box's W x H.
    rsvg.start(QStringLiteral("rsvg-convert"), {QStringLiteral("-w"), QString::number(W), QStringLiteral("-h"),
                                                QString::number(H), QStringLiteral("-o"), png, svg});
    if (!rsvg.waitForFinished(30000) || rsvg.exitCode() != 0)
        return QImage();
    return QImage(png).convertToFormat(QImage::Format_ARGB32);
}

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Picture pixel of a map point, y up in the map and down in the picture.
QPoint pixelOf(QPointF map)
{
    return QPoint(qRound((W - 1) * map.x()), qRound((H - 1) * (1 - map.y())));
}

struct ExportTest : MainWindowTest
{
    // The left half carries a plain mask in its lower part, the right half
    // an inverted one.
    void open()
    {
        const QString file = dir.filePath(QStringLiteral("masks.kva"));
        ASSERT_TRUE(writeImageProject(file, dir.path(),
                                      {{QRectF(0, 0, 0.5, 1), Qt::red}, {QRectF(0.5, 0, 0.5, 1), Qt::blue}},
                                      [](Project *p) {
                                          const QList<MapPrimitive *> slices = p->areas(false);
                                          for (int i = 0; i < 2; ++i) {
                                              auto *slice = static_cast<Area *>(slices[i]);
                                              auto *mask = new VectorMask(slice, VectorMask::OutputMap);
                                              for (QPointF q : {QPointF(0.25, 0.1), QPointF(0.75, 0.1),
                                                                QPointF(0.75, 0.4), QPointF(0.25, 0.4)})
                                                  mask->appendPoint(FigurePoint(q));
                                              mask->invertParameter()->setValue(i == 1);
                                              slice->outputVectorMasks() << mask;
                                          }
                                      }));
        make(QString(), file);
        window->resize(1400, 900);
        window->show();
        ASSERT_TRUE(waitFor([&] { return window->isInitCompleted() && context->isOpenGLReady(); }, 30000));
        ASSERT_TRUE(waitFor(
            [&] {
                const QList<MapPrimitive *> slices = project()->areas(false);
                return slices.size() == 2 && static_cast<Area *>(slices[0])->mappedOutputMasks().size() == 1
                       && static_cast<Area *>(slices[1])->mappedOutputMasks().size() == 1;
            },
            10000));
        ASSERT_EQ(project()->targetSize(), QSize(W, H));
    }
    // Exports through the menu entry, the wizard and the file dialog.
    bool exportAs(const char *what, const char *format, const QString &path, ModalAnswerer &answers)
    {
        answers.answerFile(path);
        return withWizard(action("actionImgExport"), [&](ExportSVGWizard *wizard) {
            choose(wizard, what, format);
            finish(wizard);
        });
    }
};

// Both formats show the masks as drawn: the plain mask filled, the inverted
// one as the slice outside it, map (0, 0) at the picture's bottom-left.
// "Selected" takes the slices whose corners or masks are selected;
// "Current" on a group and both boxes off draw nothing; a cancelled wizard
// or file dialog and a failing write leave no file.
// One test: a binary holds one GL main window.
TEST_F(ExportTest, WritesTheMasksAndNothingElse)
{
    open();
    QAction *entry = action("actionImgExport");
    ASSERT_TRUE(entry->isEnabled());
    ASSERT_TRUE(window->form()->menuProject->actions().contains(entry));

    ModalAnswerer answers;
    const QString svg = dir.filePath(QStringLiteral("out.svg"));
    const QString png = dir.filePath(QStringLiteral("out.png"));
    ASSERT_TRUE(exportAs("radioAll", "radioSVG", svg, answers));
    ASSERT_TRUE(exportAs("radioAll", "radioPNG", png, answers));
    EXPECT_EQ(answers.texts, (QStringList{QStringLiteral("file dialog: Save SVG file"),
                                          QStringLiteral("file dialog: Save PNG file")}));

    const QByteArray text = contents(svg);
    EXPECT_TRUE(text.contains("viewBox=\"0 0 1280 720\"")) << text.left(600).constData();
    EXPECT_TRUE(text.contains("width=\"338.") && text.contains("height=\"190.")); // mm at 96 dpi
    EXPECT_TRUE(text.contains("<title>SVG export from KOVRA 2</title>"));
    EXPECT_TRUE(text.contains("<desc>An SVG created by the Talvenir KOVRA 2</desc>"));

    const QImage fromSvg = rasterise(svg);
    const QImage fromPng = QImage(png).convertToFormat(QImage::Format_ARGB32);
    for (const QImage &image : {fromSvg, fromPng}) {
        ASSERT_EQ(image.size(), QSize(W, H));
        const struct {
            QPointF map;
            bool black;
        } probes[] = {
            {{0.25, 0.25}, true},  // inside the plain mask
            {{0.25, 0.75}, false}, // the left slice above its mask
            {{0.06, 0.25}, false}, // beside the plain mask
            {{0.75, 0.25}, false}, // inside the inverted mask: a hole
            {{0.75, 0.75}, true},  // the right slice outside its mask
            {{0.56, 0.25}, true},
            {{0.0, 0.0}, true},    // the outline's corner at the bottom-left
            {{1.0, 1.0}, true},    // and the top-right one
        };
        for (const auto &probe : probes) {
            const QRgb pixel = image.pixel(pixelOf(probe.map));
            if (probe.black)
                EXPECT_GT(qAlpha(pixel), 100) << probe.map.x() << "," << probe.map.y();
            else
                EXPECT_EQ(qAlpha(pixel), 0) << probe.map.x() << "," << probe.map.y();
            if (probe.black)
                EXPECT_LT(qRed(pixel) + qGreen(pixel) + qBlue(pixel), 60);
        }
        EXPECT_EQ(qAlpha(image.pixel(0, H - 1)), qAlpha(image.pixel(pixelOf({0, 0}))));
    }

    // "Selected": a slice's outline when all its corners are, a slice's
    // masks when all points of one of them are.
    Canvas *canvas = window->canvas();
    const QList<MapPrimitive *> slices = project()->areas(false);
    const auto exportSelected = [&](int editMode, int current, const QRectF &points, const QString &name) {
        project()->setInputMode(false);
        project()->setEditMode(editMode);
        project()->setCurrentElementById(slices[current]->id());
        canvas->rebuildEditEntries(false);
        canvas->restartCurrentPoint();
        canvas->clearPointSelection();
        canvas->selectPointsInRect(points);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(exportAs("radioSelected", "radioSVG", path, answers));
        return rasterise(path);
    };
    const QImage outlines = exportSelected(0, 0, QRectF(-0.01, -0.01, 0.52, 1.02), QStringLiteral("outline.svg"));
    // The right slice has only its two corners at x = 0.5 selected.
    ASSERT_EQ(outlines.size(), QSize(W, H));
    EXPECT_GT(qAlpha(outlines.pixel(pixelOf({0, 0.5}))), 100);       // the left slice's outline
    EXPECT_EQ(qAlpha(outlines.pixel(pixelOf({1, 0.5}))), 0);         // not the right one's
    EXPECT_EQ(qAlpha(outlines.pixel(pixelOf({0.75, 0.75}))), 0);     // nor its masks
    const QImage maskOnly = exportSelected(1, 1, QRectF(0.6, 0.05, 0.3, 0.4), QStringLiteral("mask.svg"));
    ASSERT_EQ(maskOnly.size(), QSize(W, H));
    EXPECT_GT(qAlpha(maskOnly.pixel(pixelOf({0.75, 0.75}))), 100);   // the right slice outside its mask
    EXPECT_EQ(qAlpha(maskOnly.pixel(pixelOf({0.75, 0.25}))), 0);
    EXPECT_EQ(qAlpha(maskOnly.pixel(pixelOf({0.25, 0.25}))), 0);     // not the left slice's mask
    EXPECT_EQ(qAlpha(maskOnly.pixel(pixelOf({0, 0.5}))), 0);         // no outline
    project()->setEditMode(0);

    // Nothing to draw.
    auto *group = new GroupPrimitives(context.get());
    project()->addPrimitive(group);
    project()->setCurrentElementById(group->id());
    ASSERT_EQ(project()->currentElement(), group);

    const QString current = dir.filePath(QStringLiteral("current.svg"));
    ASSERT_TRUE(exportAs("radioCurrent", "radioSVG", current, answers));
    const QString none = dir.filePath(QStringLiteral("none.png"));
    answers.answerFile(none);
    ASSERT_TRUE(withWizard(action("actionImgExport"), [&](ExportSVGWizard *wizard) {
        choose(wizard, "radioAll", "radioPNG");
        wizard->findChild<QCheckBox *>(QStringLiteral("checkRenderAreas"))->setChecked(false);
        wizard->findChild<QCheckBox *>(QStringLiteral("checkRenderMasks"))->setChecked(false);
        finish(wizard);
    }));
    for (const QImage &image : {rasterise(current), QImage(none).convertToFormat(QImage::Format_ARGB32)}) {
        ASSERT_EQ(image.size(), QSize(W, H));
        bool empty = true;
        for (int y = 0; y < H && empty; y += 3)
            for (int x = 0; x < W && empty; x += 3)
                empty = qAlpha(image.pixel(x, y)) == 0;
        EXPECT_TRUE(empty);
    }

    // Cancel on the wizard, then on the file dialog.
    const QString cancelled = dir.filePath(QStringLiteral("cancelled.svg"));
    ASSERT_TRUE(withWizard(action("actionImgExport"), [](ExportSVGWizard *wizard) { wizard->reject(); }));
    ASSERT_TRUE(withWizard(action("actionImgExport"), [](ExportSVGWizard *wizard) { finish(wizard); }));
    EXPECT_FALSE(QFile::exists(cancelled));

    // A disk that is full: no file, not even a part of one.
    const QStringList before = QDir(dir.path()).entryList(QDir::Files);
    for (const char *format : {"radioSVG", "radioPNG"}) {
        const QString full = dir.filePath(QStringLiteral("full.") + QString::fromLatin1(format + 5).toLower());
        FileSizeLimit limit(64);
        ASSERT_TRUE(exportAs("radioAll", format, full, answers));
        EXPECT_FALSE(QFile::exists(full));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), before);
}

} // namespace
} // namespace kovra::test
