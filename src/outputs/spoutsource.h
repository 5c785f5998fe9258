/*
 * Declares a source that owns a kit receiver, three textures and a timer. Three conditions gate
 * its work: playing, GL ready and connected. Ticks reach updateFrame() from the clock's thread or
 * the main one, and m_updateThread tells which is currently valid. initRefreshMethod() and
 * changeResolution() must stay slots, as they are also invoked by name through queued calls.
 */
#pragma once
#include <QByteArray>
#include <QPointer>
#include <QStringList>
#include <memory>

#include "sources/areasource.h"

class QThread;
class QTimer;
class SelectorParameter;

namespace kovra::platform {
class SpoutKit;
}

// The texture of a named texture-sharing sender, polled on every clock tick
// ("Display refresh rate") or by a timer at the chosen rate.
class SpoutSource : public AreaSource
{
    Q_OBJECT
public:
    static constexpr int kSourceType = 12;
    // Exceeding this, not reaching it, ends the connection.
    static constexpr int kMaxFailedReceives = 100;
    static void registerKind();
    // The senders present, in the kit's order.
    static QStringList senderNames();

    SpoutSource(WorkContext *context, const QString &name, const QString &id);
    ~SpoutSource() override;

    void load() override;
    bool isLoaded() const override { return m_loaded; }
    void unload() override;
    int sourceType() const override { return kSourceType; }
    void setupGL(QOpenGLContext *context) override;
    QList<Parameter *> parameters() override;
    QString infoText() const override;
    QString displayName() const override { return QStringLiteral("Spout: ") + name(); }
    QString typeName() const override { return QStringLiteral("Spout"); }
    void store(QDataStream &stream) const override;
    void restore(QDataStream &stream, int version) override;
    void start(ActionReason::Type reason) override;
    void stop(ActionReason::Type reason) override;
    bool isPlaying() const override { return m_playing; }
    int agentId() const override { return 0; }
    bool isSeekable() const override { return false; }

    Parameter *resolutionParameter() const { return m_resolution; }
    SelectorParameter *fpsParameter() const { return m_fps; }
    QTimer *refreshTimer() const { return m_timer; }
    bool isConnected() const { return m_connected; }
    // 1x1 or the project's size until a sender has been connected.
    QSize textureSize() const { return QSize(m_width, m_height); }

public slots:
    void initRefreshMethod();
    void updateFrame();
    void changeResolution();

private:
    // Makes a new receiver each time; false leaves none behind.
    bool connectToSender();
    void disconnectSender();
    void reallocTextures(int w, int h);
    void deleteTextures();
    void rerunRefreshMethod();
    void receiveFrame();

    bool m_loaded = false;
    bool m_playing = false;
    bool m_useDX9 = false;
    bool m_dx9Compatible = true;
    // At most 255 bytes, in the local 8-bit encoding.
    QByteArray m_senderName;
    int m_width = 1;
    int m_height = 1;
    // All zero, or all created together in reallocTextures().
    uint m_textures[3] = {0, 0, 0};
    QTimer *m_timer = nullptr;
    Parameter *m_resolution = nullptr;
    SelectorParameter *m_fps = nullptr;
    std::unique_ptr<kovra::platform::SpoutKit> m_receiver;
    int m_failedReceives = 0;
    // Becomes null if the clock is destroyed, so no tick passes the thread check until a driver is
    // chosen again.
    QPointer<QThread> m_updateThread;
    bool m_connected = false;
    // Silences repeated connection messages until a connection succeeds.
    bool m_failureTold = false;
};
