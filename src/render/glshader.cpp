/*
 * Compiles and links vertex and fragment sources, either given directly or read from files, into a
 * program that carries its own OpenGL function table.
 */
#include "render/glshader.h"

#include "core/msglog.h"

#include <QFile>

GLShader::GLShader() : QOpenGLShaderProgram(nullptr)
{
    // Asks for the framebuffer functions under their core names, without the EXT suffix.
    initFramebufferFunctions(false);
}

GLShader::~GLShader() = default;

bool buildShaderProgram(QOpenGLShaderProgram *program, const QByteArray &vertexSource,
                        const QByteArray &fragmentSource)
{
    if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, vertexSource))
        return false;
    if (!program->addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentSource))
        return false;
    return program->link();
}

namespace {

bool readWhole(const QString &name, QByteArray &into)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        kWarn() << "Can't open file:" << name;
        return false;
    }
    into = file.readAll();
    return true;
}

} // namespace

bool loadShaderProgram(GLShader *shader, const QString &vertexFile, const QString &fragmentFile)
{
    // If only the second file fails, vertexSource already holds the new text while the linked
    // program is unchanged.
    if (!readWhole(vertexFile, shader->vertexSource) || !readWhole(fragmentFile, shader->fragmentSource))
        return false;
    return buildShaderProgram(shader, shader->vertexSource, shader->fragmentSource);
}
