#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include "core/datastream.h"
#include "params/parameter.h"
#include "platform/avplayer/capturedevices.h"
#include "core/workcontext.h"
#include "sources/capdeviceinfo.h"
#include "sources/capturediscovery.h"
#include "sources/capturesettingsform.h"
#include "sources/colorgensource.h"
#include "sources/ffmpegdevicesource.h"
#include "sources/openlinkform.h"
#include "sources/sourcesfactory.h"
#include "sourcestestsupport.h"

using kovra::av::CardModeEntry;
using kovra::av::FakeCaptureDeviceLayer;

namespace {

QByteArray fixture(const char *name)
{
    QFile f(QStringLiteral(KOVRA_TEST_DATA_DIR "/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

CapDeviceInfo restored(const QByteArray &bytes, QDataStream::Status *status = nullptr, CapDeviceInfo into = {})
{
    QDataStream in(bytes);
    kovra::pinStreamVersion(in);
    into.restore(in, 0x20301);
    if (status)
        *status = in.status();
    return into;
}

QByteArray stored(const CapDeviceInfo &d)
{
    return kovra::test::streamBytes([&](QDataStream &out) { d.store(out); });
}

struct LayerScope
{
    explicit LayerScope(std::shared_ptr<FakeCaptureDeviceLayer> layer) { kovra::av::setCaptureDeviceLayer(layer); }
    ~LayerScope() { kovra::av::setCaptureDeviceLayer(nullptr); }
};

class FakeCard : public kovra::av::CaptureCard
{
public:
    FakeCard(QString name, QVector<CardModeEntry> modes, bool fails = false)
        : m_name(std::move(name)), m_modes(std::move(modes)), m_fails(fails) {}
    QString displayName() const override { return m_name; }
    bool displayModes(QVector<CardModeEntry> *modes, QString *why) const override
    {
        if (m_fails) {
            *why = QStringLiteral("Could not get Display Mode Iterator");
            return false;
        }
        *modes = m_modes;
        return true;
    }

private:
    QString m_name;
    QVector<CardModeEntry> m_modes;
    bool m_fails;
};

} // namespace

TEST(CapDeviceRecord, FixturesReadAndWriteByteForByte)
{
    for (const char *name : {"decklink_two_modes.rec", "screen.rec", "link_nocache.rec"}) {
        SCOPED_TRACE(name);
        const QByteArray bytes = fixture(name);
        ASSERT_FALSE(bytes.isEmpty());
        QDataStream::Status status;
        const CapDeviceInfo d = restored(bytes, &status);
        EXPECT_EQ(status, QDataStream::Ok);
        EXPECT_EQ(stored(d), bytes);
        EXPECT_EQ(restored(stored(d)), d);
    }
    const CapDeviceInfo card = restored(fixture("decklink_two_modes.rec"));
    EXPECT_EQ(card.name, QStringLiteral("DeckLink Mini Recorder"));
    EXPECT_EQ(card.kind, CapDeviceInfo::DeckLink);
    ASSERT_EQ(card.modes.size(), 2);
    EXPECT_EQ(card.modes[0].formatText(), QStringLiteral("1920x1080 i50"));
    EXPECT_EQ(card.modes[1].formatText(), QStringLiteral("1920x1080 p59.9401"));
    EXPECT_EQ(card.modeIndex, 1);
    EXPECT_EQ(card.deviceUrl(), QStringLiteral("avdevice://decklink:DeckLink Mini Recorder@2"));
    const CapDeviceInfo screen = restored(fixture("screen.rec"));
    EXPECT_EQ(screen.originX, 1920);
    EXPECT_EQ(screen.path, QStringLiteral("HDMI-1"));
    EXPECT_EQ(restored(fixture("link_nocache.rec")).cacheMs, -1.0f);

    // Restoring appends the modes to those already held.
    CapDeviceInfo holding;
    holding.modes.append(DisplayModeFormat{640, 480, 25, 1, false, false});
    EXPECT_EQ(restored(fixture("decklink_two_modes.rec"), nullptr, holding).modes.size(), 3);
}

TEST(CapDeviceRecord, DamagedRecordsFailTheStreamAndChangeNothing)
{
    const QByteArray good = fixture("decklink_two_modes.rec");
    struct Case
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"forged mode count", fixture("forged_mode_count.rec")},
        {"truncated", good.left(good.size() - 7)},
        {"wrong marker", QByteArray("\x12\x34\x56\x78", 4) + good.mid(4)},
        {"empty", QByteArray()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CapDeviceInfo before;
        before.name = QStringLiteral("kept");
        QDataStream::Status status;
        const CapDeviceInfo after = restored(c.bytes, &status, before);
        EXPECT_NE(status, QDataStream::Ok);
        EXPECT_EQ(after, before);
    }
}

TEST(CapDeviceInfo, UrlsSuffixesAndKinds)
{
    struct Case
    {
        int kind;
        const char *url, *key, *suffix, *kindText;
    } cases[] = {
        {0, "", "", " [FFmpeg]", "Unknow"},
        {1, "avdevice://dshow:video=@device_pnp_x", "avdevice://dshow:video=@device_pnp_x", " [DShow]", "DirectShow"},
        {2, "", "", " [AVF]", "AVFoundation"},
        {3, "avdevice://decklink:Card@1", "avdevice://decklink:Card", " [DeckLink]", "Decklink"},
        {4, "avdevice://gdigrab:desktop", "avdevice://gdigrab:desktop @device_pnp_x", "", "Screen"},
        {5, "Card", "Card", " [FFmpeg]", "Network stream"},
        {6, "", "", "", "Screen"},
        {7, "avdevice://v4l2:@device_pnp_x", "avdevice://v4l2:@device_pnp_x", " [V4L2]", "Video4Linux2"},
        {9, "", "", " [FFmpeg]", "Unknow"},
    };
    for (const Case &c : cases) {
        CapDeviceInfo d;
        d.kind = c.kind;
        d.name = QStringLiteral("Card");
        d.path = QStringLiteral("@device_pnp_x");
        EXPECT_EQ(d.deviceUrl(), QLatin1String(c.url)) << c.kind;
        EXPECT_EQ(captureUrlText(d), QLatin1String(c.key)) << c.kind;
        EXPECT_EQ(d.menuSuffix(), QLatin1String(c.suffix)) << c.kind;
        EXPECT_EQ(d.kindText(), QLatin1String(c.kindText)) << c.kind;
    }
}

TEST(CaptureDiscovery, VideoDevicesAndCardsFromTheDeviceLayer)
{
    auto layer = std::make_shared<FakeCaptureDeviceLayer>();
    layer->devices = {{"/dev/video2", "USB Cam", 320, 240, 15.0}, {"/dev/video0", "HD Grabber", 1920, 1080, 60.0}};
    LayerScope scope(layer);
    const auto devices = listDirectShowVideoDevices();
    ASSERT_EQ(devices.keys(), (QStringList{"/dev/video0", "/dev/video2"}));
    const CapDeviceInfo small = devices.value("/dev/video2");
    EXPECT_EQ(small.kind, CapDeviceInfo::Video4Linux2);
    EXPECT_EQ(small.name, QStringLiteral("USB Cam"));
    EXPECT_EQ(QSize(small.width, small.height), QSize(640, 480));
    EXPECT_FLOAT_EQ(small.frameRate, 24.0f);
    EXPECT_EQ(devices.value("/dev/video0").width, 1920);

    // No card driver: an empty listing.
    EXPECT_TRUE(decklinkDevices().isEmpty());

    using F = CardModeEntry::Field;
    layer->cards = std::make_shared<QVector<std::shared_ptr<kovra::av::CaptureCard>>>();
    layer->cards->append(std::make_shared<FakeCard>(
        "Duo 1", QVector<CardModeEntry>{{1920, 1080, 25000, 1000, F::LowerFirst}, {1920, 1080, 25000, 1000, F::UpperFirst},
                                        {1280, 720, 60000, 1001, F::Progressive}, {1920, 1080, 24, 1, F::ProgressiveSegmented}}));
    layer->cards->append(std::make_shared<FakeCard>("Duo 2", QVector<CardModeEntry>{}, true));
    layer->cards->append(std::make_shared<FakeCard>("Duo 3", QVector<CardModeEntry>{{720, 576, 25, 1, F::Unknown}}));
    const auto cards = decklinkDevices();
    ASSERT_EQ(cards.keys(), QStringList{"Duo 1"});
    const CapDeviceInfo card = cards.value("Duo 1");
    EXPECT_EQ(card.kind, CapDeviceInfo::DeckLink);
    EXPECT_EQ(QSize(card.width, card.height), QSize(1920, 1080));
    EXPECT_FLOAT_EQ(card.frameRate, 60.0f);
    ASSERT_EQ(card.modes.size(), 4);
    EXPECT_EQ(card.modes[0].timeScale, 50000);
    EXPECT_TRUE(card.modes[0].lowerFieldFirst);
    EXPECT_EQ(card.modes[0].formatText(), QStringLiteral("1920x1080 i50"));
    EXPECT_TRUE(card.modes[1].interlaced);
    EXPECT_FALSE(card.modes[1].lowerFieldFirst);
    EXPECT_EQ(card.modes[2].formatText(), QStringLiteral("1280x720 p59.9401"));
    EXPECT_FALSE(card.modes[3].interlaced);
    EXPECT_EQ(card.modes[3].timeScale, 24);
}

TEST(CaptureSettings, OptionsByDeviceKind)
{
    CapDeviceInfo screen;
    screen.kind = CapDeviceInfo::Screen;
    screen.width = 1280;
    screen.height = 1024;
    screen.originX = 1920;
    screen.originY = 10;
    {
        CaptureSettingsForm form(nullptr, nullptr, &screen);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Capture device settings"));
        EXPECT_TRUE(form.widget<QCheckBox>("checkBoxAutodetect")->isChecked());
        EXPECT_FALSE(form.widget<QSpinBox>("spinBoxWidth")->isEnabled());
        auto *rate = form.widget<QComboBox>("comboBoxFrameRate");
        EXPECT_EQ(rate->currentText(), QStringLiteral("25"));
        rate->setCurrentIndex(0); // "Auto"
        form.widget<QSpinBox>("spinBoxPosX")->setValue(5);
        const QVariantHash a = form.ffmpegOptions().value("avformat").toHash();
        EXPECT_EQ(a.value("framerate"), QVariant(QStringLiteral("24")));
        EXPECT_EQ(a.value("video_size"), QVariant(QStringLiteral("1280x1024")));
        EXPECT_EQ(a.value("offset_x"), QVariant(1925));
        EXPECT_EQ(a.value("offset_y"), QVariant(10));
        EXPECT_EQ(a.value("draw_mouse"), QVariant(QStringLiteral("1")));
        EXPECT_EQ(form.widget<QLabel>("labelFPSComment")->text(),
                  QStringLiteral("Turn off Aero display manager to achieve higher FPS."));
    }
    struct RateCase
    {
        float deviceRate;
        const char *current;
    } rates[] = {{29.97f, "29.97"}, {27.0f, "25"}, {60.0f, "60"}, {23.98f, "23.976"}};
    for (const RateCase &c : rates) {
        CapDeviceInfo v4l2;
        v4l2.kind = CapDeviceInfo::Video4Linux2;
        v4l2.width = 1280;
        v4l2.height = 720;
        v4l2.frameRate = c.deviceRate;
        CaptureSettingsForm form(nullptr, nullptr, &v4l2);
        EXPECT_EQ(form.widget<QComboBox>("comboBoxFrameRate")->currentText(), QLatin1String(c.current)) << c.deviceRate;
    }

    CapDeviceInfo dshow;
    dshow.kind = CapDeviceInfo::DirectShow;
    dshow.width = 1280;
    dshow.height = 720;
    CaptureSettingsForm form(nullptr, nullptr, &dshow);
    EXPECT_EQ(form.widget<QSpinBox>("spinBoxWidth")->value(), 1280);
    const QString links = form.widget<QLabel>("labelResolutions")->text();
    EXPECT_TRUE(links.contains(QStringLiteral("<a href='1280x720' style='color:#B0B0B0'>1280x720</a>&nbsp;(preferred)")));
    EXPECT_TRUE(links.contains(QStringLiteral("<a href='1024x768 <br/>'")));
    form.presetSelect(QStringLiteral("1024x768 <br/>"));
    EXPECT_EQ(form.widget<QSpinBox>("spinBoxWidth")->value(), 1024);
    EXPECT_EQ(form.widget<QSpinBox>("spinBoxHeight")->value(), 768);
    form.widget<QLineEdit>("editCustomDShowParameters")->setText(QStringLiteral("video_size=320x240;;rtbufsize"));
    form.widget<QCheckBox>("checkBoxTunerSettings")->setChecked(true);
    const QVariantHash all = form.ffmpegOptions();
    const QVariantHash a = all.value("avformat").toHash();
    EXPECT_EQ(a.value("video_size"), QVariant(QStringLiteral("320x240")));
    EXPECT_EQ(a.value("crossbar_video_input_pin_number"), QVariant(-1));
    EXPECT_FALSE(a.contains("video_pin_name"));
    EXPECT_EQ(a.value("show_analog_tv_tuner_dialog"), QVariant(1));
    EXPECT_EQ(a.value("show_video_crossbar_connection_dialog"), QVariant(1));
    EXPECT_EQ(a.value("show_video_device_dialog"), QVariant(0));
    const QVariantHash custom{{"video_size", QStringLiteral("320x240")}};
    EXPECT_EQ(all.value("avcodec").toHash(), custom);
    EXPECT_EQ(all.value("avfilter").toHash(), custom);

    CapDeviceInfo card;
    card.kind = CapDeviceInfo::DeckLink;
    for (int i = 0; i < 3; ++i)
        card.modes.append(DisplayModeFormat{1920, 1080, 25 * (i + 1), 1, false, false});
    CaptureSettingsForm cardForm(nullptr, nullptr, &card);
    auto *format = cardForm.widget<QComboBox>("comboBoxFormat");
    ASSERT_EQ(format->count(), 3);
    EXPECT_EQ(format->itemText(1), QStringLiteral("1920x1080 p50"));
    EXPECT_EQ(format->itemData(2), QVariant(3));
    format->setCurrentIndex(2);
    EXPECT_EQ(card.modeIndex, 2);
    cardForm.widget<QCheckBox>("checkBox10bit_2")->setChecked(true);
    EXPECT_EQ(cardForm.ffmpegOptions().value("avformat").toHash(),
              (QVariantHash{{"bm_v210", QStringLiteral("1")}}));
}

TEST(OpenLink, HistoryCacheAndDescription)
{
    WorkContext context([](const QString &, const QVariant &f) { return f; });
    QVariantMap &map = context.startupOptions();
    {
        OpenLinkForm form(&context);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Media source"));
        EXPECT_TRUE(form.linkBox()->currentText().isEmpty());
        EXPECT_TRUE(form.cacheCheckBox()->isChecked());
        EXPECT_EQ(form.cacheSpinBox()->text(), QStringLiteral("1000, msec"));
        form.linkBox()->setEditText(QStringLiteral("udp://127.0.0.1:5000"));
        const CapDeviceInfo d = form.deviceInfo();
        EXPECT_EQ(d.kind, CapDeviceInfo::NetworkStream);
        EXPECT_EQ(d.name, QStringLiteral("udp://127.0.0.1:5000"));
        EXPECT_EQ(d.cacheMs, 1000.0f);
        EXPECT_FLOAT_EQ(d.frameRate, 25.0f);
    } // cancelled or not, the link goes first
    EXPECT_EQ(map.value("LATEST_MRL_0"), QVariant(QStringLiteral("udp://127.0.0.1:5000")));
    map.insert("LATEST_MRL_1", QStringLiteral("rtsp://cam/one"));
    map.insert("LATEST_MRL_2", QStringLiteral("http://host/two.ts"));
    {
        OpenLinkForm form(&context);
        EXPECT_FALSE(map.contains("LATEST_MRL_0")); // held by the dialog while it is open
        EXPECT_EQ(form.linkBox()->count(), 3);
        EXPECT_EQ(form.linkBox()->currentText(), QStringLiteral("udp://127.0.0.1:5000"));
        form.linkBox()->setEditText(QStringLiteral("http://host/two.ts"));
        form.cacheCheckBox()->setChecked(false);
        form.cacheSpinBox()->setValue(2500);
        EXPECT_EQ(form.deviceInfo().cacheMs, -1.0f);
    }
    EXPECT_EQ(map.value("LATEST_MRL_0"), QVariant(QStringLiteral("http://host/two.ts")));
    EXPECT_EQ(map.value("LATEST_MRL_1"), QVariant(QStringLiteral("udp://127.0.0.1:5000")));
    EXPECT_EQ(map.value("LATEST_MRL_2"), QVariant(QStringLiteral("rtsp://cam/one")));
    EXPECT_FALSE(map.contains("LATEST_MRL_3"));
    EXPECT_EQ(map.value("NETWORK-CACHING"), QVariant(QStringLiteral("2500")));
    map.insert("NETWORK-CACHING", QStringLiteral("fast"));
    {
        OpenLinkForm form(&context);
        EXPECT_EQ(form.cacheSpinBox()->value(), 300);
    }
    const QVariantHash format{{"overrun_nonfatal", QStringLiteral("1")}, {"fifo_size", QStringLiteral("8192")}};
    EXPECT_EQ(OpenLinkForm::networkLinkOptions(), (QHash<QString, QVariant>{{"avformat", format}}));
}

TEST(DeviceSource, ParametersRecordAndRefusedLinks)
{
    WorkContext context([](const QString &, const QVariant &f) { return f; });
    SourcesFactory factory(&context);
    context.setSourcesFactory(&factory);
    CapDeviceInfo screen;
    screen.kind = CapDeviceInfo::Screen;
    screen.name = QStringLiteral("Display 1 [1920x1080]");
    screen.path = QStringLiteral("Xvfb");
    auto *s = qobject_cast<FFmpegDeviceSource *>(
        factory.createSource(FFmpegDeviceSource::kSourceType, captureUrlText(screen), QString()));
    ASSERT_TRUE(s);
    EXPECT_FALSE(QUuid(s->id()).isNull());
    s->setDevice(screen);
    EXPECT_EQ(s->parameters().size(), 7);
    EXPECT_EQ(s->volumeParameter()->toDouble(), 100.0);
    EXPECT_EQ(s->volumeParameter()->defaultValue().toDouble(), 1.0);
    EXPECT_EQ(s->displayName(), screen.name);
    EXPECT_EQ(s->typeName(), QStringLiteral("FFmpeg device source"));
    EXPECT_EQ(s->mediaUrl(), QStringLiteral("avdevice://gdigrab:desktop"));
    s->setOptions({{"avformat", QVariantHash{{"framerate", QStringLiteral("30")}}}});
    s->deinterlaceParameter()->setValue(true);

    // The record keeps device and options.
    const QByteArray record = kovra::test::streamBytes([&](QDataStream &out) { s->store(out); });
    FFmpegDeviceSource back(&context, s->name(), QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
    {
        QDataStream in(record);
        kovra::pinStreamVersion(in);
        back.restore(in, 0x20301);
        EXPECT_EQ(in.status(), QDataStream::Ok);
        EXPECT_TRUE(in.atEnd());
    }
    EXPECT_EQ(back.device(), screen);
    EXPECT_EQ(back.deviceUrl(), s->deviceUrl());
    EXPECT_TRUE(back.deinterlaceParameter()->toBool());
    EXPECT_EQ(back.options().value("avformat").toHash().value("framerate"), QVariant(QStringLiteral("30")));

    // A damaged option hash fails the stream.
    {
        QByteArray damaged = record;
        damaged.resize(damaged.size() - 3);
        QDataStream in(damaged);
        kovra::pinStreamVersion(in);
        FFmpegDeviceSource broken(&context, s->name(), QString());
        broken.restore(in, 0x20301);
        EXPECT_NE(in.status(), QDataStream::Ok);
        EXPECT_TRUE(broken.deviceUrl().isEmpty());
    }

    // Links: the password stays out of the shown name; links that name a
    // device, or nothing, fail at load without opening anything.
    struct LinkCase
    {
        const char *link;
        const char *shown;
        bool refused;
    } links[] = {
        {"rtsp://admin:secret@10.0.0.5/stream", "rtsp://admin:***@10.0.0.5/stream", false},
        {"udp://127.0.0.1:5000", "udp://127.0.0.1:5000", false},
        {"avdevice://lavfi:sine", "avdevice://lavfi:sine", true},
        {" AVDEVICE://v4l2:/dev/video0", " AVDEVICE://v4l2:/dev/video0", true},
        {"", "", true},
    };
    for (const LinkCase &c : links) {
        CapDeviceInfo link;
        link.kind = CapDeviceInfo::NetworkStream;
        link.name = QLatin1String(c.link);
        FFmpegDeviceSource l(&context, link.name, QString());
        l.setDevice(link);
        EXPECT_EQ(l.parameters().size(), 9);
        EXPECT_EQ(l.displayName(), QLatin1String(c.shown));
        EXPECT_EQ(!l.openRefusal().isEmpty(), c.refused) << c.link;
        if (c.refused) {
            l.load();
            EXPECT_TRUE(l.isLoadFailed()) << c.link;
            EXPECT_FALSE(l.isLoading());
            EXPECT_EQ(l.player(), nullptr);
        }
    }
}

TEST(DeviceSource, OldRecordsAndAProjectsDeviceLink)
{
    WorkContext context([](const QString &, const QVariant &f) { return f; });
    SourcesFactory factory(&context);
    context.setSourcesFactory(&factory);
    // Before 0x20203 the record holds the five values alone.
    const QByteArray old = kovra::test::streamBytes([](QDataStream &out) {
        out << QVariant(50.0) << QVariant(12.0) << QVariant(1.5) << QVariant(2.5) << QVariant(true);
    });
    FFmpegDeviceSource s(&context, QStringLiteral("x"), QString());
    QDataStream in(old);
    kovra::pinStreamVersion(in);
    s.restore(in, 0x20202);
    EXPECT_EQ(in.status(), QDataStream::Ok);
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(s.volumeParameter()->toDouble(), 50.0);
    EXPECT_EQ(s.durationParameter()->toDouble(), 12.0);
    EXPECT_EQ(s.fadeOutParameter()->toDouble(), 2.5);
    EXPECT_TRUE(s.deinterlaceParameter()->toBool());
    EXPECT_EQ(s.device(), CapDeviceInfo());
    EXPECT_TRUE(s.deviceUrl().isEmpty());

    // A sources block whose network link names a lavfi graph: read, but
    // the source fails at load instead of opening it.
    CapDeviceInfo link;
    link.kind = CapDeviceInfo::NetworkStream;
    link.name = QStringLiteral("avdevice://lavfi:testsrc2");
    FFmpegDeviceSource written(&context, link.name, QStringLiteral("{aaaaaaaa-2222-3333-4444-555555555555}"));
    written.setDevice(link);
    const QByteArray block = kovra::test::streamBytes([&](QDataStream &out) {
        out << qint32(1) << qint32(FFmpegDeviceSource::kSourceType) << written.key();
        written.store(out);
    });
    QDataStream blockIn(block);
    kovra::pinStreamVersion(blockIn);
    QList<AreaSource *> toLoad;
    ASSERT_TRUE(factory.restore(blockIn, 0x20301, &toLoad));
    ASSERT_EQ(toLoad.size(), 1);
    toLoad.first()->load();
    EXPECT_TRUE(toLoad.first()->isLoadFailed());
}

TEST(ColorGenRecord, VersionsReadWhatTheyHold)
{
    ColorGenSource s(nullptr, QStringLiteral("COLORGEN"), QString());
    EXPECT_EQ(s.displayName(), QStringLiteral("Solid color/Gradient"));
    EXPECT_EQ(s.typeName(), s.displayName());
    EXPECT_EQ(s.sourceType(), 8);
    QStringList names;
    for (Parameter *p : s.parameters())
        names << p->oscName();
    EXPECT_EQ(names, (QStringList{"behaviorattheend", "duration", "crossfadetonext", "fadein", "fadeout", "hue",
                                  "saturation", "brightness", "alpha", "gradient", "gradienttype", "gradientparam",
                                  "hue2", "saturation2", "brightness2", "alpha2"}));
    const QList<QVariant> values{0.25, 1.0, 0.5, 0.75, true, 2, 0.1, 0.6, 0.7, 0.8, 0.9};
    struct Case
    {
        int version;
        int extras; // values after the eleven
    } cases[] = {{0x20002, 0}, {0x20003, 1}, {0x20004, 3}, {0x202FF, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        const QByteArray bytes = kovra::test::streamBytes([&](QDataStream &out) {
            for (const QVariant &v : values)
                out << v;
            for (int i = 0; i < c.extras; ++i)
                out << QVariant(3.0 + i);
        });
        ColorGenSource r(nullptr, QStringLiteral("COLORGEN"), QString());
        QDataStream in(bytes);
        kovra::pinStreamVersion(in);
        r.restore(in, c.version);
        EXPECT_EQ(in.status(), QDataStream::Ok);
        EXPECT_TRUE(in.atEnd());
        EXPECT_EQ(r.parameters().at(10)->toInt(), 2);
        EXPECT_DOUBLE_EQ(r.parameters().at(15)->toDouble(), 0.9);
        EXPECT_DOUBLE_EQ(r.durationParameter()->toDouble(), c.extras >= 1 ? 3.0 : 0.0);
        EXPECT_DOUBLE_EQ(r.fadeOutParameter()->toDouble(), c.extras == 3 ? 5.0 : 0.0);
        EXPECT_EQ(r.firstColor(), QColor::fromHslF(0.25, 1.0, 0.5, 0.75));
    }
    // The current record: the base record first, then the eleven values.
    s.parameters().at(7)->setValue(1.0);
    s.parameters().at(9)->setValue(true);
    const QByteArray current = kovra::test::streamBytes([&](QDataStream &out) { s.store(out); });
    ColorGenSource r(nullptr, QStringLiteral("COLORGEN"), QString());
    QDataStream in(current);
    kovra::pinStreamVersion(in);
    r.restore(in, 0x20301);
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(r.infoText().section('\n', -1), QStringLiteral("#ffffff - #000000"));
}

// The system's own listing, where the machine has Video4Linux devices.
TEST(CaptureDiscovery, SystemVideo4LinuxDevicesAreListed)
{
    const QStringList nodes = QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System);
    if (nodes.isEmpty())
        GTEST_SKIP() << "no /dev/video* here";
    const auto devices = listDirectShowVideoDevices();
    for (auto it = devices.cbegin(); it != devices.cend(); ++it) {
        EXPECT_EQ(it.key(), it.value().path);
        EXPECT_TRUE(it.value().path.startsWith(QStringLiteral("/dev/video"))) << it.key().toStdString();
        EXPECT_EQ(it.value().kind, CapDeviceInfo::Video4Linux2);
        EXPECT_GE(it.value().width, 640);
        EXPECT_GE(it.value().frameRate, 24.0f);
        EXPECT_EQ(it.value().deviceUrl(), QStringLiteral("avdevice://v4l2:") + it.key());
    }
}
