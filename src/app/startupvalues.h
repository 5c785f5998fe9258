#pragma once
#include <QString>
#include <atomic>
#include <cstdint>

namespace kovra {
namespace platform { class StackWalker; }

// Process-wide values filled by the editor's start-up and read by other
// subsystems; written before the event loop runs, only read afterwards
// (decoderThreadCount excepted: the performance settings rewrite it).
extern bool initMode;
extern bool agentLoadMode;
extern bool networkMode;
extern bool networkMaster;
extern qint32 decoderThreadCount;          // -1: automatic
// How long opening a medium may take, and a read of it wait, in ms (0: no
// limit); settings "MEDIA_OPEN_TIMEOUT" and "MEDIA_READ_TIMEOUT".
extern qint32 mediaOpenTimeoutMs;
extern qint32 mediaReadTimeoutMs;
extern float interPacketGapMultiplier;
extern QString applicationDirectory;       // native separators
extern QString ffglFolder;
// Advanced by the main window's activity timer; the hang watch reads it.
extern std::atomic<std::uint64_t> heartbeatCounter;
extern platform::StackWalker *stackWalker;

// Constant strings several subsystems share.
extern const QString kProjectFolderKey;
// The program's version and build, as the start-up banners show it.
extern const QString kProgramVersionText;
extern const wchar_t *const kMediaInfoLoadError;
extern const QString kSmpteStartStopTriggerName;
extern const QString kSmpteTimeReachTriggerName;
extern const QString kSmpteTimecodeTriggerName;
extern const QString kTimeScheduleTriggerName;
// Initial text of a new QML sketch.
extern const QString kNewSketchTemplate;

} // namespace kovra
