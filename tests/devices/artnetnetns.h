#pragma once
// Our process in one network namespace, olad as an Art-Net node in another,
// joined by a veth pair that the test makes and removes; tshark captures
// the pair. Nothing leaves the namespaces.
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

class ArtNetDestination;

namespace kovra::test {

// A process started in a namespace, ended by its own id.
struct NsProcess {
    QProcess process;
    QString err;
    ~NsProcess() { stop(); }
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
};

// Not a fixture itself, so that main-window fixtures can hold one too.
struct ArtNetNamespaces {
    static constexpr const char *kOurIp = "10.204.0.1";
    static constexpr const char *kOladIp = "10.204.0.2";

    QString ours, oladNs, ourLink, oladLink;
    QTemporaryDir work;
    std::unique_ptr<NsProcess> olad, capture;
    QString capturePath;
    int homeNs = -1;

    // Call with ASSERT_NO_FATAL_FAILURE; `skipped` when namespaces cannot be made.
    void setUp();
    void tearDown();
    bool skipped = false;

    bool run(const QStringList &args, QString *out = nullptr, int timeoutMs = 15000);
    bool inOlad(const QStringList &args, QString *out = nullptr, int timeoutMs = 15000)
    {
        return run(QStringList{"ip", "netns", "exec", oladNs} + args, out, timeoutMs);
    }
    // olad with only its Art-Net plugin, bound to its end of the pair.
    void startOlad(int outputPorts = 4);
    void stopOlad() { olad.reset(); }
    // Patches olad's ports that take Art-Net in (Art-Net outputs) to universes.
    void patchInput(int port, int universe);
    void patchOutput(int port, int universe);
    // The universe's channels as olad holds them.
    QByteArray oladDmx(int universe);
    // Several universes through one client, in the order asked.
    QList<QByteArray> oladDmx(const QList<int> &universes);
    // snaplen 0 keeps whole packets.
    void startCapture(int snaplen = 0);
    // Ends the capture and decodes it: one line per Art-Net packet, fields joined by '\t'.
    QStringList decode(const QString &filter, const QStringList &fields);
    QString mac() const { return m_oladMac; }
    // More addresses on the peers' end of the pair, for senders of their own.
    void addPeerAddresses(const QStringList &addresses);
    // The controller's entries of olad's ports, and the found one at a port address.
    QList<ArtNetDestination *> oladEntries() const;
    ArtNetDestination *oladEntryAt(int portAddress) const;

private:
    QString m_oladMac;
};

// A fixture whose process lives in our namespace, set up before `Base`.
template <class Base> struct InArtNetNamespaces : Base, ArtNetNamespaces {
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(setUp());
        if (skipped)
            GTEST_SKIP() << "network namespaces are not available here";
        Base::SetUp();
    }
    void TearDown() override
    {
        Base::TearDown(); // the window and the controllers it made
        tearDown();
    }
};

} // namespace kovra::test
