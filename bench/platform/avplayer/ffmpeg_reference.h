#pragma once
// What the decoding benchmarks share: the 1920 x 1080 H.264 clip and FFmpeg's
// own decoding speed on it, as `ffmpeg -benchmark -threads N -i CLIP -f null -`
// measures it. KOVRA_BENCH_CLIP names a clip to use instead of the generated one.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <benchmark/benchmark.h>

namespace kovra::bench {

constexpr int kClipFrames = 300;

inline QString clipPath()
{
    const QString given = qEnvironmentVariable("KOVRA_BENCH_CLIP");
    if (!given.isEmpty())
        return given;
    const QString path = QDir::tempPath() + "/kovra_avplayer_bench_1080p.mp4";
    if (!QFile::exists(path)) {
        QProcess::execute("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                                     "-i", "testsrc2=s=1920x1080:r=25", "-frames:v",
                                     QString::number(kClipFrames), "-c:v", "libx264", "-preset",
                                     "veryfast", "-crf", "20", "-pix_fmt", "yuv420p", path});
    }
    return path;
}

inline void ffmpegDecode(benchmark::State &state)
{
    const QString clip = clipPath();
    const int threads = int(state.range(0));
    int frames = 0;
    for (auto _ : state) {
        QProcess p;
        p.start("ffmpeg", {"-hide_banner", "-nostdin", "-benchmark", "-threads",
                           QString::number(threads), "-i", clip, "-f", "null", "-"});
        p.waitForFinished(-1);
        const QString out = QString::fromUtf8(p.readAllStandardError());
        // "bench: utime=...s stime=...s rtime=1.234s": decoding time without start-up.
        const auto rtime = QRegularExpression("rtime=([0-9.]+)s").match(out);
        QString lastFrame;
        for (auto it = QRegularExpression("frame=\\s*([0-9]+)").globalMatch(out); it.hasNext();)
            lastFrame = it.next().captured(1);
        if (!rtime.hasMatch() || lastFrame.isEmpty()) {
            state.SkipWithError("ffmpeg gave no benchmark line");
            return;
        }
        frames = lastFrame.toInt();
        state.SetIterationTime(rtime.captured(1).toDouble());
    }
    state.counters["frames"] = frames;
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace kovra::bench
