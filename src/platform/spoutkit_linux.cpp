/*
 * Keeps the process's current backend and makes kits from it, falling back to one whose kits
 * refuse every sender and receiver call. The fallback is created when a kit is first asked for and
 * nothing is installed, so a backend installed earlier takes its place entirely.
 */
#include "platform/spoutkit.h"

#include "core/msglog.h"

#include <QMutex>
#include <atomic>

namespace kovra::platform {
namespace {

std::atomic<bool> told{false};

class MissingSpoutKit : public SpoutKit
{
public:
    MissingSpoutKit()
    {
        // The exchange returns the old value, so of several threads making kits at once just one
        // logs.
        if (!told.exchange(true))
            kMsg() << "Spout: texture sharing is not available on this system";
    }
    void setDX9Compatible(bool) override {}
    void setDX9(bool) override {}
    bool createSender(const QByteArray &, unsigned, unsigned, unsigned) override { return false; }
    bool sendTexture(unsigned, unsigned, unsigned, unsigned, bool, unsigned) override { return false; }
    void releaseSender(unsigned) override {}
    bool createReceiver(const QByteArray &, unsigned &, unsigned &, bool) override { return false; }
    bool receiveTexture(const QByteArray &, unsigned &, unsigned &, unsigned, unsigned, bool, unsigned) override
    {
        return false;
    }
    void releaseReceiver() override {}
    int senderCount() override { return 0; }
    bool senderName(int, char *, int) override { return false; }
    // No kit loads the driver's swap control here: the interval is left alone.
    int swapInterval() override { return 0; }
    void setSwapInterval(int) override {}
};

class MissingSpoutBackend : public SpoutBackend
{
public:
    std::unique_ptr<SpoutKit> create() override { return std::make_unique<MissingSpoutKit>(); }
};

QMutex installMutex;
// Built on first use, so it does not depend on the order of static initialisation. Hold
// installMutex while using the reference.
std::shared_ptr<SpoutBackend> &installed()
{
    static std::shared_ptr<SpoutBackend> backend;
    return backend;
}

} // namespace

std::shared_ptr<SpoutBackend> createSystemSpoutBackend() { return std::make_shared<MissingSpoutBackend>(); }

std::unique_ptr<SpoutKit> createSpoutKit()
{
    std::shared_ptr<SpoutBackend> backend;
    {
        QMutexLocker lock(&installMutex);
        if (!installed())
            installed() = createSystemSpoutBackend();
        backend = installed();
    }
    // Called outside the lock; the local pointer keeps the backend alive if another thread
    // replaces it meanwhile.
    return backend->create();
}

void installSpoutBackend(std::shared_ptr<SpoutBackend> backend)
{
    QMutexLocker lock(&installMutex);
    // After a null, the next createSpoutKit makes a fresh system backend.
    installed() = std::move(backend);
}

} // namespace kovra::platform
