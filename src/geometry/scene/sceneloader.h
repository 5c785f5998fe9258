#pragma once
#include <QByteArray>
#include <QList>
#include <QMatrix4x4>
#include <QVector>
#include <memory>

struct aiCamera;
struct aiNode;
struct aiScene;

namespace Assimp {
class Importer;
}

// One vertex of a projected polygon.
struct SceneVertex
{
    double position[3] = {0, 0, 0}; // the mesh's own coordinates
    double normal[3] = {0, 0, 0};   // in the output camera's view space
    double uv[2] = {0, 0};
    double output[2] = {0, 0}; // output camera's normalised device coordinates
    double outputDepth = 0;
    double input[2] = {0, 0}; // input camera's normalised device coordinates
};

// One projected triangle or quad.
struct ScenePolygon
{
    qint32 vertexCount = 0;
    SceneVertex vertices[4];
    qint32 hasUV = 0;
    qint32 textureIndex = -1; // into the loader's texture files, or -1
    double depth = 0;         // mean output depth
};

// Projection and view matrices of a camera (column vectors, OpenGL's).
struct CameraMatrices
{
    QMatrix4x4 projection;
    QMatrix4x4 view;
};

// Reads an FBX or COLLADA scene, lists its cameras and texture files, and
// projects every mesh polygon through an output and an input camera.
class SceneLoader
{
public:
    SceneLoader();
    ~SceneLoader();

    // 0 after an import, -1 when the file cannot be read.
    int importFbxScene(const QByteArray &path);
    bool isFbxFile() const { return m_isFbxFile; }

    int cameraCount() const { return m_cameraNodes.size(); }
    // The name of camera node `index`; empty past the count.
    QByteArray cameraName(int index) const;
    // Negative: no camera. -1 when an index is not a camera node.
    int setCameras(int input, int output);
    int setViewport(float x, float y, float width, float height);
    int computePolygons();
    int polygonCount() const { return m_polygons.size(); }
    int polygon(int index, ScenePolygon *out) const;
    int textureFileCount() const { return m_textureFiles.size(); }
    QByteArray textureFileName(int index) const { return m_textureFiles.value(index); }

    const CameraMatrices &outputMatrices() const { return m_output; }
    const CameraMatrices &inputMatrices() const { return m_input; }

    // The matrices of `camera` placed by `global` (its node's transform) for a
    // window of width x height.
    // glTF cameras as assimp reads them: the node's place repeated in the
    // camera's position and a horizontal angle of yfov x aspect.
    enum class CameraConvention { Default, Gltf };
    static CameraMatrices cameraMatrices(const aiCamera &camera, const QMatrix4x4 &global, int width, int height,
                                         CameraConvention convention = CameraConvention::Default);

private:
    void loadTextureFiles();
    void traverseNode(const aiNode *node, const QMatrix4x4 &parent);
    void collectMeshPolygons(const aiNode *node, const QMatrix4x4 &global);
    const aiCamera *cameraOf(const aiNode *node) const;
    QMatrix4x4 globalTransform(const aiNode *node) const;

    QByteArray m_fileName;
    QMatrix4x4 m_correction; // axes and unit of the file to Y up, metres
    std::unique_ptr<Assimp::Importer> m_importer;
    const aiScene *m_scene = nullptr;
    const aiNode *m_inputCamera = nullptr;
    const aiNode *m_outputCamera = nullptr;
    CameraMatrices m_output;
    CameraMatrices m_input;
    bool m_isFbxFile = false;
    CameraConvention m_cameraConvention = CameraConvention::Default;
    float m_viewport[4] = {0, 0, 1, 1};
    QVector<ScenePolygon> m_polygons;
    QList<QByteArray> m_textureFiles;
    QVector<int> m_materialTexture; // texture index by material, or -1
    QVector<const aiNode *> m_cameraNodes;
};
