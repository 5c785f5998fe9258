#pragma once
#include <QByteArray>
#include <QSize>
#include <QString>
#include <memory>

namespace kovra::platform {

// One object of the texture-sharing kit, as the editor uses it: one per
// sender or receiver, made through the installed backend and deleted after
// use. Textures live in the caller's current GL context.
class SpoutKit
{
public:
    virtual ~SpoutKit() = default;
    // True: the shared texture uses BGRA, false RGBA.
    virtual void setDX9Compatible(bool compatible) = 0;
    virtual void setDX9(bool dx9) = 0;

    virtual bool createSender(const QByteArray &name, unsigned width, unsigned height, unsigned format) = 0;
    virtual bool sendTexture(unsigned texture, unsigned target, unsigned width, unsigned height, bool invert,
                             unsigned hostFbo) = 0;
    virtual void releaseSender(unsigned delayMs) = 0;

    virtual bool createReceiver(const QByteArray &name, unsigned &width, unsigned &height, bool useActive) = 0;
    // Copies the sender's picture into `texture`; width and height report
    // the sender's size, also when the copy fails.
    virtual bool receiveTexture(const QByteArray &name, unsigned &width, unsigned &height, unsigned texture,
                                unsigned target, bool invert, unsigned hostFbo) = 0;
    virtual void releaseReceiver() = 0;

    virtual int senderCount() = 0;
    // The name of sender `index` into `buffer` (at most `maxSize` bytes).
    virtual bool senderName(int index, char *buffer, int maxSize) = 0;

    virtual int swapInterval() = 0;
    virtual void setSwapInterval(int interval) = 0;
};

class SpoutBackend
{
public:
    virtual ~SpoutBackend() = default;
    virtual std::unique_ptr<SpoutKit> create() = 0;
};

// A new kit object of the process's backend.
std::unique_ptr<SpoutKit> createSpoutKit();
// Replaces the process's backend (null: back to the system's).
void installSpoutBackend(std::shared_ptr<SpoutBackend> backend);
// There is no texture sharing on this system: the first kit made says so
// once in the log; it lists no senders and every sender and receiver call
// fails.
std::shared_ptr<SpoutBackend> createSystemSpoutBackend();

// In-process sharing between the kits of one backend: a sender's texture is
// copied into a texture of the backend, made in the sender's context, which
// receivers in the same share group copy from. Make, send and receive with
// a current GL context.
class FakeSpoutBackend : public SpoutBackend
{
public:
    struct Sender
    {
        QByteArray name;
        QSize size;
        unsigned texture = 0; // the shared copy, 0 before the first send
        int sends = 0;
    };

    FakeSpoutBackend();
    ~FakeSpoutBackend() override;
    std::unique_ptr<SpoutKit> create() override;

    // Thread-safe views for the tests.
    bool hasSender(const QByteArray &name) const;
    Sender sender(const QByteArray &name) const;
    QList<QByteArray> senderNames() const;
    // Settings the last kit object was given.
    bool lastDX9Compatible() const;
    bool lastDX9() const;

    struct State;
    std::shared_ptr<State> state() const { return m_state; }

private:
    std::shared_ptr<State> m_state;
};

} // namespace kovra::platform
