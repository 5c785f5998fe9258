/*
 * Defines the command line and turns the parsed result into a StartupOptions plus several
 * process-wide start-up values. The order matters: the options are added and parsed,
 * readStartupOptions() runs, and then applyStoredDecoderThreads() may fill in what the command
 * line left open. Stored media timeouts have no command-line counterpart and are read from the
 * default store alone. Bad numbers do not stop the start; they fall back or are clamped.
 */
#include "app/startupoptions.h"
#include "app/settingsstore.h"
#include "app/startupvalues.h"
#include "core/msglog.h"
#include "platform/instanceguard.h"
#include <QCommandLineParser>
#include <QCoreApplication>

namespace kovra {

// Kept apart from parsing so that a caller can add the options and then parse a list of its own,
// without process(), which may end the program.
void addCommandLineOptionsOnly(QCommandLineParser &parser)
{
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("To load this project file."),
                                 QStringLiteral("[file]"));
    // The default "1" makes "--opendisplay" alone select index 0, the first display.
    QCommandLineOption displayNumber(QStringLiteral("displaynumber"),
                                     QStringLiteral("Number of the desktop/screen for '--opendisplay' option."),
                                     QStringLiteral("DisplayNumber"), QStringLiteral("1"));
    QCommandLineOption vcodecThreads(
        QStringLiteral("vcodecThreads"),
        QStringLiteral("Number of threads for video decoder by each movie files. When you set a value here, "
                       "in value from 'Settings/Performance' window will be ignored."),
        QStringLiteral("VCodec Threads"), QStringLiteral("-1"));
    QCommandLineOption network(QStringLiteral("network"),
                               QStringLiteral("Start KOVRA 2 in network mode. Value can be 'master' or 'slave'"),
                               QStringLiteral("mode"));
    // Defaults are returned when an option is absent, and readStartupOptions() tests isSet()
    // first, so these do not choose the mode.
    network.setDefaultValues({QStringLiteral("master"), QStringLiteral("slave")});
    parser.addOptions({
        {QStringLiteral("init"), QStringLiteral("Deploy and initialize KOVRA 2 to the system.")},
        {QStringLiteral("disablerestore"), QStringLiteral("Disable the system of restoring.")},
        {QStringLiteral("agent"), QStringLiteral("Connect to a external agent (FFGL plugin)."),
         QStringLiteral("agentKeyString")},
        {QStringLiteral("agent-load"), QStringLiteral("Initialize a external agent (FFGL plugin) and exit."),
         QStringLiteral("agentKeyString")},
        {QStringLiteral("opendisplay"), QStringLiteral("To open a display window after loading the project.")},
        displayNumber,
        vcodecThreads,
        network,
        {QStringLiteral("openmdisplay"), QStringLiteral("To start multi-display output after loading the project.")},
        {QStringLiteral("ipgap-mult"), QStringLiteral("Multiplier for inter-packet gap (Pixelpusher)."),
         QStringLiteral("[float value]")},
        {QStringLiteral("debug"), QStringLiteral("To enable debug mode for log output.")},
        {QStringLiteral("minimized"), QStringLiteral("Start minimized window.")},
        {QStringLiteral("noQuitConfirm"), QStringLiteral("Do not ask for confirmation when KOVRA exiting.")},
    });
}

void addCommandLineOptions(QCommandLineParser &parser)
{
    addCommandLineOptionsOnly(parser);
    parser.process(QCoreApplication::arguments());
}

// Must run after the parser has processed its arguments. Besides returning the options it writes
// globals, so calling it again with another parser changes the state of the whole process.
StartupOptions readStartupOptions(const QCommandLineParser &parser)
{
    StartupOptions options;
    initMode = parser.isSet(QStringLiteral("init"));
    if (parser.isSet(QStringLiteral("agent")))
        options.agentKey = parser.value(QStringLiteral("agent"));
    // Read after "agent", so when both are given the key of "agent-load" replaces the other. The
    // key is not validated here; checkAgentKey() does that.
    if (parser.isSet(QStringLiteral("agent-load"))) {
        agentLoadMode = true;
        options.agentKey = parser.value(QStringLiteral("agent-load"));
    }
    // Text that is no number gives 0, as the option always did.
    decoderThreadCount = parser.isSet(QStringLiteral("vcodecThreads"))
                             ? parser.value(QStringLiteral("vcodecThreads")).toInt()
                             : -1;
    // The first positional argument is the project file; further ones are ignored.
    const QStringList positional = parser.positionalArguments();
    if (!positional.isEmpty())
        options.projectFile = positional.first();
    options.disableRestore = parser.isSet(QStringLiteral("disablerestore"));
    // The display number is looked at only together with "opendisplay"; without it displayIndex
    // keeps its default of 0.
    if (parser.isSet(QStringLiteral("opendisplay"))) {
        options.openDisplay = true;
        bool ok = false;
        const int number = parser.value(QStringLiteral("displaynumber")).toInt(&ok);
        // Users count from 1 and the program from 0: "2" gives index 1, while "0", "-3" and "abc"
        // give a warning and index 0.
        if (!ok || number <= 0) {
            kWarn() << "displaynumber: Display number is not valid";
            options.displayIndex = 0;
        } else {
            options.displayIndex = number - 1;
        }
    }
    options.openMultiDisplay = parser.isSet(QStringLiteral("openmdisplay"));
    if (parser.isSet(QStringLiteral("ipgap-mult"))) {
        bool ok = false;
        const float value = parser.value(QStringLiteral("ipgap-mult")).toFloat(&ok);
        // Text that is no number leaves the multiplier at its earlier value, 1.0 unless something
        // else changed it.
        if (ok)
            interPacketGapMultiplier = value;
    }
    if (parser.isSet(QStringLiteral("network"))) {
        // Set first and taken back in the last branch. An empty value, as from "--network=", means
        // slave; an unknown word turns network mode off and leaves networkMaster as it was. The
        // comparison is case-sensitive, so "Master" counts as unknown.
        networkMode = true;
        const QString mode = parser.value(QStringLiteral("network"));
        if (mode == QLatin1String("slave") || mode.isEmpty())
            networkMaster = false;
        else if (mode == QLatin1String("master"))
            networkMaster = true;
        else
            networkMode = false;
    }
    options.debug = parser.isSet(QStringLiteral("debug"));
    options.minimized = parser.isSet(QStringLiteral("minimized"));
    return options;
}

// Call after readStartupOptions(), because -1 is the sign that the command line gave no count. An
// option of "4" keeps 4, and unreadable option text became 0, which also blocks the stored value.
// An explicit "-1" looks the same as no option, so the stored count is used.
void applyStoredDecoderThreads()
{
    SettingsStore *store = SettingsStore::instance();
    // Without the contains() test a missing key would replace -1 with the default 0.
    if (store->contains(QStringLiteral("VTHREADS")) && decoderThreadCount == -1)
        decoderThreadCount = store->value(QStringLiteral("VTHREADS"), 0).toInt();
}

void applyStoredMediaTimeouts()
{
    SettingsStore *store = SettingsStore::instance();
    // A day at most: a wrong value must not make a link wait for ever.
    const auto read = [store](const QString &key, qint32 *value) {
        bool ok = false;
        // The current value is the default, so a missing key changes nothing. Reading 64 bits lets
        // a number too large for qint32 be clamped instead of overflowing: 3000000000 becomes
        // 86400000. Text that is no number is ignored and the built-in timeout stays.
        const qlonglong ms = store->value(key, *value).toLongLong(&ok);
        if (ok)
            *value = qint32(qBound<qlonglong>(0, ms, 86400000));
    };
    read(QStringLiteral("MEDIA_OPEN_TIMEOUT"), &mediaOpenTimeoutMs);
    read(QStringLiteral("MEDIA_READ_TIMEOUT"), &mediaReadTimeoutMs);
}

// Writes the text only when it returns false, so a caller should not read `error` after success.
// The pointer is not tested and must be valid.
bool checkAgentKey(const QString &key, QString *error)
{
    if (platform::isValidAgentKey(key))
        return true;
    *error = QStringLiteral("Invalid agent key \"%1\": an agent key is 1 to 64 letters, digits, '-' or '_'.").arg(key);
    return false;
}

} // namespace kovra
