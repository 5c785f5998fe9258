#pragma once
#include "render/kovraopenglfunctions.h"

#include <QByteArray>
#include <QOpenGLShaderProgram>

// A shader program together with its sources and a function table of its own.
class GLShader : public QOpenGLShaderProgram, public KovraOpenGLFunctions
{
public:
    // A GL context must be current.
    GLShader();
    ~GLShader() override;

    QByteArray vertexSource;
    QByteArray fragmentSource;
};

// Adds the vertex, then the fragment shader, then links; stops at the first
// step that fails (the program's log() says why).
bool buildShaderProgram(QOpenGLShaderProgram *program, const QByteArray &vertexSource,
                        const QByteArray &fragmentSource);

// Reads both files (usually ":/GLSL/..." resources) into the shader's sources
// and builds it. A file that cannot be opened is logged and nothing is built.
bool loadShaderProgram(GLShader *shader, const QString &vertexFile, const QString &fragmentFile);
