#pragma once
#include <QRect>
#include <QSize>
#include <cstdint>

#include "ffgl/baserender.h"

class RenderData;

namespace plugin {

// What one frame of an instance needs besides the scene.
struct FrameInput
{
    RenderData *scene = nullptr;
    bool editorAlive = false;
    bool showInput = false;
    bool blackBackground = false;
    std::int32_t agentId = 0;
    GLuint inputTexture = 0;
    GLuint hostFramebuffer = 0;
    double scaleX = 1.0, scaleY = 1.0;
};

// Draws one instance's frame: the read side of its key's scene over the
// host's input texture, into the host's frame buffer.
class FFGLRender : public BaseRender
{
    Q_OBJECT
public:
    explicit FFGLRender(QObject *parent = nullptr);
    ~FFGLRender() override;
    // Host GL thread: frame buffers belong to the host's context.
    void releaseGL() override;

    // The settings application name "MSAA" is read under.
    void setSettingsApplication(const QString &name) { m_settingsApplication = name; }
    void setSize(const QSize &size);
    void setViewport(const QRect &viewport);
    void renderFrame(const FrameInput &frame);
    float factor() const { return m_factor; }

private:
    void initBuffer(GLuint &fbo, GLuint &texture, const QSize &size, const char *what);
    void deleteBuffer(GLuint &fbo, GLuint &texture);
    void drawEditOverlay(const QByteArray &header, const char *edited, bool highlightStyle);
    void renderMaskBlocks(const char *const *masks, int count);

    GLuint m_outputFbo = 0, m_outputTexture = 0;
    GLuint m_inputFbo = 0, m_inputTexture = 0;
    QRect m_viewport;
    QSize m_size;
    float m_factor = 2.0f;
    QString m_settingsApplication = QStringLiteral("Kovra2Dravo");
};

} // namespace plugin
