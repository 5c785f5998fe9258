/*
 * Builds a three-page wizard that imports a 3-D scene and turns its polygons into slices.
 * loadScene reads the scene, fills the camera lists and only then connects the signals. A change
 * of camera, face filter or window size runs redrawPreview, which hands the settings to the scene
 * loader, recomputes the polygons and paints them. Accepting the dialog runs makeImport, which
 * recomputes once more and lets buildSlices read the records. Preview and import both take their
 * polygons from keptPolygons, so they share one filter and one order.
 */
#include "mainwindow/importfbxwizard.h"

#include "geometry/area.h"
#include "geometry/groupprimitives.h"
#include "geometry/scene/sceneloader.h"
#include "params/parameter.h"
#include "project/historystack.h"
#include "project/project.h"
#include "core/workcontext.h"
#include "sources/areasource.h"
#include "sources/sourcesfactory.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWizardPage>
#include <algorithm>

namespace {

// Serves newPage, a free function with no tr of its own. Inside the member functions the plain
// name finds the class's static tr first.
QString tr(const char *text)
{
    return QCoreApplication::translate("FBXWizard", text);
}

// Slices of scenes with more polygons than this get the low mesh quality.
constexpr int kLowQualityAbove = 100;

// The wizard owns the page as its parent, but the page joins the sequence only when the caller
// passes it to addPage, so the order of those calls is the order of the pages.
QWizardPage *newPage(const char *name, const QString &subTitle, QWizard *wizard)
{
    auto *p = new QWizardPage(wizard);
    p->setObjectName(QLatin1String(name));
    p->setTitle(tr("Import 3d model wizard"));
    p->setSubTitle(subTitle);
    return p;
}

} // namespace

ImportFBXWizard::ImportFBXWizard(QWidget *parent)
    : QWizard(parent)
{
    setObjectName(QStringLiteral("FBXWizard"));
    setWindowTitle(tr("Import 3d model"));
    resize(496, 384);
    setWizardStyle(QWizard::ClassicStyle);
    setOptions(QWizard::NoBackButtonOnStartPage | QWizard::HelpButtonOnRight);
    setModal(true);

    QWizardPage *output = newPage("wizardPageOutput", tr("Output map settings"), this);
    auto *outputLayout = new QVBoxLayout(output);
    auto *row = new QHBoxLayout;
    auto *cameraLabel = new QLabel(tr("Camera:"), output);
    cameraLabel->setObjectName(QStringLiteral("label"));
    cameraLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_cameraOut = new QComboBox(output);
    m_cameraOut->setObjectName(QStringLiteral("comboCameraOut"));
    auto *facesLabel = new QLabel(tr("Hide faces:"), output);
    facesLabel->setObjectName(QStringLiteral("label_2"));
    facesLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_normals = new QComboBox(output);
    m_normals->setObjectName(QStringLiteral("comboBoxNormals"));
    row->addWidget(cameraLabel);
    row->addWidget(m_cameraOut);
    row->addItem(new QSpacerItem(20, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(facesLabel);
    row->addWidget(m_normals);
    outputLayout->addLayout(row);
    auto *scroll = new QScrollArea(output);
    scroll->setObjectName(QStringLiteral("scrollArea"));
    scroll->setWidgetResizable(true);
    m_preview = new QLabel;
    m_preview->setAutoFillBackground(true);
    m_preview->setBackgroundRole(QPalette::Base);
    // The ignored policy keeps the pixmap's size out of the layout: the label follows the scroll
    // area's viewport, and redrawPreview then sizes the pixmap from the label. Otherwise the last
    // pixmap could hold the label large when the window shrinks.
    m_preview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    scroll->setWidget(m_preview);
    outputLayout->addWidget(scroll, 1);
    addPage(output);

    QWizardPage *input = newPage("wizardPageInput", tr("Input map settings"), this);
    input->setMinimumHeight(204);
    auto *inputLayout = new QVBoxLayout(input);
    auto *group = new QGroupBox(tr("Input map is..."), input);
    group->setObjectName(QStringLiteral("groupBox"));
    auto *groupLayout = new QVBoxLayout(group);
    m_likeOutput = new QRadioButton(tr("Camera view"), group);
    m_likeOutput->setObjectName(QStringLiteral("radioLikeOutput"));
    m_likeOutput->setChecked(true);
    m_cameraIn = new QComboBox(group);
    m_cameraIn->setObjectName(QStringLiteral("comboCameraIn"));
    m_uvMap = new QRadioButton(tr("UV texture map"), group);
    m_uvMap->setObjectName(QStringLiteral("radioUVMap"));
    m_useTexture = new QCheckBox(tr("Use texture image as the source"), group);
    m_useTexture->setObjectName(QStringLiteral("checkBoxUseTexture"));
    // The first radio button is checked before the toggled connections below exist, so this
    // starting state has to be set by hand.
    m_useTexture->setEnabled(false);
    for (QWidget *w : {static_cast<QWidget *>(m_likeOutput), static_cast<QWidget *>(m_cameraIn),
                       static_cast<QWidget *>(m_uvMap), static_cast<QWidget *>(m_useTexture)})
        groupLayout->addWidget(w);
    inputLayout->addWidget(group);
    connect(m_likeOutput, &QRadioButton::toggled, m_cameraIn, &QWidget::setEnabled);
    connect(m_uvMap, &QRadioButton::toggled, m_useTexture, &QWidget::setEnabled);
    addPage(input);

    QWizardPage *finish = newPage("wizardPageFinish", tr("Import settings"), this);
    auto *finishLayout = new QVBoxLayout(finish);
    m_removeExist = new QCheckBox(tr("Remove the existing slices."), finish);
    m_removeExist->setObjectName(QStringLiteral("checkBoxRemoveExist"));
    finishLayout->addWidget(m_removeExist);
    finishLayout->addStretch(1);
    addPage(finish);

    // The row number is the mode that keptPolygons tests: 0 drops normals with z below 0, 1 drops
    // those above 0, and 2 matches neither test and keeps them all. Keep the order of the items in
    // step with it.
    m_normals->addItems({tr("Hide backside"), tr("Hide frontside"), tr("No hide")});
}

// Gives back the one reference that textureSource took for each cached image.
ImportFBXWizard::~ImportFBXWizard()
{
    m_sceneLoader.reset();
    for (AreaSource *source : qAsConst(m_textureSources))
        source->release();
}

// A result of 0 from the loader means success. Call this once per wizard: the connections are not
// unique, so a second success would make each slot run twice per signal, makeImport included.
bool ImportFBXWizard::loadScene(const QString &path)
{
    m_sceneLoader = std::make_unique<SceneLoader>();
    if (m_sceneLoader->importFbxScene(path.toLocal8Bit()) != 0)
        return false;
    m_sceneFileName = path;
    fillCameraLists();
    connect(this, &QDialog::finished, this, &ImportFBXWizard::makeImport);
    connect(m_cameraOut, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ImportFBXWizard::cameraChanged);
    connect(m_cameraIn, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ImportFBXWizard::cameraChangedIn);
    connect(m_normals, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ImportFBXWizard::normalsChanged);
    return true;
}

void ImportFBXWizard::fillCameraLists()
{
    // The first item added to an empty combo box becomes current and emits currentIndexChanged, so
    // the blockers keep the refill from reaching slots that may be connected.
    const QSignalBlocker blockOut(m_cameraOut);
    const QSignalBlocker blockIn(m_cameraIn);
    m_cameraOut->clear();
    m_cameraIn->clear();
    // The data -1 marks "follow the output camera", which cameraChangedIn and makeImport resolve.
    // It also shifts the rows: camera 0 is row 0 in the output list but row 1 in this one.
    m_cameraIn->addItem(tr("The same as in the Output"), -1);
    const int count = m_sceneLoader->cameraCount();
    for (int i = 0; i < count; ++i) {
        const QString name = QString::fromLocal8Bit(m_sceneLoader->cameraName(i));
        m_cameraOut->addItem(name, i);
        m_cameraIn->addItem(name, i);
    }
    if (count > 0) {
        m_outputCameraIndex = 0;
        return;
    }
    // Without a camera m_outputCameraIndex keeps its initial -1, and makeImport refuses to import
    // on that value even if the user finishes the wizard.
    QMessageBox box(QMessageBox::Critical, tr("Import error"), tr("Not found camera in the scene. Unable to continue."),
                    QMessageBox::Close, this);
    box.exec();
    qDebug() << "Predefined camera is not found.";
}

// An input camera that follows the output is not updated here. The preview plots only output
// coordinates, and makeImport reads both lists again.
void ImportFBXWizard::cameraChanged(int index)
{
    m_outputCameraIndex = m_cameraOut->itemData(index).toInt();
    redrawPreview();
}

void ImportFBXWizard::cameraChangedIn(int index)
{
    m_inputCameraIndex = m_cameraIn->itemData(index).toInt();
    // With output camera 2 chosen, picking the first row stores 2 here, not -1.
    if (m_inputCameraIndex == -1) {
        if (m_outputCameraIndex < 0)
            return;
        m_inputCameraIndex = m_outputCameraIndex;
    }
    redrawPreview();
}

void ImportFBXWizard::normalsChanged(int index)
{
    m_hideFacesMode = index;
    redrawPreview();
}

void ImportFBXWizard::showEvent(QShowEvent *event)
{
    QWizard::showEvent(event);
    // Events can arrive before loadScene has made the loader, which redrawPreview uses unchecked.
    if (m_sceneLoader)
        redrawPreview();
}

void ImportFBXWizard::resizeEvent(QResizeEvent *event)
{
    QWizard::resizeEvent(event);
    if (m_sceneLoader)
        redrawPreview();
}

// Reads the records of the loader's last computePolygons, so the cameras must be set and that call
// made beforehand.
QList<ScenePolygon> ImportFBXWizard::keptPolygons() const
{
    QList<ScenePolygon> records;
    const int count = m_sceneLoader->polygonCount();
    for (int i = 0; i < count; ++i) {
        ScenePolygon record;
        m_sceneLoader->polygon(i, &record);
        records.prepend(record); // among equal depths the later one first
    }
    // Stability is what keeps the reversed order among equal depths. Polygons 0, 1 and 2 with
    // depths 5, 3 and 5 are listed as 2, 1, 0 and come out as 1, 2, 0.
    std::stable_sort(records.begin(), records.end(),
                     [](const ScenePolygon &a, const ScenePolygon &b) { return a.depth < b.depth; });
    QList<ScenePolygon> kept;
    for (const ScenePolygon &record : qAsConst(records)) {
        // The first vertex's normal decides for the whole polygon. A z of exactly 0 passes in
        // every mode.
        const double z = record.vertices[0].normal[2];
        if ((m_hideFacesMode == 0 && z < 0) || (m_hideFacesMode == 1 && z > 0))
            continue;
        kept.append(record);
    }
    return kept;
}

void ImportFBXWizard::redrawPreview()
{
    m_previewSize = m_preview->size();
    // A label with no area yet would give a null pixmap, which cannot be painted on, so each side
    // is at least 1.
    const int w = std::max(1, m_previewSize.width());
    const int h = std::max(1, m_previewSize.height());
    m_sceneLoader->setCameras(m_inputCameraIndex, m_outputCameraIndex);
    m_sceneLoader->setViewport(0, 0, w, h);
    m_sceneLoader->computePolygons();

    QPixmap pixmap(w, h);
    pixmap.fill(Qt::black);
    QPainter painter(&pixmap);
    QPen pen(Qt::white, 0, Qt::SolidLine);
    // A cosmetic pen ignores the painter's scale, which would otherwise widen the outlines by half
    // the label's size.
    pen.setCosmetic(true);
    painter.setPen(pen);
    painter.setBrush(QColor(60, 60, 60, 233));
    painter.setRenderHints(QPainter::Antialiasing | QPainter::HighQualityAntialiasing);
    // Maps coordinates from -1 to 1, y upwards, to pixels, y downwards. In a 400 by 300 label (0,
    // 0) lands on (200, 150) and (1, 1) on (400, 0).
    painter.translate(w / 2.0, h / 2.0);
    painter.scale(w / 2.0, -h / 2.0);
    const QList<ScenePolygon> kept = keptPolygons();
    // Walks the list backwards so that the greatest depth is painted first and smaller depths
    // cover it.
    for (auto it = kept.crbegin(); it != kept.crend(); ++it) {
        QPolygonF polygon;
        for (int k = 0; k < it->vertexCount; ++k)
            polygon << QPointF(it->vertices[k].output[0], it->vertices[k].output[1]);
        painter.drawPolygon(polygon);
    }
    // The frame is given in pixels, so the mapping must go first. The outline reaches one pixel
    // past the rectangle's size, hence w - 1 and h - 1.
    painter.resetTransform();
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(0, 0, w - 1, h - 1);
    painter.end();
    m_preview->setScaledContents(false);
    m_preview->setPixmap(pixmap);
}

// An absolute name is used as it is; a relative one is taken from the scene file's folder. For a
// scene /models/room.fbx, tex/wall.png becomes /models/tex/wall.png.
QString ImportFBXWizard::textureFilePath(int index) const
{
    const QString name = QString::fromLocal8Bit(m_sceneLoader->textureFileName(index));
    if (!QFileInfo(name).isRelative())
        return name;
    return QDir::cleanPath(QFileInfo(m_sceneFileName).absolutePath() + QDir::separator() + name);
}

// Polygons that share an image share one source, cached by path with a single reference held until
// the destructor. A failed load is not cached, so the next polygon with that path tries again.
AreaSource *ImportFBXWizard::textureSource(const QString &path)
{
    if (AreaSource *known = m_textureSources.value(path))
        return known;
    SourcesFactory *factory = m_workContext ? m_workContext->sourcesFactory() : nullptr;
    AreaSource *source = factory ? factory->createAndLoad(AreaSource::TypeImage, path, QString()) : nullptr;
    if (!source)
        return nullptr;
    m_textureSources.insert(path, source);
    source->addReference();
    source->resetStateFlag();
    return source;
}

QList<Area *> ImportFBXWizard::buildSlices()
{
    const int total = m_sceneLoader->polygonCount();
    qDebug() << "Primitives count:" << total;
    QList<Area *> slices;
    for (const ScenePolygon &record : keptPolygons()) {
        auto *slice = new Area(m_workContext, record.vertexCount);
        // A polygon without texture coordinates falls back to the input camera even when the UV
        // map is chosen.
        const bool uv = record.hasUV && m_uvMap->isChecked();
        const QList<Parameter *> &in = slice->inputCornerParameters();
        const QList<Parameter *> &out = slice->outputCornerParameters();
        for (int k = 0; k < record.vertexCount; ++k) {
            const SceneVertex &v = record.vertices[k];
            // Camera coordinates run from -1 to 1 and corners from 0 to 1, so -1 becomes 0, 0
            // becomes 0.5 and 1 stays 1. Texture coordinates are taken unchanged.
            const QPointF input = uv ? QPointF(v.uv[0], v.uv[1])
                                     : QPointF((v.input[0] + 1) / 2, (v.input[1] + 1) / 2);
            const QPointF output((v.output[0] + 1) / 2, (v.output[1] + 1) / 2);
            // Corners are stored as x, y pairs: vertex 2 uses entries 4 and 5. The test skips
            // vertices that the list has no room for.
            if (2 * k + 1 < in.size()) {
                in[2 * k]->setValue(input.x());
                in[2 * k + 1]->setValue(input.y());
            }
            if (2 * k + 1 < out.size()) {
                out[2 * k]->setValue(output.x());
                out[2 * k + 1]->setValue(output.y());
            }
        }
        // The box can stay checked while the camera view disables it, so uv is tested as well.
        if (uv && m_useTexture->isChecked() && record.textureIndex >= 0)
            if (AreaSource *source = textureSource(textureFilePath(record.textureIndex)))
                slice->setSource(source);
        // The total is counted before the face filter: 150 polygons of which 80 are kept still get
        // low quality, while exactly 100 do not.
        if (total > kLowQualityAbove) {
            slice->setQualityIndex(MapPrimitive::Low);
            slice->applyQuality(true);
        }
        slices.append(slice);
    }
    return slices;
}

void ImportFBXWizard::makeImport(int result)
{
    if (result != QDialog::Accepted)
        return;
    // With no camera listed currentData would be invalid and convert to 0, which looks like a real
    // camera, so the indices are left alone then.
    if (m_cameraOut->currentIndex() >= 0) {
        m_outputCameraIndex = m_cameraOut->currentData().toInt();
        m_inputCameraIndex = m_cameraIn->currentData().toInt();
        if (m_inputCameraIndex == -1 && m_outputCameraIndex >= 0)
            m_inputCameraIndex = m_outputCameraIndex;
    }
    Project *project = m_workContext ? m_workContext->project() : nullptr;
    // These checks come before the project is cleared, so a refused import leaves it untouched.
    if (!project || !m_sceneLoader || m_sceneLoader->polygonCount() == 0 || m_outputCameraIndex < 0)
        return;
    // Called for the recomputed polygons more than for the picture: buildSlices reads the loader's
    // records, which must match the cameras resolved just above.
    redrawPreview();
    if (m_removeExist->isChecked())
        project->clear();
    const QList<Area *> slices = buildSlices();
    auto *group = new GroupPrimitives(m_workContext);
    // Keeps the part before the first dot, so room.v2.fbx names the group room.
    group->setName(QFileInfo(m_sceneFileName).fileName().section(QLatin1Char('.'), 0, 0));
    group->setCollapsed(true);
    project->addPrimitive(group);
    project->setAllowOutside(true);
    QList<MapPrimitive *> added;
    for (Area *slice : slices) {
        // The link is stored on both sides, child list and parent id, and the two must agree. The
        // size is read after the append, so the keys run 100, 200, 300 in order of increasing
        // depth.
        group->children().append(slice->id());
        slice->setParentId(group->id());
        slice->setOrderKey(100 * group->children().size());
        added.append(slice);
    }
    project->addPrimitives(added);
    // Asked for once, after the group and its slices are all in the project.
    HistoryStack::demandState();
    m_workContext->updateCanvas();
}
