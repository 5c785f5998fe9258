#pragma once
#include <QString>

class QCommandLineParser;

namespace kovra {

// Adds the editor's options to `parser` and lets it process the application's
// arguments: an unknown option or a missing value ends the process with status 1.
void addCommandLineOptions(QCommandLineParser &parser);
// Only adds the options (for parsing argument lists other than the process's).
void addCommandLineOptionsOnly(QCommandLineParser &parser);

// What the command line hands to the main window and to main() itself.
struct StartupOptions
{
    QString agentKey;
    QString projectFile;
    bool disableRestore = false;
    bool openDisplay = false;
    int displayIndex = 0; // 0-based
    bool openMultiDisplay = false;
    bool debug = false;
    bool minimized = false;
};

// Reads the parsed options in the start-up's order and sets the process-wide
// values they decide (initMode, agentLoadMode, decoderThreadCount,
// interPacketGapMultiplier, networkMode, networkMaster).
StartupOptions readStartupOptions(const QCommandLineParser &parser);

// "VTHREADS" of the default store, unless the option already set the count.
void applyStoredDecoderThreads();
// "MEDIA_OPEN_TIMEOUT" and "MEDIA_READ_TIMEOUT" (ms) of the default store.
void applyStoredMediaTimeouts();

// The agent key names lock files and sockets; the text explains a refused key.
bool checkAgentKey(const QString &key, QString *error);

} // namespace kovra
