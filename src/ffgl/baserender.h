#pragma once
#include <QByteArray>
#include <QObject>
#include <QSize>
#include <QString>

#include "ffgl/glentrypoints.h"

namespace plugin {

// A GLSL program built from the editor's shader sources.
class GLProgram
{
public:
    explicit GLProgram(const GLEntryPoints *gl) : m_gl(gl) {}
    ~GLProgram();
    // Reads both files from the resources; false when one cannot be read.
    bool load(const QString &vertexFile, const QString &fragmentFile);
    bool build();
    bool isLinked() const { return m_linked; }
    QString log() const { return m_log; }
    GLint uniform(const char *name) const;
    void use() const;
    void release() const;

private:
    const GLEntryPoints *m_gl;
    QByteArray m_vertexSource, m_fragmentSource;
    GLuint m_program = 0, m_vertex = 0, m_fragment = 0;
    bool m_linked = false;
    QString m_log;
};

// The plug-in's area renderer base: the five programs (one set per process)
// and the draw routines for one area record and its masks.
class BaseRender : public QObject
{
    Q_OBJECT
public:
    explicit BaseRender(QObject *parent = nullptr);
    ~BaseRender() override;
    // Host GL thread, before the renderer goes.
    virtual void releaseGL();

    void initShaders();
    bool shadersPrepared() const { return m_prepared; }
    // The record is the decoded 641-byte area record (GL names in place).
    void renderArea(const char *record);
    // The record's outline, the output-side mask geometry.
    void renderOutline(const char *record, bool alphaMode);
    void renderBlend(const char *record);
    void renderImageMask(const char *mask);
    void renderKinectMask(const char *mask);
    void renderWireframe(const char *record);
    void drawMesh(GLuint vertexBuffer, GLuint indexBuffer, int indexCount);

    static const GLEntryPoints *functions();

protected:
    QSize m_inputSize;
    bool m_smoothing = true;

private:
    GLuint m_depthFbo[2] = {0, 0};
    GLuint m_depthTexture[2] = {0, 0};
    bool m_prepared = false;
};

} // namespace plugin
