// A project whose picture moved, opened by the running editor: the folder
// is chosen in "File not found" with the keyboard, and every image mask of
// its slices is still drawn on the output afterwards.
#include <QDir>
#include <QFile>
#include <QPainter>
#include <gtest/gtest.h>

#include "geometry/area.h"
#include "geometry/imagemask.h"
#include "geometry/vectormask.h"
#include "mainwindowtestsupport.h"
#include "support/testutil.h"
#include "project/project.h"
#include "sources/areasource.h"
#include "sources/sourcesfactory.h"

using namespace kovra::test;

namespace {

// A white disc on black, the whole picture wide.
bool writeCircle(const QString &file)
{
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::white);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(0, 0, 64, 64));
    painter.end();
    return image.save(file);
}

// One green slice over the output with a vector mask of its own shape and
// two output-side image masks, a disc and a picture no reader decodes, cut
// in two as the split tool does: each half keeps a copy of every mask.
bool writeMaskedProject(const QString &file, const QString &pictures)
{
    const QString circle = QDir(pictures).filePath(QStringLiteral("circle.png"));
    const QString broken = QDir(pictures).filePath(QStringLiteral("broken.png"));
    QFile junk(broken);
    if (!writeCircle(circle) || !junk.open(QIODevice::WriteOnly) || junk.write(QByteArray(512, 'x')) != 512)
        return false;
    junk.close();
    return writeImageProject(file, pictures, {{QRectF(0, 0, 1, 1), Qt::green}}, [&](Project *p) {
        auto *left = static_cast<Area *>(p->primitives(false).first());
        auto *mask = new VectorMask(left, VectorMask::OutputMap);
        for (const QPointF &at : {QPointF(0, 0), QPointF(1, 0), QPointF(1, 1), QPointF(0, 1)}) {
            FigurePoint point(at, FigurePoint::Linear);
            point.segments = 1;
            mask->appendPoint(point);
        }
        left->outputVectorMasks().append(mask);
        for (const QString &picture : {circle, broken}) {
            auto *image = new ImageMask(p->workContext(), picture);
            image->setInputSide(false);
            left->addMask(image);
        }
        auto *right = new Area(*left);
        left->setOutputCorners({0.0, 0.0}, {0.5, 0.0}, {0.5, 1.0}, {0.0, 1.0});
        right->setOutputCorners({0.5, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.5, 1.0});
        p->addPrimitives({right});
    });
}

struct Probe
{
    QPointF at;
    bool green;
};

// The output against the probes of a side; what it showed in `seen`.
bool masked(const QImage &out, const QList<Probe> &probes, QString *seen)
{
    if (out.isNull())
        return false;
    bool all = true;
    QStringList names;
    for (const Probe &p : probes) {
        const QRgb c = out.pixel(int(p.at.x() * (out.width() - 1)), int(p.at.y() * (out.height() - 1)));
        names << QColor(c).name();
        all = all && (p.green ? isSliceGreen(c) : qGreen(c) < 40);
    }
    *seen = names.join(' ');
    return all;
}

} // namespace

TEST(LostMasks, MasksStayDrawnAfterTheMovedPictureIsFound)
{
    // The square picture on the 16:9 output spans its height and the middle
    // 9/16 of its width, black around the disc; each half of the cut slice
    // shows its half, and beside the picture all of itself.
    const QList<Probe> probes = {{{0.4, 0.5}, true},    {{0.6, 0.5}, true},  {{0.25, 0.04}, false},
                                 {{0.75, 0.96}, false}, {{0.1, 0.5}, true}};
    MovedMediaRun run;
    ASSERT_TRUE(run.prepare());
    EditorProcess &editor = run.editor;
    const QString file = run.path(QStringLiteral("masks.kva"));
    ASSERT_TRUE(writeMaskedProject(file, run.path(QStringLiteral("old"))));
    const QString moved = run.path(QStringLiteral("moved/pictures/slice0.png"));
    ASSERT_TRUE(QFile::rename(run.path(QStringLiteral("old/slice0.png")), moved));
    editor.start({"--debug", "--disablerestore", "--opendisplay", "--displaynumber", "1", file});

    ASSERT_TRUE(chooseLostMediaFolder(run.x.display(), run.path(QStringLiteral("moved"))))
        << editor.log().toStdString();
    ASSERT_TRUE(editor.waitForLog(QStringLiteral("Use the new file  \"%1\"").arg(moved)))
        << editor.log().toStdString();

    QString seen;
    EXPECT_TRUE(waitFor([&] { return masked(run.x.grab(), probes, &seen); }, 20000))
        << seen.toStdString() << editor.log().toStdString();
    EXPECT_GE(editor.log().count(QStringLiteral("Loading is failed the image of mask: ")), 2)
        << editor.log().toStdString();
    EXPECT_EQ(editor.terminate(), 0);
}
