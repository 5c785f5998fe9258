#pragma once
#include <QMap>
#include <QWizard>
#include <memory>

class Area;
class AreaSource;
class QCheckBox;
class QComboBox;
class QLabel;
class QRadioButton;
class SceneLoader;
struct ScenePolygon;
class WorkContext;

// Turns the polygons of a 3-D scene, as one of its cameras sees them, into a
// group of slices: output corners through the output camera, input corners
// through an input camera or the texture coordinates.
class ImportFBXWizard : public QWizard
{
    Q_OBJECT
public:
    explicit ImportFBXWizard(QWidget *parent = nullptr);
    ~ImportFBXWizard() override;

    void setWorkContext(WorkContext *context) { m_workContext = context; }
    // False when the file cannot be read; the wizard is then not shown.
    bool loadScene(const QString &path);
    SceneLoader *sceneLoader() const { return m_sceneLoader.get(); }

public slots:
    void makeImport(int result);
    void cameraChanged(int index);
    void cameraChangedIn(int index);
    void normalsChanged(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void fillCameraLists();
    void redrawPreview();
    // The records in depth order (equal depths: the later one first) that
    // the face filter keeps.
    QList<ScenePolygon> keptPolygons() const;
    QList<Area *> buildSlices();
    QString textureFilePath(int index) const;
    AreaSource *textureSource(const QString &path);

    std::unique_ptr<SceneLoader> m_sceneLoader;
    QLabel *m_preview = nullptr;
    QString m_sceneFileName;
    WorkContext *m_workContext = nullptr;
    QSize m_previewSize;
    int m_outputCameraIndex = -1;
    int m_inputCameraIndex = -1;
    int m_hideFacesMode = 0;
    QMap<QString, AreaSource *> m_textureSources;

    QComboBox *m_cameraOut = nullptr;
    QComboBox *m_normals = nullptr;
    QRadioButton *m_likeOutput = nullptr;
    QComboBox *m_cameraIn = nullptr;
    QRadioButton *m_uvMap = nullptr;
    QCheckBox *m_useTexture = nullptr;
    QCheckBox *m_removeExist = nullptr;
};
