#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <memory>

#include "../platform/avplayer/media_fixture.h"
#include "platform/avplayer/avplayer.h"
#include "core/workcontext.h"
#include "sources/audiosourceffmpeg.h"
#include "sources/decksource.h"
#include "sources/mixersource.h"
#include "sources/movieparameter.h"
#include "sources/moviesourceffmpeg.h"
#include "sources/sourcesfactory.h"
#include "sourcestestsupport.h"
#include "support/testutil.h"

using kovra::av::test::mediaDir;
using kovra::av::test::runFFmpeg;
using kovra::test::LogCapture;
using kovra::test::waitFor;

// The style library carries the audio picture.
static void initStyleResources() { Q_INIT_RESOURCE(style); }

namespace {

// Stands in for the project's sound settings.
class ProjectSound : public QObject
{
    Q_OBJECT
public:
    bool muted = false;
signals:
    void volumeChanged();
    void audioMuteChanged();
};

constexpr int kSinkLatencyMs = 2500;

// A 440 Hz sine, 44.1 kHz mono, peak 1/4 of full scale, 20 s.
QString toneFile()
{
    const QString path = mediaDir() + "/tone_440.wav";
    if (!QFile::exists(path))
        runFFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=20", "-af", "volume=2",
                   "-ac", "1", "-c:a", "pcm_s16le", path});
    return path;
}

// A private PulseAudio server with a null sink, the sound device of one
// test; the player's output reaches it through PULSE_SERVER.
class PulseServer
{
public:
    bool start()
    {
        if (!m_dir.isValid())
            return false;
        m_socket = m_dir.path() + "/native";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_dir.path());
        env.insert("XDG_RUNTIME_DIR", m_dir.path());
        env.insert("XDG_CONFIG_HOME", m_dir.path());
        // Off the session bus (also the one an X display starts): servers of
        // tests running side by side would each claim the same bus name, and
        // all but the first exit.
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        env.remove("DISPLAY");
        m_server.setProcessEnvironment(env);
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.start("pulseaudio",
                       {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "-L",
                        "module-native-protocol-unix socket=" + m_socket + " auth-anonymous=1", "-L",
                        "module-null-sink sink_name=kovra_null rate=44100 channels=1"});
        if (!m_server.waitForStarted(5000))
            return false;
        qputenv("PULSE_SERVER", ("unix:" + m_socket).toUtf8());
        m_running = waitFor([&] { return ctl({"info"}); }, 30000);
        if (!m_running)
            qWarning() << "The sound server did not come up:" << m_server.readAll();
        return m_running;
    }
    ~PulseServer()
    {
        m_server.terminate();
        if (!m_server.waitForFinished(5000))
            m_server.kill();
        m_server.waitForFinished(2000);
    }
    // RMS (0..1) of what the sink plays during `ms`, measured by sox.
    double recordRms(int ms)
    {
        const QString raw = m_dir.path() + "/monitor.raw";
        QProcess rec;
        rec.setStandardOutputFile(raw);
        rec.start("parec", {"--raw", "--format=s16le", "--rate=44100", "--channels=1", "-d", "kovra_null.monitor"});
        if (!rec.waitForStarted(5000))
            return -1;
        QTest::qWait(ms);
        rec.terminate();
        rec.waitForFinished(5000);
        QProcess sox;
        sox.setProcessChannelMode(QProcess::MergedChannels);
        // The first quarter second is the recorder settling.
        sox.start("sox", {"-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "1", raw, "-n", "trim",
                          "0.25", "stat"});
        sox.waitForFinished(10000);
        const QString out = QString::fromUtf8(sox.readAll());
        const QRegularExpressionMatch m = QRegularExpression(R"(RMS\s+amplitude:\s+([0-9.eE+-]+))").match(out);
        return m.hasMatch() ? m.captured(1).toDouble() : -1;
    }

    bool isRunning() const { return m_running; }

private:
    bool ctl(const QStringList &args)
    {
        QProcess p;
        p.start("pactl", args);
        return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    QTemporaryDir m_dir;
    QString m_socket;
    QProcess m_server;
    bool m_running = false;
};

// One sound server for the whole binary: the sound output keeps talking to
// the first server it met, so a second one in the same process stays mute.
class PulseEnvironment : public ::testing::Environment
{
public:
    static PulseServer &server()
    {
        if (!s_server) {
            s_server = new PulseServer;
            s_server->start();
        }
        return *s_server;
    }
    void TearDown() override
    {
        delete s_server;
        s_server = nullptr;
    }

private:
    static inline PulseServer *s_server = nullptr;
};
::testing::Environment *const g_pulseEnvironment = ::testing::AddGlobalTestEnvironment(new PulseEnvironment);

class AudioSourceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initStyleResources();
        work = std::make_unique<WorkContext>([](const QString &, const QVariant &f) { return f; });
        MovieSourceFFmpeg::setProjectAudio([this] { return sound.muted ? 0.0 : 1.0; }, &sound);
        BaseMovieSource::setFailureNotice([this](QWidget *, const QString &, const QString &text) { notices << text; });
    }
    void TearDown() override
    {
        MovieSourceFFmpeg::setProjectAudio({}, nullptr);
        BaseMovieSource::setFailureNotice({});
        work.reset();
    }

    ProjectSound sound;
    std::unique_ptr<WorkContext> work;
    QStringList notices;
};


} // namespace

TEST_F(AudioSourceTest, StartedUnloadedSourceLoadsPlaysAndReachesTheSinkAtItsVolume)
{
    PulseServer &pulse = PulseEnvironment::server();
    ASSERT_TRUE(pulse.isRunning());
    AudioSourceFFmpeg audio(work.get(), toneFile(), QString());
    EXPECT_EQ(audio.sourceType(), 15);
    EXPECT_EQ(audio.typeName(), "Audio file");
    EXPECT_EQ(audio.player(), nullptr);

    audio.movieParameter()->setVolume(50); // before loading: applied once loaded
    audio.start(ActionReason::User);
    ASSERT_TRUE(waitFor([&] { return audio.isPlaying(); }, 10000));
    EXPECT_FLOAT_EQ(audio.player()->volume(), 0.5f);
    EXPECT_EQ(audio.startReason(), ActionReason::Mixer);
    EXPECT_FALSE(audio.isStartPending());
    EXPECT_EQ(audio.frameSize(), QSize(1, 1));
    EXPECT_FALSE(audio.hasVideo());
    EXPECT_EQ(audio.frameRate(), 0.0f);
    EXPECT_EQ(audio.mediaDuration(), 20000);
    EXPECT_EQ(audio.movieParameter()->stopPosition(), 20000);
    EXPECT_TRUE(audio.infoText().contains("1ch 44100 - pcm_s16le")) << audio.infoText().toStdString();

    // The audio picture as icon; the large preview is not replaced by it.
    const QImage icon(QStringLiteral(":/img/images/audio_source.png"));
    ASSERT_FALSE(icon.isNull());
    AudioSourceFFmpeg reference(nullptr, toneFile(), QString());
    reference.setPreview(icon);
    EXPECT_EQ(audio.preview().toImage(), reference.preview().toImage());
    EXPECT_TRUE(audio.largePreview().isNull() || audio.largePreview().toImage() != icon);

    // The sine's RMS is its peak / sqrt(2): 0.25 x 0.707.
    const double full = 0.25 * 0.7071;
    // The null sink reaches its monitor some 2 s late.
    ASSERT_TRUE(waitFor([&] { return audio.position() > kSinkLatencyMs; }, 10000));
    EXPECT_NEAR(pulse.recordRms(1000), full * 0.5, full * 0.1);
    audio.movieParameter()->setVolume(100);
    QTest::qWait(kSinkLatencyMs);
    EXPECT_NEAR(pulse.recordRms(1000), full, full * 0.15);
    sound.muted = true;
    emit sound.audioMuteChanged();
    QTest::qWait(kSinkLatencyMs);
    EXPECT_LT(pulse.recordRms(1000), 0.002);
    EXPECT_TRUE(audio.isPlaying());

    audio.stop(ActionReason::User);
    EXPECT_FALSE(audio.isPlaying());
}

TEST_F(AudioSourceTest, UnreadableFileFailsAndIsLogged)
{
    const QString bad = mediaDir() + "/not_audio.mp3";
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("ID3 this is not a sound at all").repeated(50));
    }
    LogCapture log;
    AudioSourceFFmpeg audio(work.get(), bad, QString());
    audio.load();
    ASSERT_TRUE(waitFor([&] { return audio.isLoadFailed(); }, 10000));
    QTest::qWait(50);
    EXPECT_TRUE(log.contains("Audio FFmpeg load is failed:" + bad));
    EXPECT_EQ(audio.player(), nullptr);
    EXPECT_FALSE(audio.isLoaded());
    EXPECT_EQ(notices, QStringList{"The file [" + bad + "] loading is failed"});
    audio.start(ActionReason::User); // a new try fails the same way, quietly for the caller
    ASSERT_TRUE(waitFor([&] { return audio.player() == nullptr && audio.isLoadFailed(); }, 10000));
}

TEST_F(AudioSourceTest, FactoryMakesAudioSources)
{
    {
        SourcesFactory factory(work.get());
        work->setSourcesFactory(&factory);
        AreaSource *s = factory.createSource(AudioSourceFFmpeg::kSourceType, toneFile(), QString(), {});
        ASSERT_NE(qobject_cast<AudioSourceFFmpeg *>(s), nullptr);
        EXPECT_EQ(s->typeName(), "Audio file");
    }
    work->setSourcesFactory(nullptr);
}

// A clip of a deck that a mixer holds as its next deck sounds by the mix:
// silent off the air, at level x crossfader on it, silent again when its
// deck is muted.
TEST_F(AudioSourceTest, DeckClipSoundsByTheMixAndTheDeckMute)
{
    PulseServer &pulse = PulseEnvironment::server();
    ASSERT_TRUE(pulse.isRunning());
    MixerSource::registerKinds();
    {
        SourcesFactory factory(work.get());
        work->setSourcesFactory(&factory);
        auto *deck = static_cast<DeckSource *>(factory.createSource(AreaSource::TypeDeck, QString(), QString()));
        auto *live = static_cast<DeckSource *>(factory.createSource(AreaSource::TypeDeck, QString(), QString()));
        auto *audio = static_cast<AudioSourceFFmpeg *>(
            factory.createAndLoad(AudioSourceFFmpeg::kSourceType, toneFile(), QString()));
        ASSERT_NE(audio, nullptr);
        deck->addSource(audio);
        auto *mixer = static_cast<MixerSource *>(
            factory.createSource(AreaSource::TypeMixer, QStringLiteral("MIXER"), QUuid::createUuid().toString()));
        mixer->setSourceNext(live);
        mixer->switchLR();
        mixer->setSourceNext(deck);
        deck->start(ActionReason::User);
        ASSERT_TRUE(waitFor([&] { return audio->isPlaying() && audio->position() > kSinkLatencyMs; }, 10000))
            << audio->isPlaying() << " at " << audio->position();
        const double full = 0.25 * 0.7071;
        EXPECT_LT(pulse.recordRms(1000), 0.002);

        mixer->levelParameter()->setValue(0.5);
        mixer->crossfaderParameter()->setValue(0.5);
        QTest::qWait(kSinkLatencyMs);
        EXPECT_NEAR(pulse.recordRms(1000), full * 0.25, full * 0.06);

        deck->setAudioMuted(true);
        QTest::qWait(kSinkLatencyMs);
        EXPECT_LT(pulse.recordRms(1000), 0.002);
        EXPECT_TRUE(audio->isPlaying());
        deck->stop(ActionReason::User);
    }
    work->setSourcesFactory(nullptr);
}

#include "audiosource_test.moc"
