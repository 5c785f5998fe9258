// Project -> "3D Import..." on the real main window: the COLLADA fixture and
// its FBX twin become a group of slices seen through the scene's camera.
#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QProcess>
#include <QRadioButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QtMath>
#include <assimp/camera.h>
#include <functional>

#include "geometry/area.h"
#include "geometry/groupprimitives.h"
#include "geometry/scene/sceneloader.h"
#include "mainwindow/importfbxwizard.h"
#include "mainwindowfixture.h"
#include "params/parameter.h"
#include "project/project.h"
#include "sources/areasource.h"
#include "sources/sourcesfactory.h"
#include "support/testutil.h"

namespace kovra::test {
namespace {

// The fixture's camera on its own: node at (0.5, 0.2, 5) turned 8 degrees
// about y, looking down its -z; 60 degrees across, aspect 1.5.
QPointF fixtureNdc(QVector3D world)
{
    QMatrix4x4 node;
    node.translate(0.5f, 0.2f, 5.0f);
    node.rotate(8.0f, 0.0f, 1.0f, 0.0f);
    const QVector3D v = node.inverted().map(world);
    const double aspect = 1.5;
    const double fovY = 2 * std::atan(std::tan(qDegreesToRadians(30.0)) / aspect);
    const double f = 1 / std::tan(fovY / 2);
    return QPointF(f / aspect * v.x() / -v.z(), f * v.y() / -v.z());
}

QPolygonF corners(const QList<Parameter *> &parameters)
{
    QPolygonF out;
    for (int i = 0; i + 1 < parameters.size(); i += 2)
        out << QPointF(parameters[i]->toDouble(), parameters[i + 1]->toDouble());
    return out;
}

// The same points in the same cyclic order, starting anywhere.
bool sameCorners(const QPolygonF &a, const QPolygonF &b, double tolerance)
{
    if (a.size() != b.size())
        return false;
    for (int start = 0; start < b.size(); ++start) {
        bool all = true;
        for (int k = 0; k < a.size() && all; ++k) {
            const QPointF d = a[k] - b[(start + k) % b.size()];
            all = std::abs(d.x()) < tolerance && std::abs(d.y()) < tolerance;
        }
        if (all)
            return true;
    }
    return false;
}

// Which corner of `quad` each point of `polygon` is, or -1 for a point that
// is none of them.
QList<int> cornersOf(const QPolygonF &polygon, const QPolygonF &quad, double tolerance)
{
    QList<int> out;
    for (const QPointF &p : polygon) {
        int found = -1;
        for (int i = 0; i < quad.size(); ++i)
            if (std::abs(p.x() - quad[i].x()) < tolerance && std::abs(p.y() - quad[i].y()) < tolerance)
                found = i;
        out << found;
    }
    return out;
}

// Whether the two triangles are `quad` cut along one of its diagonals.
bool cutAlongADiagonal(const QList<QPolygonF> &triangles, const QPolygonF &quad, double tolerance)
{
    if (triangles.size() != 2 || quad.size() != 4)
        return false;
    QList<int> used[2];
    for (int t = 0; t < 2; ++t) {
        used[t] = cornersOf(triangles[t], quad, tolerance);
        if (used[t].size() != 3 || used[t].contains(-1) || QSet<int>(used[t].begin(), used[t].end()).size() != 3)
            return false;
    }
    // Each triangle leaves out one corner; the two left out are opposite.
    int missing[2];
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < 4; ++i)
            if (!used[t].contains(i))
                missing[t] = i;
    return (missing[0] + 2) % 4 == missing[1];
}

bool withWizard(QAction *action, const std::function<void(ImportFBXWizard *)> &steps)
{
    return withModalDialog<ImportFBXWizard>(action, steps);
}

struct Choice
{
    int hide = 0; // "Hide backside", "Hide frontside", "No hide"
    bool uv = false;
    bool texture = false;
    bool removeExisting = false;
};

void finish(ImportFBXWizard *wizard, const Choice &choice)
{
    wizard->findChild<QComboBox *>(QStringLiteral("comboBoxNormals"))->setCurrentIndex(choice.hide);
    wizard->next();
    if (choice.uv)
        wizard->findChild<QRadioButton *>(QStringLiteral("radioUVMap"))->setChecked(true);
    wizard->findChild<QCheckBox *>(QStringLiteral("checkBoxUseTexture"))->setChecked(choice.texture);
    wizard->next();
    wizard->findChild<QCheckBox *>(QStringLiteral("checkBoxRemoveExist"))->setChecked(choice.removeExisting);
    wizard->button(QWizard::FinishButton)->click();
}

void writePicture(const QString &path, QColor colour)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(path));
}

struct ImportTest : MainWindowTest
{
    // The fixtures and their two textures in the test's folder.
    void SetUp() override
    {
        MainWindowTest::SetUp();
        for (const char *name : {"stage.model.dae", "stage.model.fbx"})
            ASSERT_TRUE(QFile::copy(QStringLiteral(KOVRA_SCENE_DATA "/") + QLatin1String(name),
                                    dir.filePath(QLatin1String(name))));
        writePicture(dir.filePath(QStringLiteral("a.png")), Qt::red);
        writePicture(dir.filePath(QStringLiteral("textures/b.png")), Qt::blue);
        // Never shown: no GL context, so every test may have a window of its own.
        make();
    }
    // Imports `file` through the menu entry; false when no wizard came.
    bool import(const QString &file, const Choice &choice, ModalAnswerer &answers)
    {
        answers.answerFile(file);
        return withWizard(action("action3dImport"), [&](ImportFBXWizard *wizard) { finish(wizard, choice); });
    }
    QList<GroupPrimitives *> groups() const
    {
        QList<GroupPrimitives *> out;
        for (MapPrimitive *p : project()->primitives(false))
            if (p->isKind(KindGroup))
                out << static_cast<GroupPrimitives *>(p);
        return out;
    }
    QList<Area *> slicesOf(const GroupPrimitives *group) const
    {
        QList<Area *> out;
        for (int id : group->children())
            out << static_cast<Area *>(project()->element(id));
        return out;
    }
};

// "Hide backside" keeps the quad facing the camera, "No hide" both; output
// corners are the camera's NDC; the camera view gives input = output, the UV
// map the texture corners and each slice its own material's picture.
TEST_F(ImportTest, ImportsTheColladaSceneThroughItsCamera)
{
    QAction *entry = action("action3dImport");
    ASSERT_TRUE(window->form()->menuProject->actions().contains(entry));
    ASSERT_TRUE(entry->isEnabled());
    ModalAnswerer answers;
    const QString dae = dir.filePath(QStringLiteral("stage.model.dae"));

    ASSERT_TRUE(import(dae, {}, answers));
    ASSERT_EQ(groups().size(), 1);
    GroupPrimitives *first = groups()[0];
    EXPECT_EQ(first->name(), QStringLiteral("stage"));
    EXPECT_TRUE(first->isCollapsed());
    EXPECT_TRUE(project()->allowOutside());
    QList<Area *> slices = slicesOf(first);
    ASSERT_EQ(slices.size(), 2); // the front quad, cut into two triangles
    QPolygonF front;
    for (QVector3D p : {QVector3D(-1, -1, 0.5), QVector3D(1, -1, 0.5), QVector3D(1, 1, 0.5), QVector3D(-1, 1, 0.5)}) {
        const QPointF ndc = fixtureNdc(p);
        front << QPointF((ndc.x() + 1) / 2, (ndc.y() + 1) / 2);
    }
    QList<QPolygonF> outputs;
    for (Area *slice : slices) {
        EXPECT_EQ(slice->cornerCount(), 3);
        outputs << corners(slice->outputCornerParameters());
        EXPECT_TRUE(sameCorners(corners(slice->inputCornerParameters()), outputs.last(), 1e-9));
        EXPECT_EQ(slice->parentId(), first->id());
        EXPECT_EQ(slice->quality(), int(MapPrimitive::Medium));
    }
    EXPECT_TRUE(cutAlongADiagonal(outputs, front, 1e-4))
        << outputs[0][0].x() << "," << outputs[0][0].y() << " ~ " << front[0].x() << "," << front[0].y();
    EXPECT_EQ(slices[0]->orderKey(), 100);

    // Cancel changes nothing.
    const int elements = project()->primitives(false).size();
    answers.answerFile(dae);
    ASSERT_TRUE(withWizard(entry, [](ImportFBXWizard *wizard) { wizard->reject(); }));
    EXPECT_EQ(project()->primitives(false).size(), elements);

    const int imagesBefore = context->sourcesFactory()->sourcesOfType(AreaSource::TypeImage).size();
    ASSERT_TRUE(import(dae, {2, true, true, true}, answers));
    ASSERT_EQ(groups().size(), 1); // the earlier slices were removed
    slices = slicesOf(groups()[0]);
    ASSERT_EQ(slices.size(), 4);
    const QList<AreaSource *> images = context->sourcesFactory()->sourcesOfType(AreaSource::TypeImage);
    EXPECT_EQ(images.size(), imagesBefore + 2);
    QStringList pictures;
    for (Area *slice : slices) {
        ASSERT_NE(slice->source(), nullptr);
        EXPECT_TRUE(images.contains(slice->source()));
        pictures << QFileInfo(slice->source()->name()).fileName();
        // Three corners of the texture each.
        const QList<int> uv =
            cornersOf(corners(slice->inputCornerParameters()), QPolygonF({{0, 0}, {1, 0}, {1, 1}, {0, 1}}), 1e-6);
        EXPECT_EQ(uv.size(), 3);
        EXPECT_FALSE(uv.contains(-1));
    }
    pictures.sort();
    EXPECT_EQ(pictures, (QStringList{QStringLiteral("a.png"), QStringLiteral("a.png"), QStringLiteral("b.png"),
                                     QStringLiteral("b.png")}));
    // The front quad (the nearer one, last drawn) shows its own material's picture.
    for (Area *slice : slices)
        if (!cornersOf(corners(slice->outputCornerParameters()), front, 1e-4).contains(-1))
            EXPECT_EQ(QFileInfo(slice->source()->name()).fileName(), QStringLiteral("a.png"));
    EXPECT_EQ(answers.texts.count(QStringLiteral("file dialog: Open 3D model...")), 3);
}

// Blender's FBX twin of the fixture gives the same slices.
TEST_F(ImportTest, FbxTwinGivesTheSameSlices)
{
    ModalAnswerer answers;
    ASSERT_TRUE(import(dir.filePath(QStringLiteral("stage.model.dae")), {2}, answers));
    ASSERT_TRUE(import(dir.filePath(QStringLiteral("stage.model.fbx")), {2}, answers));
    ASSERT_EQ(groups().size(), 2);
    const QList<Area *> fromDae = slicesOf(groups()[0]);
    const QList<Area *> fromFbx = slicesOf(groups()[1]);
    ASSERT_EQ(fromDae.size(), 4);
    ASSERT_EQ(fromFbx.size(), fromDae.size());
    for (Area *dae : fromDae) {
        const QPolygonF expected = corners(dae->outputCornerParameters());
        EXPECT_TRUE(std::any_of(fromFbx.cbegin(), fromFbx.cend(), [&](Area *fbx) {
            return sameCorners(corners(fbx->outputCornerParameters()), expected, 1e-3);
        }));
    }
}

QByteArray triangleScene(int count)
{
    QFile file(QStringLiteral(KOVRA_SCENE_DATA "/stage.model.dae"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray scene = file.readAll();
    QByteArray positions, indices;
    for (int i = 0; i < count; ++i) {
        const double x = -1 + 2.0 * (i % 10) / 10, y = -1 + 2.0 * (i / 10) / 11;
        positions += QByteArray::number(x) + " " + QByteArray::number(y) + " 0 " + QByteArray::number(x + 0.1) + " "
                     + QByteArray::number(y) + " 0 " + QByteArray::number(x) + " " + QByteArray::number(y + 0.1)
                     + " 0 ";
        indices += QByteArray::number(3 * i) + " " + QByteArray::number(3 * i + 1) + " " + QByteArray::number(3 * i + 2)
                   + " ";
    }
    const int start = scene.indexOf("<geometry id=\"FrontGeo\"");
    const int end = scene.indexOf("</geometry>", start) + int(strlen("</geometry>"));
    const QByteArray geometry = "<geometry id=\"FrontGeo\" name=\"Front\"><mesh><source id=\"P\"><float_array id=\"PA\" "
                                "count=\"" + QByteArray::number(9 * count) + "\">" + positions +
                                "</float_array><technique_common><accessor source=\"#PA\" count=\"" +
                                QByteArray::number(3 * count) +
                                "\" stride=\"3\"><param name=\"X\" type=\"float\"/><param name=\"Y\" "
                                "type=\"float\"/><param name=\"Z\" type=\"float\"/></accessor></technique_common>"
                                "</source><vertices id=\"V\"><input semantic=\"POSITION\" source=\"#P\"/></vertices>"
                                "<triangles material=\"MatA\" count=\"" + QByteArray::number(count) +
                                "\"><input semantic=\"VERTEX\" source=\"#V\" offset=\"0\"/><p>" + indices +
                                "</p></triangles></mesh></geometry>";
    scene.replace(start, end - start, geometry);
    // Only the generated mesh.
    const int back = scene.indexOf("<node id=\"Back\"");
    scene.remove(back, scene.indexOf("</node>", back) + int(strlen("</node>")) - back);
    return scene;
}

// Slices of scenes above 100 polygons get the low mesh quality; a scene
// without camera says so and imports nothing; a missing texture leaves its
// slice without a picture; a file assimp cannot read opens no wizard.
TEST_F(ImportTest, QualityCamerasTexturesAndBadFiles)
{
    ModalAnswerer answers;
    for (int count : {101, 100}) {
        const QString path = dir.filePath(QStringLiteral("many%1.dae").arg(count));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(triangleScene(count));
        f.close();
        ASSERT_TRUE(import(path, {2, false, false, true}, answers));
        const QList<Area *> slices = slicesOf(groups().value(0));
        ASSERT_EQ(slices.size(), count);
        for (Area *slice : slices)
            ASSERT_EQ(slice->quality() == MapPrimitive::Low, count > 100) << count;
        EXPECT_EQ(slices[0]->cornerCount(), 3);
    }

    // No camera: the box, then a wizard that imports nothing.
    QFile fixture(QStringLiteral(KOVRA_SCENE_DATA "/stage.model.dae"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    QByteArray scene = fixture.readAll();
    const int cam = scene.indexOf("<node id=\"Cam\"");
    scene.remove(cam, scene.indexOf("</node>", cam) + int(strlen("</node>")) - cam);
    const QString noCamera = dir.filePath(QStringLiteral("nocamera.dae"));
    {
        QFile f(noCamera);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(scene);
    }
    const int elements = project()->primitives(false).size();
    answers.answerBox(QMessageBox::Close);
    ASSERT_TRUE(import(noCamera, {2}, answers));
    EXPECT_TRUE(answers.titles.contains(QStringLiteral("Import error")));
    EXPECT_TRUE(answers.texts.contains(QStringLiteral("Not found camera in the scene. Unable to continue.")));
    EXPECT_EQ(project()->primitives(false).size(), elements);

    // b.png gone: the back quad's slice has no picture, not a.png.
    ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("textures/b.png"))));
    ASSERT_TRUE(import(dir.filePath(QStringLiteral("stage.model.dae")), {2, true, true, true}, answers));
    const QList<Area *> slices = slicesOf(groups().value(0));
    ASSERT_EQ(slices.size(), 4);
    QStringList pictures;
    for (Area *slice : slices)
        if (slice->source())
            pictures << QFileInfo(slice->source()->name()).fileName();
    EXPECT_EQ(pictures.count(QStringLiteral("a.png")), 2) << pictures.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(pictures.count(QStringLiteral("b.png")), 0);

    const QString junk = dir.filePath(QStringLiteral("junk.fbx"));
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a scene at all");
    }
    const int before = project()->primitives(false).size();
    answers.answerFile(junk);
    EXPECT_FALSE(withWizard(action("action3dImport"), [](ImportFBXWizard *wizard) { wizard->reject(); }));
    EXPECT_EQ(project()->primitives(false).size(), before);
    SceneLoader loader;
    EXPECT_EQ(loader.importFbxScene(junk.toLocal8Bit()), -1);
    EXPECT_EQ(loader.cameraCount(), 0);
}

// The fixture with its front mesh made of one quad and one pentagon in its
// node's plane z = 0, and no back mesh.
QByteArray quadAndPentagonScene()
{
    QFile file(QStringLiteral(KOVRA_SCENE_DATA "/stage.model.dae"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray scene = file.readAll();
    const int start = scene.indexOf("<geometry id=\"FrontGeo\"");
    const int end = scene.indexOf("</geometry>", start) + int(strlen("</geometry>"));
    const QByteArray geometry =
        "<geometry id=\"FrontGeo\" name=\"Front\"><mesh><source id=\"P\"><float_array id=\"PA\" count=\"27\">"
        "-1 -1 0  -0.2 -1 0  -0.2 0 0  -1 0 0  0.2 -0.5 0  1 -0.5 0  1.2 0.3 0  0.6 0.9 0  0 0.3 0"
        "</float_array><technique_common><accessor source=\"#PA\" count=\"9\" stride=\"3\"><param name=\"X\" "
        "type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/></accessor>"
        "</technique_common></source><vertices id=\"V\"><input semantic=\"POSITION\" source=\"#P\"/></vertices>"
        "<polylist material=\"MatA\" count=\"2\"><input semantic=\"VERTEX\" source=\"#V\" offset=\"0\"/>"
        "<vcount>4 5</vcount><p>0 1 2 3 4 5 6 7 8</p></polylist></mesh></geometry>";
    scene.replace(start, end - start, geometry);
    const int back = scene.indexOf("<node id=\"Back\"");
    scene.remove(back, scene.indexOf("</node>", back) + int(strlen("</node>")) - back);
    return scene;
}

// The faces assimp's own tool counts in a scene file; -1 without the tool.
int assimpFaceCount(const QString &path)
{
    QProcess tool;
    tool.start(QStringLiteral("assimp"), {QStringLiteral("info"), path});
    if (!tool.waitForStarted(5000) || !tool.waitForFinished(30000))
        return -1;
    for (const QByteArray &line : tool.readAllStandardOutput().split('\n'))
        if (line.trimmed().startsWith("Faces:"))
            return line.mid(line.indexOf(':') + 1).trimmed().toInt();
    return -1;
}

// A face of five corners is cut into triangles like every other polygon:
// the quad and the pentagon give as many slices as assimp counts triangles,
// each corner one of the faces' own.
TEST_F(ImportTest, PolygonsOfAnySizeImportAsTriangles)
{
    const QString path = dir.filePath(QStringLiteral("shapes.dae"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(quadAndPentagonScene());
    }
    ModalAnswerer answers;
    ASSERT_TRUE(import(path, {2}, answers));
    const QList<Area *> slices = slicesOf(groups().value(0));
    ASSERT_EQ(slices.size(), 5);
    const int counted = assimpFaceCount(path);
    if (counted >= 0)
        EXPECT_EQ(slices.size(), counted);
    QPolygonF faceCorners;
    for (QVector3D p : {QVector3D(-1, -1, 0), QVector3D(-0.2f, -1, 0), QVector3D(-0.2f, 0, 0), QVector3D(-1, 0, 0),
                        QVector3D(0.2f, -0.5f, 0), QVector3D(1, -0.5f, 0), QVector3D(1.2f, 0.3f, 0),
                        QVector3D(0.6f, 0.9f, 0), QVector3D(0, 0.3f, 0)}) {
        const QPointF ndc = fixtureNdc(p + QVector3D(0, 0, 0.5f)); // the front node's place
        faceCorners << QPointF((ndc.x() + 1) / 2, (ndc.y() + 1) / 2);
    }
    QList<int> used;
    for (Area *slice : slices) {
        EXPECT_EQ(slice->cornerCount(), 3);
        const QList<int> which = cornersOf(corners(slice->outputCornerParameters()), faceCorners, 1e-4);
        EXPECT_FALSE(which.contains(-1));
        used << which;
    }
    for (int i = 0; i < faceCorners.size(); ++i)
        EXPECT_TRUE(used.contains(i)) << "corner " << i;
}

// A glTF scene with a camera at (0, 0, 5) looking down -z, 2 atan(0.5)
// high and aspect 1.5, and a quad of 2 x 2 at z = 0: the quad fills
// 0.4 x 0.8 of the camera's picture (NDC +-0.2667 by +-0.4).
TEST_F(ImportTest, GltfQuadImportsAtItsCamerasSize)
{
    const float positions[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
    const quint16 indices[] = {0, 1, 2, 0, 2, 3};
    QByteArray buffer(reinterpret_cast<const char *>(positions), sizeof(positions));
    buffer.append(reinterpret_cast<const char *>(indices), sizeof(indices));
    const QByteArray gltf = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0,1]}],
        "nodes":[{"camera":0,"translation":[0,0,5]},{"mesh":0}],
        "cameras":[{"type":"perspective","perspective":{"yfov":)" + QByteArray::number(2 * std::atan(0.5), 'g', 17)
                            + R"(,"aspectRatio":1.5,"znear":0.1,"zfar":100}}],
        "meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],
        "buffers":[{"byteLength":)" + QByteArray::number(buffer.size()) + R"(,"uri":"data:application/octet-stream;base64,)"
                            + buffer.toBase64() + R"("}],
        "bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":48},{"buffer":0,"byteOffset":48,"byteLength":12}],
        "accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3","min":[-1,-1,0],"max":[1,1,0]},
                     {"bufferView":1,"componentType":5123,"count":6,"type":"SCALAR"}]})";
    const QString path = dir.filePath(QStringLiteral("quad.gltf"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(gltf);
    }
    ModalAnswerer answers;
    ASSERT_TRUE(import(path, {2}, answers));
    const QList<Area *> slices = slicesOf(groups().value(0));
    ASSERT_EQ(slices.size(), 2);
    const double x = 2.0 / 1.5 / 5, y = 2.0 / 5;
    const QPolygonF quad({{(1 - x) / 2, (1 - y) / 2}, {(1 + x) / 2, (1 - y) / 2}, {(1 + x) / 2, (1 + y) / 2},
                          {(1 - x) / 2, (1 + y) / 2}});
    const QList<QPolygonF> outputs = {corners(slices[0]->outputCornerParameters()),
                                      corners(slices[1]->outputCornerParameters())};
    EXPECT_TRUE(cutAlongADiagonal(outputs, quad, 1e-4))
        << outputs[0][0].x() << "," << outputs[0][0].y() << " " << outputs[0][1].x() << "," << outputs[0][1].y()
        << " " << outputs[0][2].x() << "," << outputs[0][2].y();
}

// A corner in the camera's own plane (w = 0 after projection) drops its
// polygon; the others stay.
TEST(SceneLoaderCamera, PolygonThatDoesNotProjectIsLeftOut)
{
    QFile fixture(QStringLiteral(KOVRA_SCENE_DATA "/stage.model.dae"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    QByteArray scene = fixture.readAll();
    scene.replace("<translate>0.5 0.2 5</translate>", "<translate>0 0 5</translate>");
    scene.replace("<rotate>0 1 0 8</rotate>", "");
    scene.replace("0.5 -0.5 -1  0.5 0.5 -1", "0.5 -0.5 5  0.5 0.5 -1");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("plane.dae"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(scene);
    }
    SceneLoader loader;
    ASSERT_EQ(loader.importFbxScene(path.toLocal8Bit()), 0);
    ASSERT_EQ(loader.cameraCount(), 1);
    EXPECT_EQ(loader.cameraName(0), QByteArray("Cam"));
    ASSERT_EQ(loader.setCameras(0, 0), 0);
    loader.setViewport(0, 0, 400, 300);
    loader.computePolygons();
    // Both triangles of the back quad hold the corner that does not project;
    // the front quad's two stay.
    ASSERT_EQ(loader.polygonCount(), 2);
    ScenePolygon record;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(loader.polygon(i, &record), 0);
        EXPECT_EQ(record.vertexCount, 3);
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(record.vertices[j].position[2], 0.0); // the front quad
    }
    EXPECT_EQ(loader.polygon(2, &record), -1);
    EXPECT_EQ(loader.setCameras(0, 1), -1);
}

// An orthographic camera shows 178 units above and below the centre and the
// window's aspect across: +-237.33 by +-178 in 400 x 300.
TEST(SceneLoaderCamera, OrthographicHalfSize)
{
    aiCamera camera;
    camera.mOrthographicWidth = 1;
    camera.mLookAt = aiVector3D(0, 0, -1);
    camera.mClipPlaneNear = 1;
    camera.mClipPlaneFar = 100;
    const struct {
        int w, h;
        double right, top;
    } cases[] = {{400, 300, 178.0 * 400 / 300, 178}, {300, 400, 178, 178.0 * 400 / 300}};
    for (const auto &c : cases) {
        const CameraMatrices m = SceneLoader::cameraMatrices(camera, QMatrix4x4(), c.w, c.h);
        const QVector3D corner = (m.projection * m.view).map(QVector3D(float(c.right), float(c.top), -10));
        EXPECT_NEAR(corner.x(), 1, 1e-5) << c.w;
        EXPECT_NEAR(corner.y(), 1, 1e-5) << c.w;
    }
    EXPECT_NEAR(178.0 * 400 / 300, 237.33, 0.01);
}

} // namespace
} // namespace kovra::test
