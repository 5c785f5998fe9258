/*
 * Reads a 3D scene through assimp and turns its triangles and quads into records of projected
 * vertices. importFbxScene comes first: it reads the file, works out the axis and unit correction,
 * and lists the camera nodes and texture files. setCameras and setViewport then choose the view,
 * and computePolygons builds the camera matrices and walks the node tree to fill the list that
 * polygon copies from. The scene and node pointers kept between these calls belong to the
 * importer, so they last only until its next read or its destruction.
 */
#include "geometry/scene/sceneloader.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVector4D>
#include <assimp/Importer.hpp>
#include <assimp/commonMetaData.h>
#include <assimp/metadata.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <cmath>
#include <cstdio>
#include <functional>
#include <QHash>

namespace {

// Degrees in one radian, 180 / pi; multiply to get degrees, divide to get radians.
constexpr double kDegrees = 57.29577951308232;
// Half the height of an orthographic camera's view, in scene units.
constexpr float kOrthoHalfSize = 178.0f;

// Both sides go row by row here (a1 to a4 is the first row), so nothing is transposed and
// translation stays in the last column.
QMatrix4x4 toMatrix(const aiMatrix4x4 &m)
{
    return QMatrix4x4(m.a1, m.a2, m.a3, m.a4, m.b1, m.b2, m.b3, m.b4, m.c1, m.c2, m.c3, m.c4, m.d1, m.d2, m.d3,
                      m.d4);
}

QVector3D toVector(const aiVector3D &v)
{
    return QVector3D(v.x, v.y, v.z);
}

// On false, *value is left as it was, so callers preset their default and may ignore the result.
// Entries of any type but the four numeric ones below count as absent.
bool metadataNumber(const aiMetadata *meta, const char *key, double *value)
{
    if (!meta)
        return false;
    const aiMetadataEntry *entry = nullptr;
    if (!meta->Get(aiString(key), entry) || !entry || !entry->mData)
        return false;
    switch (entry->mType) {
    case AI_INT32:
        *value = *static_cast<const int32_t *>(entry->mData);
        return true;
    case AI_UINT64:
        *value = double(*static_cast<const uint64_t *>(entry->mData));
        return true;
    case AI_FLOAT:
        *value = *static_cast<const float *>(entry->mData);
        return true;
    case AI_DOUBLE:
        *value = *static_cast<const double *>(entry->mData);
        return true;
    default:
        return false;
    }
}

// An axis outside 0 to 2 gives the null vector, which fbxCorrection takes as a sign to leave the
// axes alone.
QVector3D axisVector(int axis, double sign)
{
    QVector3D v;
    if (axis >= 0 && axis < 3)
        v[axis] = sign < 0 ? -1.0f : 1.0f;
    return v;
}

// FBX files name their axes and unit: brought to Y up, right-handed, and to
// metres unless in centimetres.
QMatrix4x4 fbxCorrection(const aiMetadata *meta)
{
    QMatrix4x4 correction;
    double up = 1, upSign = 1, front = 2, frontSign = 1, coord = 0, coordSign = 1;
    if (metadataNumber(meta, "UpAxis", &up) && metadataNumber(meta, "FrontAxis", &front)
        && metadataNumber(meta, "CoordAxis", &coord)) {
        // The signs are optional: a missing one keeps the +1 set above.
        metadataNumber(meta, "UpAxisSign", &upSign);
        metadataNumber(meta, "FrontAxisSign", &frontSign);
        metadataNumber(meta, "CoordAxisSign", &coordSign);
        const QVector3D right = axisVector(int(coord), coordSign);
        const QVector3D upAxis = axisVector(int(up), upSign);
        const QVector3D frontAxis = axisVector(int(front), frontSign);
        if (!right.isNull() && !upAxis.isNull() && !frontAxis.isNull()) {
            // Each row picks the file coordinate that becomes X, Y or Z. With right = +X, up = +Z
            // and front = -Y, the point (1, 2, 3) becomes (1, 3, -2).
            correction.setRow(0, QVector4D(right, 0));
            correction.setRow(1, QVector4D(upAxis, 0));
            correction.setRow(2, QVector4D(frontAxis, 0));
        }
    }
    double unit = 1; // centimetres per unit
    // A factor of 1 is left unscaled, and 100 would scale by 1 anyway. A factor of 2.54 scales by
    // 0.0254; zero and negative factors are ignored.
    if (metadataNumber(meta, "UnitScaleFactor", &unit) && unit > 0 && unit != 1.0 && unit != 100.0) {
        QMatrix4x4 scale;
        scale.scale(float(unit / 100.0));
        correction = scale * correction;
    }
    return correction;
}

bool finite(const QVector4D &v)
{
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()) && std::isfinite(v.w());
}

} // namespace

SceneLoader::SceneLoader()
    : m_importer(std::make_unique<Assimp::Importer>())
{
}

// Defined here because the header only forward-declares Assimp::Importer, and unique_ptr needs the
// complete type to delete it.
SceneLoader::~SceneLoader() = default;

int SceneLoader::importFbxScene(const QByteArray &path)
{
    // Stored before the read because loadTextureFiles looks for textures relative to this file's
    // folder.
    m_fileName = path;
    // Every polygon becomes triangles, so a face of five or more corners is
    // kept; assimp already gives each material a mesh of its own.
    m_scene = m_importer->ReadFile(path.constData(), aiProcess_Triangulate | aiProcess_GenNormals
                                                         | aiProcess_RemoveRedundantMaterials);
    // The root node is checked too, since the camera walk below and computePolygons both start
    // from it.
    if (!m_scene || !m_scene->mRootNode) {
        std::printf("Error returned: %s\n\n", m_importer->GetErrorString());
        std::fflush(stdout);
        qWarning().noquote() << "3D import: can not read" << QString::fromLocal8Bit(path) << ":"
                             << m_importer->GetErrorString();
        m_scene = nullptr;
        return -1;
    }
    aiString format;
    if (m_scene->mMetaData && m_scene->mMetaData->Get(AI_METADATA_SOURCE_FORMAT, format)) {
        m_isFbxFile = QByteArray(format.C_Str()).contains("FBX");
        if (QByteArray(format.C_Str()).startsWith("glTF"))
            m_cameraConvention = CameraConvention::Gltf;
    } else {
        // Without a source format in the metadata, the file extension decides whether the FBX axis
        // and unit entries are applied.
        m_isFbxFile = path.toLower().endsWith(".fbx");
    }
    // COLLADA comes Y up in metres from the reader; FBX states its own axes.
    m_correction = m_isFbxFile ? fbxCorrection(m_scene->mMetaData) : QMatrix4x4();

    m_cameraNodes.clear();
    // A std::function, so that the lambda can call itself by name. The walk visits parents before
    // children, and this order defines the camera indexes that cameraName and setCameras take.
    std::function<void(const aiNode *)> walk = [&](const aiNode *node) {
        if (cameraOf(node))
            m_cameraNodes.append(node);
        for (unsigned i = 0; i < node->mNumChildren; ++i)
            walk(node->mChildren[i]);
    };
    walk(m_scene->mRootNode);
    // Both roles start on the first camera found, so a scene with cameras can be projected without
    // calling setCameras.
    m_inputCamera = m_outputCamera = m_cameraNodes.isEmpty() ? nullptr : m_cameraNodes.first();
    loadTextureFiles();
    return 0;
}

// assimp ties a camera to its node only by an equal name. The first match wins, and a null node
// gives null, so the result can be tested directly.
const aiCamera *SceneLoader::cameraOf(const aiNode *node) const
{
    if (!m_scene || !node)
        return nullptr;
    for (unsigned i = 0; i < m_scene->mNumCameras; ++i)
        if (m_scene->mCameras[i]->mName == node->mName)
            return m_scene->mCameras[i];
    return nullptr;
}

QByteArray SceneLoader::cameraName(int index) const
{
    if (index < 0 || index >= m_cameraNodes.size())
        return QByteArray();
    return QByteArray(m_cameraNodes[index]->mName.C_Str());
}

int SceneLoader::setCameras(int input, int output)
{
    // Both indexes are checked before either is stored, so a failed call leaves the previous pair
    // in place.
    if (input >= m_cameraNodes.size() || output >= m_cameraNodes.size())
        return -1;
    m_inputCamera = input < 0 ? nullptr : m_cameraNodes[input];
    m_outputCamera = output < 0 ? nullptr : m_cameraNodes[output];
    return 0;
}

// Width and height supply the window proportions for the next computePolygons; polygons already
// computed do not change.
int SceneLoader::setViewport(float x, float y, float width, float height)
{
    m_viewport[0] = x;
    m_viewport[1] = y;
    m_viewport[2] = width;
    m_viewport[3] = height;
    return 0;
}

int SceneLoader::polygon(int index, ScenePolygon *out) const
{
    if (index < 0 || index >= m_polygons.size() || !out)
        return -1;
    *out = m_polygons[index];
    return 0;
}

// Fills two tables together: the files that could be opened, and for each material an index into
// them. A material without a usable diffuse texture keeps -1.
void SceneLoader::loadTextureFiles()
{
    m_textureFiles.clear();
    // fill also resizes the table, so each material has an entry even when the loop below skips
    // it.
    m_materialTexture.fill(-1, int(m_scene->mNumMaterials));
    const QString folder = QFileInfo(QString::fromLocal8Bit(m_fileName)).absolutePath();
    QHash<QByteArray, int> known;
    for (unsigned m = 0; m < m_scene->mNumMaterials; ++m) {
        aiString stored;
        if (m_scene->mMaterials[m]->GetTexture(aiTextureType_DIFFUSE, 0, &stored) != AI_SUCCESS)
            continue;
        const QByteArray name(stored.C_Str());
        if (name.isEmpty() || name.startsWith('*')) // embedded pictures have no file
            continue;
        // Failed names are remembered as -1 as well, so a file shared by several materials is
        // searched for, and warned about, once.
        if (known.contains(name)) {
            m_materialTexture[int(m)] = known.value(name);
            continue;
        }
        const QString text = QString::fromLocal8Bit(name);
        // Tried in order: the path as stored, the path below the scene's folder, and the bare file
        // name beside the scene. For /a/scene.fbx and tex/wood.png these are tex/wood.png,
        // /a/tex/wood.png and /a/wood.png. The last one finds textures whose stored folder does
        // not exist here.
        const QString candidates[] = {text, QDir::cleanPath(folder + QLatin1Char('/') + text),
                                      QDir::cleanPath(folder + QLatin1Char('/') + QFileInfo(text).fileName())};
        QString found;
        for (const QString &candidate : candidates) {
            QFile file(candidate);
            // Opening the file, rather than testing that it exists, also passes over candidates
            // that cannot be read.
            if (file.open(QIODevice::ReadOnly)) {
                found = candidate;
                break;
            }
        }
        if (found.isEmpty()) {
            std::printf("Failed to load texture file: %s\n", name.constData());
            std::fflush(stdout);
            qWarning().noquote() << "3D import: texture file not found:" << text;
            known.insert(name, -1);
            continue;
        }
        // The size before the append is the index the new file will get, so both uses must stay
        // ahead of the append.
        known.insert(name, m_textureFiles.size());
        m_materialTexture[int(m)] = m_textureFiles.size();
        m_textureFiles.append(found.toLocal8Bit());
    }
}

// Climbs from the node to the root, putting each parent on the left, and applies the file
// correction last. traverseNode forms the same product downwards, which keeps cameras and meshes
// in one world space.
QMatrix4x4 SceneLoader::globalTransform(const aiNode *node) const
{
    QMatrix4x4 global;
    for (const aiNode *n = node; n; n = n->mParent)
        global = toMatrix(n->mTransformation) * global;
    return m_correction * global;
}

CameraMatrices SceneLoader::cameraMatrices(const aiCamera &camera, const QMatrix4x4 &global, int width, int height,
                                           CameraConvention convention)
{
    CameraMatrices out;
    const bool gltf = convention == CameraConvention::Gltf;
    // A glTF camera sits at its node's origin.
    const aiVector3D position = gltf ? aiVector3D() : camera.mPosition;
    const QVector3D eye = global.map(toVector(position));
    // mLookAt is a direction relative to the position, so the target is mapped as a point and the
    // eye subtracted; the node's translation then cancels out.
    const QVector3D center = global.map(toVector(position + camera.mLookAt));
    QVector3D up = global.mapVector(toVector(camera.mUp));
    const QVector3D forward = (center - eye).normalized();
    // The file's up vector need not be perpendicular to the view direction. Two cross products
    // rebuild it so that it is, and normalising removes the node's scale.
    const QVector3D right = QVector3D::crossProduct(forward, up).normalized();
    up = QVector3D::crossProduct(right, forward).normalized();

    // The clip distances are in the node's own units, so they take its scale, read from the length
    // of its Z axis. With a scale of 0.0254, a near plane of 10 becomes 0.254.
    const float s = global.column(2).toVector3D().length();
    const float nearPlane = camera.mClipPlaneNear * s;
    const float farPlane = camera.mClipPlaneFar * s;
    // At least one pixel each way, so that the divisions below cannot hit zero.
    const int w = std::max(1, width);
    const int h = std::max(1, height);
    qDebug() << "------------------------------------";
    // A positive width only selects the orthographic projection; the extent comes from
    // kOrthoHalfSize, which goes to the shorter window side. A 1920 x 1080 window gets t = 178 and
    // r = 178 * 1920 / 1080, about 316.4.
    if (camera.mOrthographicWidth > 0) {
        float r, t;
        if (w < h) {
            r = kOrthoHalfSize;
            t = kOrthoHalfSize * h / w;
        } else {
            r = kOrthoHalfSize * w / h;
            t = kOrthoHalfSize;
        }
        out.projection.ortho(-r, r, -t, t, nearPlane, farPlane);
    } else {
        // An aspect of 0 means the file gives none, and the window's proportions stand in.
        const double aspect = camera.mAspect > 0 ? double(camera.mAspect) : double(w) / h;
        // assimp's COLLADA and FBX readers store the whole horizontal angle
        // here, not the half its documentation names.
        const double fovX = camera.mHorizontalFOV * kDegrees;
        // perspective() wants the vertical angle. For glTF, dividing by the aspect undoes yfov x
        // aspect; otherwise the conversion goes through the tangent of the half angle. A
        // horizontal 90 degrees at 16:9 gives 2 * atan(1 / 1.778), about 58.7 degrees.
        const double fovY = gltf ? camera.mHorizontalFOV / aspect * kDegrees
                                 : 2.0 * std::atan(std::tan(fovX / kDegrees * 0.5) / aspect) * kDegrees;
        qDebug() << "After fitting AspectRatio:" << aspect;
        qDebug() << "Camera - lFieldOfViewX:" << fovX;
        qDebug() << "Camera - lFieldOfViewY:" << fovY;
        out.projection.perspective(float(fovY), float(aspect), nearPlane, farPlane);
    }
    out.view.lookAt(eye, eye + forward, up);
    return out;
}

int SceneLoader::computePolygons()
{
    // Cleared before the scene is checked, so after a failed import the list is empty rather than
    // left from an earlier scene.
    m_polygons.clear();
    if (!m_scene)
        return 0;
    const int w = int(m_viewport[2]);
    const int h = int(m_viewport[3]);
    if (const aiCamera *camera = cameraOf(m_outputCamera))
        m_output = cameraMatrices(*camera, globalTransform(m_outputCamera), w, h, m_cameraConvention);
    // With one camera in both roles the input matrices are not needed: collectMeshPolygons copies
    // the output coordinates instead.
    if (m_inputCamera != m_outputCamera)
        if (const aiCamera *camera = cameraOf(m_inputCamera))
            m_input = cameraMatrices(*camera, globalTransform(m_inputCamera), w, h, m_cameraConvention);
    // The matrices must be set by now, because collectMeshPolygons reads them. Starting from
    // m_correction gives meshes the same correction as the cameras.
    traverseNode(m_scene->mRootNode, m_correction);
    return 0;
}

void SceneLoader::traverseNode(const aiNode *node, const QMatrix4x4 &parent)
{
    const QMatrix4x4 global = parent * toMatrix(node->mTransformation);
    if (node->mNumMeshes > 0)
        collectMeshPolygons(node, global);
    for (unsigned i = 0; i < node->mNumChildren; ++i)
        traverseNode(node->mChildren[i], global);
}

void SceneLoader::collectMeshPolygons(const aiNode *node, const QMatrix4x4 &global)
{
    // Also true when neither role has a camera, as both pointers are then null.
    const bool sameCamera = m_inputCamera == m_outputCamera;
    const QMatrix4x4 outputClip = m_output.projection * m_output.view;
    const QMatrix4x4 inputClip = m_input.projection * m_input.view;
    for (unsigned k = 0; k < node->mNumMeshes; ++k) {
        // Nodes refer to meshes by index, so a mesh used by several nodes yields polygons for each
        // of them, placed by that node's transform.
        const aiMesh *mesh = m_scene->mMeshes[node->mMeshes[k]];
        if (!mesh || mesh->mNumVertices == 0)
            continue;
        // Each mesh has one material: its own texture, not the scene's first.
        const int textureIndex = m_materialTexture.value(int(mesh->mMaterialIndex), -1);
        const bool hasNormals = mesh->HasNormals();
        const bool meshUV = mesh->HasTextureCoords(0);
        for (unsigned i = 0; i < mesh->mNumFaces; ++i) {
            const aiFace &face = mesh->mFaces[i];
            const int n = int(face.mNumIndices);
            // Triangulation leaves points and lines as they are, and these faces of one or two
            // corners are dropped here. The limit of four also matches the size of
            // record.vertices.
            if (n != 3 && n != 4) {
                std::printf("Unsupported non triangle face.\n");
                std::fflush(stdout);
                continue;
            }
            ScenePolygon record;
            record.vertexCount = n;
            record.hasUV = meshUV ? 1 : 0;
            record.textureIndex = textureIndex;
            double sum = 0;
            bool valid = true;
            for (int j = 0; j < n && valid; ++j) {
                const unsigned index = face.mIndices[j];
                if (index >= mesh->mNumVertices) {
                    valid = false;
                    break;
                }
                SceneVertex &v = record.vertices[j];
                const QVector3D p = toVector(mesh->mVertices[index]);
                const QVector3D world = global.map(p);
                const QVector3D view = m_output.view.map(world);
                const QVector4D clip = outputClip * QVector4D(world, 1);
                // The division below needs a nonzero w. A single bad vertex drops the whole
                // polygon, since a record with missing corners could not be drawn.
                if (clip.w() == 0 || !finite(clip)) {
                    valid = false;
                    break;
                }
                const QVector3D ndc = clip.toVector3D() / clip.w();
                v.position[0] = p.x();
                v.position[1] = p.y();
                v.position[2] = p.z();
                v.output[0] = ndc.x();
                v.output[1] = ndc.y();
                v.outputDepth = ndc.z();
                if (record.hasUV) {
                    v.uv[0] = mesh->mTextureCoords[0][index].x;
                    v.uv[1] = mesh->mTextureCoords[0][index].y;
                }
                if (hasNormals) {
                    // Maps the tip and the foot of the normal and subtracts them, so translation
                    // cancels and a view-space direction remains. It is not normalised: a node
                    // scaled by 2 gives a unit normal the length 2.
                    const QVector3D normal =
                        m_output.view.map(global.map(p + toVector(mesh->mNormals[index]))) - view;
                    v.normal[0] = normal.x();
                    v.normal[1] = normal.y();
                    v.normal[2] = normal.z();
                }
                if (sameCamera) {
                    v.input[0] = v.output[0];
                    v.input[1] = v.output[1];
                } else {
                    const QVector4D in = inputClip * QVector4D(world, 1);
                    if (in.w() == 0 || !finite(in)) {
                        valid = false;
                        break;
                    }
                    v.input[0] = in.x() / in.w();
                    v.input[1] = in.y() / in.w();
                }
                sum += ndc.z();
            }
            if (!valid) {
                qWarning().noquote() << "3D import: a polygon of" << QString::fromUtf8(node->mName.C_Str())
                                     << "does not project (w = 0 or not finite); left out";
                continue;
            }
            // Only complete polygons get here, so sum holds exactly n depths: 0.2, 0.4 and 0.6
            // give 0.4.
            record.depth = sum / n;
            m_polygons.append(record);
        }
    }
}
