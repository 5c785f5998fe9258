#pragma once
#include <QSize>
#include <atomic>
#include <memory>

#include "render/areadestination.h"
#include "platform/spoutkit.h"

class ScreenWindow2;

// Shares the output window's picture as a texture-sharing sender named
// after the project's caption; the sender is made at the first frame.
class SpoutDestination : public AreaDestination
{
    Q_OBJECT
public:
    // Without a window the clock controller's is used.
    explicit SpoutDestination(WorkContext *context, ScreenWindow2 *window = nullptr);
    ~SpoutDestination() override;

    bool isActive() const override { return m_active; }
    void activate() override;
    void deactivate() override;
    void sendFrame() override;

    QSize frameSize() const { return m_size; }
    bool usesDX9() const { return m_useDX9; }
    // "KOVRA 2 DX11:" or "KOVRA 2 DX9:" and the caption.
    static QByteArray senderNameFor(bool dx9, const QString &caption);

private:
    ScreenWindow2 *m_window;
    QSize m_size;
    std::atomic<bool> m_active{false};
    bool m_useDX9 = false;
    bool m_dx9Compatible = true;
    bool m_failing = false;
    std::unique_ptr<kovra::platform::SpoutKit> m_sender;
};

namespace kovra::spout {
// The settings both sides read: "SPOUTDX9COMPAT" of the editor's store and
// "DX9" of the kit's own.
bool dx9Compatible();
bool useDX9();
} // namespace kovra::spout
