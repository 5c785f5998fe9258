/*
 * Builds a two-ended network from Linux namespaces and runs real olad and tshark processes in it.
 * setUp() has to come first: it makes both namespaces, joins them and moves the calling thread
 * into ours, and the other methods rely on the names it leaves in the members. startOlad() must
 * have succeeded before olad is patched or asked for DMX, and decode() reads the file that
 * startCapture() had tshark write. tearDown() ends the processes before it leaves our namespace
 * and deletes both.
 */
#include "artnetnetns.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "devices/artnet/artnetcontroller.h"
#include "support/testutil.h"

namespace kovra::test {

namespace {
// startOlad() writes a config with `enabled = false` for each name. A plugin not listed gets no
// file and so keeps whatever olad does by default.
const char *const kOtherPlugins[] = {"dummy", "e131", "espnet", "ftdidmx", "gpio", "karate", "kinet", "milinst",
                                     "opendmx", "openpixelcontrol", "osc", "pathport", "renard", "sandnet",
                                     "shownet", "spi", "stageprofi", "uartdmx", "usbdmx", "usbserial", "usbpro",
                                     "nanoleaf"};
}

// True only when the process ended by itself within the timeout with code 0. A failure is recorded
// but not fatal, so callers that cannot go on wrap the call in ASSERT_TRUE. `args` must hold at
// least the program.
bool ArtNetNamespaces::run(const QStringList &args, QString *out, int timeoutMs)
{
    QProcess p;
    p.start(args.first(), args.mid(1));
    const bool ok = p.waitForFinished(timeoutMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (out)
        *out = QString::fromLocal8Bit(p.readAllStandardOutput());
    if (!ok)
        ADD_FAILURE() << args.join(' ').toStdString() << ": " << p.readAllStandardError().toStdString();
    return ok;
}

void ArtNetNamespaces::setUp()
{
    // The process id keeps test processes running side by side apart. Linux allows 15 characters
    // in an interface name, hence the short prefixes: process 4194304 gives "kan4194304", 10
    // characters.
    const QString tag = QString::number(getpid());
    ours = "kvanA" + tag;
    oladNs = "kvanB" + tag;
    ourLink = "kan" + tag;
    oladLink = "kbn" + tag;
    QProcess probe;
    probe.start("ip", {"netns", "add", ours});
    // Not done through run(), which would record a failure: lacking the right to make namespaces
    // skips the test. Clearing `ours` tells tearDown() that there is nothing to delete.
    if (!probe.waitForFinished(10000) || probe.exitCode() != 0) {
        skipped = true;
        ours.clear();
        return;
    }
    ASSERT_TRUE(run({"ip", "netns", "add", oladNs}));
    // The order matters: the first step puts the peer end straight into oladNs, and the later ones
    // need both ends in place. A new namespace starts with `lo` down, and the ola tools reach olad
    // over loopback.
    const QList<QStringList> steps{
        {"ip", "-n", ours, "link", "add", ourLink, "type", "veth", "peer", "name", oladLink, "netns", oladNs},
        // With a broadcast address: olad sends its replies there.
        {"ip", "-n", ours, "addr", "add", QString(kOurIp) + "/24", "brd", "+", "dev", ourLink},
        {"ip", "-n", oladNs, "addr", "add", QString(kOladIp) + "/24", "brd", "+", "dev", oladLink},
        {"ip", "-n", ours, "link", "set", ourLink, "up"},
        {"ip", "-n", oladNs, "link", "set", oladLink, "up"},
        {"ip", "-n", ours, "link", "set", "lo", "up"},
        {"ip", "-n", oladNs, "link", "set", "lo", "up"},
    };
    for (const QStringList &s : steps)
        ASSERT_TRUE(run(s));
    QString link;
    ASSERT_TRUE(run({"ip", "-n", oladNs, "-br", "link", "show", oladLink}, &link));
    // oladEntries() compares this text with nodeMAC as it stands, so the spelling, lower case with
    // colons, matters.
    const QRegularExpressionMatch m = QRegularExpression("([0-9a-f]{2}(:[0-9a-f]{2}){5})").match(link);
    ASSERT_TRUE(m.hasMatch()) << link.toStdString();
    m_oladMac = m.captured(1);
    // This thread, and the threads and processes it starts, live in our namespace.
    homeNs = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int fd = open(QByteArray("/var/run/netns/" + ours.toLocal8Bit()).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // setns() moves the calling thread alone; threads that were already running stay in the home
    // namespace.
    ASSERT_EQ(setns(fd, CLONE_NEWNET), 0);
    close(fd);
}

void ArtNetNamespaces::tearDown()
{
    // Destroying an NsProcess stops it, so nothing still runs in the namespaces when they are
    // deleted.
    capture.reset();
    olad.reset();
    // Still -1 when setUp() ended before the switch; there is then nothing to go back to.
    if (homeNs >= 0) {
        setns(homeNs, CLONE_NEWNET);
        close(homeNs);
    }
    // Deleting a namespace takes its end of the veth pair along, and the other end goes with it,
    // so the link needs no step of its own.
    if (!ours.isEmpty()) {
        QProcess::execute("ip", {"netns", "del", ours});
        QProcess::execute("ip", {"netns", "del", oladNs});
    }
}

void ArtNetNamespaces::addPeerAddresses(const QStringList &addresses)
{
    // One `ip -batch` run handles the whole list instead of a process per address.
    QString batch;
    for (const QString &a : addresses)
        batch += QStringLiteral("addr add %1/24 dev %2\n").arg(a, oladLink);
    QFile f(work.filePath("addresses"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(batch.toLatin1());
    // Closing flushes the lines to disk before `ip` opens the file.
    f.close();
    ASSERT_TRUE(run({"ip", "-n", oladNs, "-batch", f.fileName()}));
}

QList<ArtNetDestination *> ArtNetNamespaces::oladEntries() const
{
    // Matched by MAC rather than IP address, so all of olad's ports are found whatever address
    // they carry.
    QList<ArtNetDestination *> out;
    for (ArtNetDestination *d : ArtNetController::instance()->entries())
        if (!d->isAdapterEntry && d->nodeMAC == m_oladMac)
            out << d;
    return out;
}

ArtNetDestination *ArtNetNamespaces::oladEntryAt(int portAddress) const
{
    for (ArtNetDestination *d : oladEntries())
        if (d->dmxAddress == portAddress && !d->nodeNotFound)
            return d;
    return nullptr;
}

void ArtNetNamespaces::startOlad(int outputPorts)
{
    // Qt uses one hex digit each for owner, user, group and others, so 0x7755 is mode 0755. A
    // temporary directory is open to its owner alone, and olad, running as nobody, must be able to
    // pass through it.
    QFile::setPermissions(work.path(), QFileDevice::Permissions(0x7755));
    const QString dir = work.filePath("ola");
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFileDevice::Permissions(0x7777));
    for (const char *p : kOtherPlugins) {
        QFile f(dir + "/ola-" + p + ".conf");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("enabled = false\n");
    }
    QFile f(dir + "/ola-artnet.conf");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("enabled = true\nip = %1\nshort_name = OlaNode\nlong_name = OLA test node\nnet = 0\n"
                           "subnet = 0\noutput_ports = %2\nalways_broadcast = false\nuse_limited_broadcast = false\n"
                           "use_loopback = false\n")
                .arg(kOladIp)
                .arg(outputPorts)
                .toLatin1());
    f.close();
    // Done once every file is written and closed, so that nobody can read and rewrite them all.
    for (const QFileInfo &i : QDir(dir).entryInfoList(QDir::Files))
        QFile::setPermissions(i.filePath(), QFileDevice::Permissions(0x6666));
    // olad will not run as root.
    olad = std::make_unique<NsProcess>();
    olad->process.setProcessChannelMode(QProcess::MergedChannels);
    olad->process.setStandardOutputFile(work.filePath("olad.log"));
    // Both `ip netns exec` and `setpriv` replace themselves with the command they run, so the
    // terminate() in NsProcess::stop() reaches olad itself.
    olad->process.start("ip", {"netns", "exec", oladNs, "setpriv", "--reuid=nobody", "--regid=nogroup",
                               "--clear-groups", "olad", "-c", dir, "--no-http", "--no-register-with-dns-sd",
                               "-l", "2"});
    ASSERT_TRUE(olad->process.waitForStarted(5000));
    // Ready once its RPC port answers.
    ASSERT_TRUE(waitFor([&] {
        // A plain QProcess, because run() would record every early refusal as a failure. Looking
        // for "ArtNet" also waits for the plugin's device, not just for the port.
        QProcess p;
        p.start("ip", {"netns", "exec", oladNs, "ola_dev_info"});
        return p.waitForFinished(5000) && p.exitCode() == 0 && p.readAllStandardOutput().contains("ArtNet");
    }, 15000));
}

void ArtNetNamespaces::patchInput(int port, int universe)
{
    // `-i` picks the input port of that number; patchOutput() leaves it out and gets the output
    // port.
    ASSERT_TRUE(inOlad({"ola_patch", "-d", "1", "-p", QString::number(port), "-i", "-u", QString::number(universe)}));
}

void ArtNetNamespaces::patchOutput(int port, int universe)
{
    ASSERT_TRUE(inOlad({"ola_patch", "-d", "1", "-p", QString::number(port), "-u", QString::number(universe)}));
}

QList<QByteArray> ArtNetNamespaces::oladDmx(const QList<int> &universes)
{
    // One client for all of them: a fetch each would take longer than a
    // short-lived picture (a hover lights a fixture for 2 s) stays.
    static const char kScript[] = "import sys\n"
                                  "from ola.ClientWrapper import ClientWrapper\n"
                                  "w = ClientWrapper()\n"
                                  "left = [int(a) for a in sys.argv[1:]]\n"
                                  "out = {}\n"
                                  "def fetch():\n"
                                  "    u = left[len(out)]\n"
                                  "    def got(status, universe, data):\n"
                                  "        out[u] = bytes(data).hex() if status.Succeeded() else 'error'\n"
                                  "        fetch() if len(out) < len(left) else w.Stop()\n"
                                  "    w.Client().FetchDmx(u, got)\n"
                                  "fetch()\n"
                                  "w.Run()\n"
                                  "print(' '.join(out[u] for u in left))\n";
    QStringList args{"/usr/bin/python3", "-c", kScript};
    for (int u : universes)
        args << QString::number(u);
    QString out;
    QList<QByteArray> result;
    // A failed run gives an empty list, which the single-universe overload turns into an empty
    // array through value(0).
    if (!inOlad(args, &out))
        return result;
    for (const QString &word : out.trimmed().split(QLatin1Char(' ')))
        result << QByteArray::fromHex(word.toLatin1());
    return result;
}

QByteArray ArtNetNamespaces::oladDmx(int universe)
{
    return oladDmx(QList<int>{universe}).value(0);
}

void ArtNetNamespaces::startCapture(int snaplen)
{
    capturePath = work.filePath("artnet.pcapng");
    capture = std::make_unique<NsProcess>();
    capture->process.setProcessChannelMode(QProcess::SeparateChannels);
    QStringList args{"netns", "exec", ours, "tshark", "-q", "-i", ourLink, "-f", "udp port 6454", "-B", "64", "-w",
                     capturePath};
    if (snaplen > 0)
        args << "-s" << QString::number(snaplen);
    capture->process.start("ip", args);
    // tshark announces the capture on stderr, and packets sent before that could be missed. The
    // text may come in pieces, so it is gathered in `err`, which also explains a timeout.
    ASSERT_TRUE(waitFor([&] {
        capture->err += QString::fromLocal8Bit(capture->process.readAllStandardError());
        return capture->err.contains("Capturing on");
    }, 15000)) << capture->err.toStdString();
}

QStringList ArtNetNamespaces::decode(const QString &filter, const QStringList &fields)
{
    if (capture) {
        // Let the last datagrams reach the file before it closes.
        waitFor([] { return false; }, 300);
        // stop() waits for tshark to end, so the file is complete before it is read. On a second
        // decode() it returns at once, so one capture can be decoded with several filters.
        capture->stop();
    }
    QStringList args{"tshark", "-r", capturePath, "-Y", filter, "-T", "fields"};
    for (const QString &f : fields)
        args << "-e" << f;
    QString out;
    run(args, &out, 60000);
    // Skipping empty parts drops the end of the last line, but also any packet whose only
    // requested field is empty.
    return out.split('\n', Qt::SkipEmptyParts);
}

} // namespace kovra::test
