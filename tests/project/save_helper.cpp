// Saves a large project over and over to the path it is given, printing
// "saved" after each save, until it is killed. With --seeds FOLDER it
// writes small sample projects there instead (the fuzzer's seeds).
#include <QDir>
#include <QGuiApplication>
#include <QUuid>
#include <cstdio>
#include <cstdlib>

#include "geometry/area.h"
#include "geometry/groupprimitives.h"
#include "projectfiletestsupport.h"

namespace {

int writeSeeds(const QString &folder)
{
    QDir().mkpath(folder);
    {
        kovra::test::Editor ed;
        if (!ed.project->saveToFile(folder + "/new.kva", false))
            return 1;
    }
    kovra::test::Editor ed;
    auto *group = new GroupPrimitives(&ed.wc);
    auto *left = new Area(&ed.wc, 4);
    auto *right = new Area(&ed.wc, 3);
    left->setParentId(group->id());
    right->setParentId(group->id());
    left->addMask(new kovra::test::PayloadMask("mask"));
    ed.project->addPrimitives({group, left, right});
    ed.project->createSnapshot("Second", QUuid::createUuid(), QUuid());
    return ed.project->saveToFile(folder + "/group.kva", false) ? 0 : 1;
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
    for (int i = 0, n = atoi(argv[2]); i < n; ++i)
        slices << new Area(&ed.wc, 4);
    ed.project->addPrimitives(slices);
    const QString path = QString::fromLocal8Bit(argv[1]);
    for (;;) {
        if (!ed.project->saveToFile(path, false))
            return 1;
        std::puts("saved");
        std::fflush(stdout);
    }
}
