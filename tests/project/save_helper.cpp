// Saves a large project over and over to the path it is given, printing
// "saved" after each save, until it is killed. With --seeds FOLDER it
// writes small sample projects there instead (the fuzzer's seeds).
#include <QDir>
#include <QGuiApplication>
#include <QUuid>
#include <cstdio>
#include <cstdlib>

#include "geometry/area.h"
#include "geometry/blendprocessor.h"
#include "geometry/groupprimitives.h"
#include "geometry/imagemask.h"
#include "geometry/splineedgefx.h"
#include "geometry/vectormask.h"
#include "geometry/warpoperation.h"
#include "geometry/warpprocessor.h"
#include "projectfiletestsupport.h"

namespace {

// One slice with the editor's whole chain and real masks.
bool writeChainSeed(const QString &path)
{
    kovra::test::Editor ed;
    auto *slice = new Area(&ed.wc, 4);
    auto *warp = new WarpProcessor;
    // Each processor joins the slice's chain in this order and is then told its slice. The warp
    // has its own pointer because its matrix gets an operation below.
    for (Processor *p : std::initializer_list<Processor *>{new SplineEdgeFx, warp, new BlendProcessor}) {
        slice->computer()->addProcessor(p);
        p->setPrimitive(slice);
    }
    auto *op = new PointWarpOperation;
    op->handles()[0]->target = {0.55, 0.4};
    warp->warpMatrix()->operations() << op;
    // One triangle for each kind. The kind goes to the constructor and also picks the list the
    // mask is put in, and the two have to agree.
    for (int kind : {VectorMask::OutputMap, VectorMask::InputMap}) {
        auto *figure = new VectorMask(slice, kind);
        for (QPointF pt : {QPointF(0.1, 0.1), QPointF(0.9, 0.2), QPointF(0.5, 0.8)})
            figure->appendPoint(FigurePoint(pt));
        (kind == VectorMask::OutputMap ? slice->outputVectorMasks() : slice->inputVectorMasks()) << figure;
    }
    slice->addMask(new ImageMask(&ed.wc, QString()));
    ed.project->addPrimitives({slice});
    return ed.project->saveToFile(path, false);
}

// The result becomes the exit code: 0 when all files were written, 1 at the first failure, which
// leaves the files written so far.
int writeSeeds(const QString &folder)
{
    QDir().mkpath(folder);
    {
        // The block ends this editor before the next one is made; new.kva is a project without any
        // edits.
        kovra::test::Editor ed;
        if (!ed.project->saveToFile(folder + "/new.kva", false))
            return 1;
    }
    kovra::test::Editor ed;
    auto *group = new GroupPrimitives(&ed.wc);
    auto *left = new Area(&ed.wc, 4);
    auto *right = new Area(&ed.wc, 3);
    // Children refer to their group by id, so the group has to be created first.
    left->setParentId(group->id());
    right->setParentId(group->id());
    left->addMask(new kovra::test::PayloadMask("mask"));
    ed.project->addPrimitives({group, left, right});
    ed.project->createSnapshot("Second", QUuid::createUuid(), QUuid());
    if (!ed.project->saveToFile(folder + "/group.kva", false) || !writeChainSeed(folder + "/chain.kva"))
        return 1;
    // Damaged copies: cut short in the elements and one byte short.
    for (const QString &name : {QStringLiteral("new"), QStringLiteral("group"), QStringLiteral("chain")}) {
        // Empty content counts as a failure. Of 1001 bytes the half copy keeps 500 and the short
        // one 1000.
        const QByteArray bytes = kovra::test::fileBytes(folder + "/" + name + ".kva");
        if (bytes.isEmpty() || !kovra::test::writeFile(folder + "/" + name + "-half.kva", bytes.left(bytes.size() / 2)) ||
            !kovra::test::writeFile(folder + "/" + name + "-short.kva", bytes.left(bytes.size() - 1)))
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 3)
        return 2;
    kovra::test::installGeometry();
    if (QByteArray(argv[1]) == "--seeds")
        return writeSeeds(QString::fromLocal8Bit(argv[2]));
    kovra::test::Editor ed;
    QList<MapPrimitive *> slices;
    // The second argument is a count here, not a folder. Text that is no number gives 0 from atoi,
    // and the project is then saved without added slices.
    for (int i = 0, n = atoi(argv[2]); i < n; ++i)
        slices << new Area(&ed.wc, 4);
    ed.project->addPrimitives(slices);
    const QString path = QString::fromLocal8Bit(argv[1]);
    for (;;) {
        if (!ed.project->saveToFile(path, false))
            return 1;
        std::puts("saved");
        // Output to a pipe is buffered in blocks; without the flush a reader would see the line
        // late, or not at all once the process is killed.
        std::fflush(stdout);
    }
}
