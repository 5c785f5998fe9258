#pragma once
#include <QHash>
#include <QPointer>
#include <QSize>
#include <QVariant>
#include <atomic>

#include "sources/areasource.h"

class Parameter;
class PresetSelectorParameter;
class QMLEditorWindow;
class QMLInstance;
class QOpenGLFramebufferObject;
class QScreen;
class QTimer;
class QWidget;
class ResSelectorParameter;

// A source whose picture is a live QML scene (a ".qml" sketch) rendered by
// the one QML render thread.
class QMLEditorSource2 : public AreaSource
{
    Q_OBJECT
public:
    static constexpr int kSourceType = 11;
    static constexpr int kFirstFrames = 4;
    static void registerKind();

    QMLEditorSource2(WorkContext *context, const QString &name, const QString &id);
    ~QMLEditorSource2() override;

    void load() override;
    bool isLoaded() const override { return m_loaded; }
    bool isLoadFailed() const override { return m_loadFailed; }
    void unload() override;
    int sourceType() const override { return kSourceType; }
    void setupGL(QOpenGLContext *context) override;
    QList<Parameter *> parameters() override;
    QString displayName() const override;
    QString typeName() const override { return displayName(); }
    void store(QDataStream &stream) const override;
    void restore(QDataStream &stream, int version) override;
    void start(ActionReason::Type reason) override;
    void stop(ActionReason::Type reason) override;
    bool isPlaying() const override;

    // Where the name leads; sets the load-failed flag when nowhere.
    QString resolveScenePath(const QString &name);
    QString scenePath() const { return m_scenePath; }
    QString sceneText() const;
    QMLInstance *instance() const { return m_instance; }
    QMLEditorWindow *editorWindow() const { return m_editorWindow; }
    QString uiScreenName() const { return m_uiScreenName; }
    void setUiScreenName(const QString &name) { m_uiScreenName = name; }
    int renderedFrames() const { return m_renderedFrames; }
    bool pausesAfterFirstFrames() const { return m_pauseAfterFirstFrames; }
    QHash<QString, QVariant> sceneValues() const { return m_sceneValues; }
    bool transparentBackground() const;
    // The texture of the scene frame buffer in the hand-off's read slot.
    uint uiTexture() const;
    void saveSceneText(const QString &text);
    void saveSceneAs(const QString &path, const QString &text);

    // Render thread: the frame buffer of the write slot of `slots` at `size`,
    // recreated when missing, of another size or invalid.
    QOpenGLFramebufferObject *renderTarget(QOpenGLFramebufferObject **buffers, const QSize &size, bool keepHandOff);

    QList<Parameter *> sceneParameters() const { return m_sceneParameters; }
    void addSceneParameter(Parameter *p);
    void removeSceneParameter(Parameter *p);

    PresetSelectorParameter *presetSelector() const { return m_presets; }
    ResSelectorParameter *resolutionParameter() const { return m_resolution; }
    Parameter *parameterByName(const QString &name) const;

    // Presets. The save dialog's parent is the main window.
    static void setDialogParent(QWidget *parent);
    bool loadPreset(const QString &path);
    void loadDefaultPreset();
    bool savePreset(const QString &path);
    void savePresetAs(const QString &startPath);
    void removePreset(const QString &path);
    // Reads the scene values, replaces the stored ones and hands them to the
    // scene parameters; false when the stream held no valid table.
    bool applySceneValues(QDataStream &stream);
    static void writeSceneValues(QDataStream &stream, const QHash<QString, QVariant> &values);
    // The table, or false with the stream marked corrupt.
    static bool readSceneValues(QDataStream &stream, QHash<QString, QVariant> *values);

signals:
    void renderSizeChanged();
    void frameUpdated();
    void qmlLoaded();
    void fisrtFrameReady();

public slots:
    void openEditorWindow();
    void screenChanged(QScreen *screen);
    void renderSizeChangedSlot();
    void threadInitCompleted() {}
    void reload();
    void qmlLoadedSlot();
    void updateQmlRequest();
    void updateQml();

private:
    void createRenderTargets(QOpenGLFramebufferObject **buffers, const QSize &size, bool keepHandOff);
    void frameCounter();
    void firstFramesReady();
    void presetCommand(int button);
    QHash<QString, QVariant> currentSceneValues() const;
    void reapplyResolution();
    void ensureEditorWindow();

    QMLEditorWindow *m_editorWindow = nullptr;
    QMLInstance *m_instance = nullptr;
    QByteArray m_pendingState;
    bool m_loaded = false;
    QList<Parameter *> m_sceneParameters;
    PresetSelectorParameter *m_presets = nullptr;
    Parameter *m_presetCommands = nullptr;
    Parameter *m_uiShow = nullptr;
    ResSelectorParameter *m_resolution = nullptr;
    Parameter *m_transparent = nullptr;
    Parameter *m_fullscreen = nullptr;
    Parameter *m_showOnStart = nullptr;
    Parameter *m_reload = nullptr;
    QTimer *m_updateTimer = nullptr;
    QString m_uiScreenName;
    QHash<QString, QVariant> m_sceneValues;
    QString m_scenePath;
    bool m_loadFailed = false;
    bool m_pauseAfterFirstFrames = true;
    int m_renderedFrames = 0;
    int m_lastInterval = 1;
    std::atomic_bool m_transparentFlag{false};
};
