/*
 * Supplies an NDI runtime that offers no NDI: initialize() fails, the create calls hand back null
 * handles and captures report no frame. One process-wide pointer holds the runtime in use.
 * ndiRuntime() fills it with this stub on first use unless installNdiRuntime() has put another
 * there, and both work under the same mutex.
 */
#include "platform/ndiruntime.h"

#include "core/msglog.h"

#include <atomic>

namespace kovra::platform {
namespace {

class MissingNdiRuntime : public NdiRuntime
{
public:
    bool initialize() override
    {
        // exchange() returns the old value, so of several threads arriving together just one logs;
        // later calls fail silently.
        if (!m_told.exchange(true))
            kWarn() << "NDI: the NDI runtime is not installed on this system";
        return false;
    }
    bool isSupportedCpu() override { return true; }
    NdiHandle sendCreate(const QByteArray &, const QByteArray &, bool, bool) override { return nullptr; }
    void sendAddConnectionMetadata(NdiHandle, const NdiMetadataFrame &) override {}
    int sendGetNoConnections(NdiHandle, uint32_t) override { return 0; }
    void sendVideoAsyncV2(NdiHandle, const NdiVideoFrame &) override {}
    int sendGetTally(NdiHandle, uint32_t) override { return 0; }
    void sendDestroy(NdiHandle) override {}
    NdiHandle findCreate2(bool, const QByteArray &, const QByteArray &) override { return nullptr; }
    bool findGetSources(NdiHandle, uint32_t, QVector<NdiSenderEntry> &) override { return false; }
    NdiHandle recvCreate2(const NdiSenderEntry &, int, int, bool) override { return nullptr; }
    NdiFrameType recvCapture(NdiHandle, NdiVideoFrame *, NdiAudioFrame *, NdiMetadataFrame *, uint32_t) override
    {
        return NdiFrameType::None;
    }
    void recvFreeVideo(NdiHandle, const NdiVideoFrame &) override {}
    void recvFreeAudio(NdiHandle, const NdiAudioFrame &) override {}
    void recvFreeMetadata(NdiHandle, const NdiMetadataFrame &) override {}
    void recvDestroy(NdiHandle) override {}

private:
    std::atomic<bool> m_told{false};
};

QMutex installMutex;
// Built on first use; hold installMutex around each access.
std::shared_ptr<NdiRuntime> &installed()
{
    static std::shared_ptr<NdiRuntime> runtime;
    return runtime;
}

} // namespace

std::shared_ptr<NdiRuntime> createSystemNdiRuntime() { return std::make_shared<MissingNdiRuntime>(); }

NdiRuntime *ndiRuntime()
{
    QMutexLocker lock(&installMutex);
    if (!installed())
        installed() = createSystemNdiRuntime();
    // The caller gets no ownership: the pointer is good only while this runtime stays installed.
    return installed().get();
}

void installNdiRuntime(std::shared_ptr<NdiRuntime> runtime)
{
    QMutexLocker lock(&installMutex);
    // Installing null makes the next ndiRuntime() create the system runtime again.
    installed() = std::move(runtime);
}

} // namespace kovra::platform
