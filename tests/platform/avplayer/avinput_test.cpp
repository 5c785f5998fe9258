/*
 * Checks, by tables of inputs and expected results, how an input address and its options are read
 * before media is opened. One function splits an address into a format and a url, one picks the
 * options meant for a named consumer, and one returns the reason an address or option is refused,
 * or an empty text when it is taken. The tests call these functions directly and share no state,
 * so a row can be added or removed without touching the others.
 */
#include "platform/avplayer/avinput.h"

#include <gtest/gtest.h>

using namespace kovra::av;

// Only the avdevice scheme, in upper or lower case, is split; other addresses keep their full text
// and get an empty format. The split falls on the first colon after the device name, so
// "x11grab::0.0+10,20" leaves ":0.0+10,20" with its own colon. Without a colon, as in "gdigrab",
// the url is empty.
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
        // Converted to std::string so that it compares by content with the table's C string and
        // prints readably on failure.
        EXPECT_EQ(spec.format.toStdString(), c.format);
        EXPECT_EQ(spec.url.toStdString(), c.url);
    }
}

TEST(InputUrl, OptionsPerConsumer)
{
    QVariantHash codec{{"threads", 3u}};
    QVariantHash format{{"video_size", "640x480"}};
    // Two consumers get different hashes, so an answer taken from the wrong key would show.
    const QVariantHash nested{{"avcodec", codec}, {"avformat", format}, {"avfilter", codec}};
    EXPECT_EQ(optionsFor(nested, "avcodec"), codec);
    EXPECT_EQ(optionsFor(nested, "avformat"), format);
    // A flat hash is taken as it is, nested hashes of other consumers left out.
    const QVariantHash flat{{"framerate", "25"}, {"avfilter", codec}};
    EXPECT_EQ(optionsFor(flat, "avformat"), (QVariantHash{{"framerate", "25"}}));
    // No options at all is valid input and gives an empty hash.
    EXPECT_TRUE(optionsFor({}, "avcodec").isEmpty());
}

// Addresses and options from project files: only media may be opened.
TEST(InputUrl, OnlyMediaAddressesAndListedOptionsAreTaken)
{
    const QVariantHash none;
    // Taken for the udp address and refused for v4l2. There both options are unlisted, yet the
    // expected text names fifo_size; a QVariantHash has no defined order, so the choice must not
    // follow its iteration.
    const QVariantHash link{{"overrun_nonfatal", "1"}, {"fifo_size", "8192"}};
    // Options that suit gdigrab; draw_mouse appears again below with decklink, where it is
    // refused, so the list depends on the device.
    const QVariantHash screen{{"framerate", "25"}, {"video_size", "640x480"}, {"offset_x", 0},
                              {"offset_y", 0}, {"draw_mouse", "1"}};
    // A path that starts with a slash may hold a colon: "/media/a:b.mp4" names no protocol.
    // Protocol names are matched by case, so "FILE" is refused, while "AVDEVICE" and "LAVFI" are
    // accepted in capitals. For lavfi every filter in the graph counts, also after a comma, a
    // semicolon or a pad label, so "testsrc2,ladspa=..." is refused for its second filter. Quotes
    // and backslashes are refused outright, because they can hide a separator from the check.
    const struct {
        const char *url;
        // The two hashes are checked separately, and one unlisted name in either is enough for a
        // refusal.
        QVariantHash format, codec;
        const char *refusal; // empty: taken
    } cases[] = {
        {"/media/clip.mp4", none, {{"threads", 2u}}, ""},
        {"clip.mp4", none, none, ""},
        {"file:///media/clip.mp4", none, none, ""},
        {"file:/media/a:b.mp4", none, none, ""},
        {"/media/a:b.mp4", none, none, ""},
        {"udp://239.0.0.1:1234", link, none, ""},
        {"rtsp://10.0.0.1/live", {{"rtsp_transport", "tcp"}}, none, ""},
        {"https://example.org/a.m3u8", none, none, ""},
        {"rtp://10.0.0.1:5004", none, none, ""},
        {"concat:/a.mp4|/b.mp4", none, none, "protocol \"concat\" is not taken"},
        {"subfile,,start,0,end,100,,:/etc/passwd", none, none, "protocol \"subfile\" is not taken"},
        {"pipe:0", none, none, "protocol \"pipe\" is not taken"},
        {"data:video/mp4;base64,AAAA", none, none, "protocol \"data\" is not taken"},
        {"crypto+file:/a.ts", none, none, "protocol \"crypto+file\" is not taken"},
        {"FILE:/a.mp4", none, none, "protocol \"FILE\" is not taken"},
        {"/media/clip.mp4", {{"protocol_whitelist", "file,concat"}}, none,
         "option \"protocol_whitelist\" is not taken"},
        {"/media/clip.mp4", none, {{"dump_separator", "x"}}, "option \"dump_separator\" is not taken"},
        {"avdevice://v4l2:/dev/video0", {{"video_size", "640x480"}, {"framerate", "25"}}, none, ""},
        {"avdevice://dshow:video=Cam_1", {{"video_pin_name", "Cable"}}, none, ""},
        {"avdevice://decklink:Intensity Pro@1", {{"bm_v210", "0"}}, {{"bm_v210", "0"}}, ""},
        {"avdevice://gdigrab:desktop", screen, none, ""},
        {"avdevice://x11grab::0.0", {{"video_size", "64x32"}}, none, ""},
        {"avdevice://avfoundation:0", {{"pixel_format", "bgr0"}}, none, ""},
        {"avdevice://decklink:Card@1", {{"draw_mouse", "1"}}, none, "option \"draw_mouse\" is not taken"},
        {"avdevice://v4l2:/dev/video0", link, none, "option \"fifo_size\" is not taken"},
        {"avdevice://alsa:default", none, none, "device \"alsa\" is not a capture device"},
        {"avdevice://fbdev:/dev/fb0", none, none, "device \"fbdev\" is not a capture device"},
        {"avdevice://:x", none, none, "device \"\" is not a capture device"},
        {"avdevice://lavfi:testsrc2=size=64x32:rate=50,scale=65:33", none, none, ""},
        {"avdevice://LAVFI:testsrc2", none, none, ""},
        {"avdevice://lavfi:testsrc2[out0];sine=f=440[out1]", none, none, ""},
        {"avdevice://lavfi: color@bg = c=red:s=8x8 ; anullsrc", none, none, ""},
        {"avdevice://lavfi:movie=/etc/passwd", none, none, "filter \"movie\" is not a generator"},
        {"avdevice://lavfi:amovie=/etc/passwd", none, none, "filter \"amovie\" is not a generator"},
        {"avdevice://lavfi:testsrc2,ladspa=file=/usr/lib/x.so", none, none,
         "filter \"ladspa\" is not a generator"},
        {"avdevice://lavfi:sine[a];[a]frei0r=filter_name=/tmp/x.so", none, none,
         "filter \"frei0r\" is not a generator"},
        {"avdevice://lavfi:testsrc2[x]lv2=p=urn:x", none, none, "filter \"lv2\" is not a generator"},
        {"avdevice://lavfi:life=f=/etc/passwd", none, none, "filter \"life\" is not a generator"},
        {"avdevice://lavfi:testsrc2=size='64x32,movie=/etc/passwd'", none, none,
         "quoted or escaped filter arguments are not taken"},
        {"avdevice://lavfi:testsrc2=s=8x8\\,movie=x", none, none,
         "quoted or escaped filter arguments are not taken"},
        {"avdevice://lavfi:testsrc2=s=8x8]movie=/etc/passwd[", none, none, "not a filter graph"},
        {"avdevice://lavfi:", none, none, "not a filter graph"},
        {"avdevice://lavfi:testsrc2", {{"graph_file", "/etc/passwd"}}, none,
         "option \"graph_file\" is not taken"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        // The full message is compared, so a change of wording in refusalOf() needs the same
        // change in the table.
        EXPECT_EQ(refusalOf(QString::fromUtf8(c.url), c.format, c.codec).toStdString(), c.refusal);
    }
}
