#pragma once
#include <QString>
#include <QVariantHash>

namespace kovra::av {

// What a player opens: FFmpeg's input format (empty: probe) and the URL
// given to it. "avdevice://FORMAT:URL" names an input device of libavdevice
// ("avdevice://v4l2:/dev/video0", "avdevice://x11grab::0.0",
// "avdevice://lavfi:testsrc2"); anything else is a file path or a URL that
// FFmpeg's protocols open.
struct InputSpec {
    QString format;
    QString url;
    bool operator==(const InputSpec &o) const { return format == o.format && url == o.url; }
};
InputSpec parseInputUrl(const QString &text);

// The options of one consumer ("avformat" or "avcodec") out of a player
// option hash: the nested hash under that key when there is one, else the
// plain (non-hash) entries of the hash itself.
QVariantHash optionsFor(const QVariantHash &options, const QString &key);

// Addresses and options come from project files and masters, so only media
// is opened: the capture devices the sources make, lavfi graphs of
// generators, file and stream protocols, and per kind of input a fixed list
// of FFmpeg options. Returns why `url` with these options is refused, empty
// when it may be opened.
QString refusalOf(const QString &url, const QVariantHash &formatOptions,
                  const QVariantHash &codecOptions = QVariantHash());

// The protocols FFmpeg may use for a file or stream address, nested ones
// included (https goes through tls, rtsp through rtp, udp and tcp).
extern const char *const kProtocolWhitelist;

} // namespace kovra::av
