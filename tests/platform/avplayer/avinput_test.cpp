#include "platform/avplayer/avinput.h"

#include <gtest/gtest.h>

using namespace kovra::av;

TEST(InputUrl, DevicesAndFiles)
{
    const struct {
        const char *text;
        const char *format;
        const char *url;
    } cases[] = {
        {"/media/clip.mp4", "", "/media/clip.mp4"},
        {"rtsp://10.0.0.1/live", "", "rtsp://10.0.0.1/live"},
        {"avdevice://v4l2:/dev/video0", "v4l2", "/dev/video0"},
        {"avdevice://x11grab::0.0+10,20", "x11grab", ":0.0+10,20"},
        {"avdevice://dshow:video=Cam_1", "dshow", "video=Cam_1"},
        {"avdevice://decklink:Intensity Pro@1", "decklink", "Intensity Pro@1"},
        {"AVDEVICE://lavfi:testsrc2", "lavfi", "testsrc2"},
        {"avdevice://gdigrab", "gdigrab", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const InputSpec spec = parseInputUrl(QString::fromUtf8(c.text));
        EXPECT_EQ(spec.format.toStdString(), c.format);
        EXPECT_EQ(spec.url.toStdString(), c.url);
    }
}

TEST(InputUrl, OptionsPerConsumer)
{
    QVariantHash codec{{"threads", 3u}};
    QVariantHash format{{"video_size", "640x480"}};
    const QVariantHash nested{{"avcodec", codec}, {"avformat", format}, {"avfilter", codec}};
    EXPECT_EQ(optionsFor(nested, "avcodec"), codec);
    EXPECT_EQ(optionsFor(nested, "avformat"), format);
    // A flat hash is taken as it is, nested hashes of other consumers left out.
    const QVariantHash flat{{"framerate", "25"}, {"avfilter", codec}};
    EXPECT_EQ(optionsFor(flat, "avformat"), (QVariantHash{{"framerate", "25"}}));
    EXPECT_TRUE(optionsFor({}, "avcodec").isEmpty());
}
