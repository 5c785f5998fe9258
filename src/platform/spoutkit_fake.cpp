/*
 * Shares pictures between kits of one process through a state object that the backend and its kits
 * own together. A send blits the caller's texture into the sender's own copy, and a receive blits
 * that copy into the receiver's texture, so a receiver gets the latest picture rather than a queue
 * of them. One mutex guards the sender list, the retired textures and the recorded settings.
 * Releasing a sender needs no GL context, because its texture is parked until a later send or
 * receive deletes it.
 */
#include "platform/spoutkit.h"

#include <QHash>
#include <QMutex>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <cstring>

namespace kovra::platform {

struct FakeSpoutBackend::State
{
    mutable QMutex mutex;
    QList<Sender> senders; // in creation order
    QList<unsigned> staleTextures; // released senders' copies, deleted at the next GL call
    bool dx9Compatible = false;
    bool dx9 = false;

    // Takes no lock: callers already hold the mutex, which is not recursive. The index holds only
    // while they keep it, since removing a sender shifts the later ones down.
    int indexOf(const QByteArray &name) const
    {
        for (int i = 0; i < senders.size(); ++i)
            if (senders.at(i).name == name)
                return i;
        return -1;
    }
};

namespace {

// Null when the calling thread has no current context; sends and receives then return false.
QOpenGLExtraFunctions *gl()
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    return context ? context->extraFunctions() : nullptr;
}

// Copies a w x h picture from texture `from` into texture `to`, last row
// first when `invert`.
bool copyTexture(QOpenGLExtraFunctions *f, unsigned from, unsigned to, unsigned target, int w, int h, bool invert)
{
    // The read and draw bindings can differ, so both are saved and put back for the caller.
    GLint oldRead = 0, oldDraw = 0;
    f->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &oldRead);
    f->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &oldDraw);
    GLuint fbos[2] = {0, 0};
    f->glGenFramebuffers(2, fbos);
    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, fbos[0]);
    f->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, from, 0);
    f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbos[1]);
    f->glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, to, 0);
    const bool complete = f->glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE
                          && f->glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    // Inverting swaps the destination's y edges: with h = 4, source rows 0 to 4 map to 4 to 0, so
    // row 0 lands in row 3.
    if (complete)
        f->glBlitFramebuffer(0, 0, w, h, 0, invert ? h : 0, w, invert ? 0 : h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(oldRead));
    f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(oldDraw));
    f->glDeleteFramebuffers(2, fbos);
    // Submits the blit now, so that other contexts of the share group do not wait on commands
    // still buffered here.
    f->glFlush();
    return complete;
}

class FakeSpoutKit : public SpoutKit
{
public:
    explicit FakeSpoutKit(std::shared_ptr<FakeSpoutBackend::State> state)
        : m_state(std::move(state))
    {
    }
    // Frees the name even when the owner never released the sender; otherwise it would stay taken
    // in the shared state.
    ~FakeSpoutKit() override { releaseSender(0); }

    void setDX9Compatible(bool compatible) override
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->dx9Compatible = compatible;
    }
    void setDX9(bool dx9) override
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->dx9 = dx9;
    }

    bool createSender(const QByteArray &name, unsigned width, unsigned height, unsigned) override
    {
        QMutexLocker lock(&m_state->mutex);
        // An empty m_sender stands for no sender, so an empty name cannot be registered. A name in
        // use is refused, also when this kit holds it.
        if (name.isEmpty() || m_state->indexOf(name) >= 0)
            return false;
        // The size is stored before any send, so createReceiver can report it while there is no
        // texture yet.
        m_state->senders.append({name, QSize(int(width), int(height)), 0, 0});
        m_sender = name;
        return true;
    }

    bool sendTexture(unsigned texture, unsigned target, unsigned width, unsigned height, bool invert,
                     unsigned) override
    {
        QOpenGLExtraFunctions *f = gl();
        QMutexLocker lock(&m_state->mutex);
        const int i = m_state->indexOf(m_sender);
        if (!f || i < 0 || !texture || width == 0 || height == 0)
            return false;
        dropStale(f);
        FakeSpoutBackend::Sender &s = m_state->senders[i];
        const QSize size{int(width), int(height)};
        // The first send and each change of size make a new texture: going from 640x480 to
        // 1280x720 deletes the old one. Receivers look the id up under the mutex on every call, so
        // none keeps a deleted id.
        if (!s.texture || s.size != size) {
            if (s.texture)
                f->glDeleteTextures(1, &s.texture);
            f->glGenTextures(1, &s.texture);
            f->glBindTexture(GL_TEXTURE_2D, s.texture);
            // The default minifying filter needs mipmaps, and this texture has a single level.
            f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.width(), size.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                            nullptr);
            f->glBindTexture(GL_TEXTURE_2D, 0);
            s.size = size;
        }
        if (!copyTexture(f, texture, s.texture, target, size.width(), size.height(), invert))
            return false;
        ++s.sends;
        return true;
    }

    void releaseSender(unsigned) override
    {
        QMutexLocker lock(&m_state->mutex);
        const int i = m_state->indexOf(m_sender);
        if (i >= 0) {
            // The releasing thread may have no current context, so the texture is queued instead
            // of deleted.
            if (m_state->senders.at(i).texture)
                m_state->staleTextures.append(m_state->senders.at(i).texture);
            m_state->senders.removeAt(i);
        }
        // Without this, a second release or the destructor could remove a sender that another kit
        // has since created under the same name.
        m_sender.clear();
    }

    bool createReceiver(const QByteArray &name, unsigned &width, unsigned &height, bool) override
    {
        QMutexLocker lock(&m_state->mutex);
        const int i = m_state->indexOf(name);
        if (i < 0)
            return false;
        width = unsigned(m_state->senders.at(i).size.width());
        height = unsigned(m_state->senders.at(i).size.height());
        // Only the permission to receive is kept, not the name: receiveTexture looks up the name
        // it is given.
        m_receiving = true;
        return true;
    }

    bool receiveTexture(const QByteArray &name, unsigned &width, unsigned &height, unsigned texture, unsigned target,
                        bool invert, unsigned) override
    {
        QOpenGLExtraFunctions *f = gl();
        QMutexLocker lock(&m_state->mutex);
        const int i = m_state->indexOf(name);
        if (!f || !m_receiving || i < 0)
            return false;
        dropStale(f);
        const FakeSpoutBackend::Sender &s = m_state->senders.at(i);
        // Compared before the caller's values are overwritten. A caller passing 640x480 for a
        // 1280x720 sender gets false and 1280x720, and can resize its texture and call again.
        const bool sameSize = int(width) == s.size.width() && int(height) == s.size.height();
        width = unsigned(s.size.width());
        height = unsigned(s.size.height());
        if (!sameSize || !s.texture || !texture)
            return false;
        return copyTexture(f, s.texture, texture, target, s.size.width(), s.size.height(), invert);
    }

    void releaseReceiver() override { m_receiving = false; }

    int senderCount() override
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->senders.size();
    }

    bool senderName(int index, char *buffer, int maxSize) override
    {
        QMutexLocker lock(&m_state->mutex);
        if (index < 0 || index >= m_state->senders.size() || !buffer || maxSize <= 0)
            return false;
        const QByteArray &name = m_state->senders.at(index).name;
        // Leaves room for the terminator: a 6-byte name with maxSize 4 gives 3 bytes and a zero.
        const int n = qMin(name.size(), maxSize - 1);
        std::memcpy(buffer, name.constData(), size_t(n));
        buffer[n] = 0;
        return true;
    }

    int swapInterval() override { return m_swapInterval; }
    void setSwapInterval(int interval) override { m_swapInterval = interval; }

private:
    // Call with the mutex held and a context of the senders' share group current, as the ids mean
    // nothing elsewhere.
    void dropStale(QOpenGLExtraFunctions *f)
    {
        if (m_state->staleTextures.isEmpty())
            return;
        for (unsigned t : qAsConst(m_state->staleTextures))
            f->glDeleteTextures(1, &t);
        m_state->staleTextures.clear();
    }

    std::shared_ptr<FakeSpoutBackend::State> m_state;
    QByteArray m_sender;
    bool m_receiving = false;
    int m_swapInterval = 1;
};

} // namespace

FakeSpoutBackend::FakeSpoutBackend()
    : m_state(std::make_shared<State>())
{
}

FakeSpoutBackend::~FakeSpoutBackend() = default;

// The kit shares ownership of the state, so it can outlive the backend.
std::unique_ptr<SpoutKit> FakeSpoutBackend::create() { return std::make_unique<FakeSpoutKit>(m_state); }

bool FakeSpoutBackend::hasSender(const QByteArray &name) const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->indexOf(name) >= 0;
}

FakeSpoutBackend::Sender FakeSpoutBackend::sender(const QByteArray &name) const
{
    QMutexLocker lock(&m_state->mutex);
    const int i = m_state->indexOf(name);
    // A copy, readable after the lock is gone; an unknown name gives an empty name, texture 0 and
    // no sends.
    return i >= 0 ? m_state->senders.at(i) : Sender{};
}

QList<QByteArray> FakeSpoutBackend::senderNames() const
{
    QMutexLocker lock(&m_state->mutex);
    QList<QByteArray> names;
    for (const Sender &s : m_state->senders)
        names << s.name;
    return names;
}

bool FakeSpoutBackend::lastDX9Compatible() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->dx9Compatible;
}

bool FakeSpoutBackend::lastDX9() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->dx9;
}

} // namespace kovra::platform
