#include <gtest/gtest.h>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDataStream>
#include <QMap>
#include <QSurfaceFormat>
#include "app/settingsstore.h"
#include "app/startupenvironment.h"
#include "app/startupoptions.h"
#include "core/datastream.h"

using namespace kovra;

namespace {

// One entry of the "Options:" section of a help text: its first line and the
// description lines wrapped below it.
struct HelpEntry
{
    QString firstLine;
    QStringList continuation;
};

QList<HelpEntry> optionEntries(const QString &help)
{
    QList<HelpEntry> entries;
    bool inOptions = false;
    for (const QString &line : help.split(QLatin1Char('\n'))) {
        if (line == QLatin1String("Options:")) {
            inOptions = true;
            continue;
        }
        if (!inOptions)
            continue;
        if (line.trimmed().isEmpty())
            break;
        if (line.startsWith(QLatin1String("  -")))
            entries.append({line, {}});
        else if (!entries.isEmpty())
            entries.last().continuation.append(line);
    }
    return entries;
}

} // namespace

// The help text is what users and the FFGL plug-in's installer read; the
// names, value names, descriptions and defaults are fixed.
TEST(CommandLineHelp, EveryOptionWithItsValueNameTextAndDefault)
{
    struct Row {
        const char *name;
        const char *valueName; // empty: a switch
        QStringList defaults;
        const char *help;
    };
    const Row rows[] = {
        {"init", "", {}, "Deploy and initialize KOVRA 2 to the system."},
        {"disablerestore", "", {}, "Disable the system of restoring."},
        {"agent", "agentKeyString", {}, "Connect to a external agent (FFGL plugin)."},
        {"agent-load", "agentKeyString", {}, "Initialize a external agent (FFGL plugin) and exit."},
        {"opendisplay", "", {}, "To open a display window after loading the project."},
        {"displaynumber", "DisplayNumber", {"1"}, "Number of the desktop/screen for '--opendisplay' option."},
        {"vcodecThreads", "VCodec Threads", {"-1"},
         "Number of threads for video decoder by each movie files. When you set a value here, in value from "
         "'Settings/Performance' window will be ignored."},
        {"network", "mode", {"master", "slave"}, "Start KOVRA 2 in network mode. Value can be 'master' or 'slave'"},
        {"openmdisplay", "", {}, "To start multi-display output after loading the project."},
        {"ipgap-mult", "[float value]", {}, "Multiplier for inter-packet gap (Pixelpusher)."},
        {"debug", "", {}, "To enable debug mode for log output."},
        {"minimized", "", {}, "Start minimized window."},
        {"noQuitConfirm", "", {}, "Do not ask for confirmation when KOVRA exiting."},
    };

    QCommandLineParser parser;
    addCommandLineOptionsOnly(parser);
    ASSERT_TRUE(parser.parse({QStringLiteral("Kovra2Dravo")})) << parser.errorText().toStdString();
    const QString help = parser.helpText();
    SCOPED_TRACE(help.toStdString());

    // No help or version option: exactly the table, in its order.
    const QList<HelpEntry> entries = optionEntries(help);
    ASSERT_EQ(entries.size(), int(std::size(rows)));
    for (int i = 0; i < entries.size(); ++i) {
        const Row &row = rows[i];
        SCOPED_TRACE(row.name);
        QString names = QStringLiteral("  --%1").arg(QLatin1String(row.name));
        if (*row.valueName)
            names += QStringLiteral(" <%1>").arg(QLatin1String(row.valueName));
        const HelpEntry &entry = entries[i];
        ASSERT_TRUE(entry.firstLine.startsWith(names + QLatin1Char(' '))) << entry.firstLine.toStdString();
        // Wrapping only breaks at single spaces, so joining the lines gives the text back.
        const QString text = (QStringList{entry.firstLine.mid(names.size())} + entry.continuation).join(' ').simplified();
        EXPECT_EQ(text.toStdString(), row.help);
        EXPECT_EQ(parser.values(QLatin1String(row.name)).join('|').toStdString(), row.defaults.join('|').toStdString());
        EXPECT_FALSE(parser.isSet(QLatin1String(row.name)));
    }

    EXPECT_TRUE(help.split('\n').first().endsWith(QLatin1String(" [options] [file]"))) << help.toStdString();
    const int arguments = help.indexOf(QLatin1String("\nArguments:\n"));
    ASSERT_GE(arguments, 0);
    EXPECT_EQ(help.mid(arguments + 12).split('\n').first().simplified().toStdString(), "file To load this project file.");
}

namespace {

// Puts the process-wide OpenGL defaults and variables back, so the other
// tests of this binary see what they saw before.
class StartupEnvironmentTest : public ::testing::Test
{
protected:
    static constexpr const char *kVariables[] = {"QSG_DISTANCEFIELD_ANTIALIASING", "QML_FORCE_THREADED_RENDERER",
                                                 "QT_HASH_SEED"};
    static constexpr Qt::ApplicationAttribute kAttributes[] = {Qt::AA_UseDesktopOpenGL, Qt::AA_ShareOpenGLContexts,
                                                               Qt::AA_UseHighDpiPixmaps};

    void SetUp() override
    {
        m_format = QSurfaceFormat::defaultFormat();
        for (const char *name : kVariables)
            m_variables.append({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
        for (Qt::ApplicationAttribute a : kAttributes)
            m_attributes.append(QCoreApplication::testAttribute(a));
    }
    void TearDown() override
    {
        QSurfaceFormat::setDefaultFormat(m_format);
        for (const Variable &v : m_variables) {
            if (v.set)
                qputenv(v.name, v.value);
            else
                qunsetenv(v.name);
        }
        for (int i = 0; i < m_attributes.size(); ++i)
            QCoreApplication::setAttribute(kAttributes[i], m_attributes[i]);
    }

private:
    struct Variable
    {
        const char *name;
        bool set;
        QByteArray value;
    };
    QSurfaceFormat m_format;
    QList<Variable> m_variables;
    QList<bool> m_attributes;
};

} // namespace

TEST_F(StartupEnvironmentTest, VariablesSurfaceFormatAndOpenGlAttributes)
{
    // Start from values the editor never uses, so each one must be set.
    for (const char *name : kVariables)
        qputenv(name, "unset-by-test");
    QSurfaceFormat other;
    other.setVersion(4, 5);
    other.setProfile(QSurfaceFormat::CoreProfile);
    other.setSamples(4);
    other.setDepthBufferSize(24);
    other.setStencilBufferSize(8);
    other.setSwapInterval(1);
    other.setSwapBehavior(QSurfaceFormat::TripleBuffer);
    QSurfaceFormat::setDefaultFormat(other);
    for (Qt::ApplicationAttribute a : kAttributes)
        QCoreApplication::setAttribute(a, false);

    {
        // Here the application already exists, so Qt warns about each attribute;
        // the editor calls this before making its application.
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        prepareProcessEnvironment();
        qInstallMessageHandler(previous);
    }

    const std::pair<const char *, QByteArray> variables[] = {
        {"QSG_DISTANCEFIELD_ANTIALIASING", "gray"},
        {"QML_FORCE_THREADED_RENDERER", "1"},
        {"QT_HASH_SEED", "0"},
    };
    for (const auto &[name, value] : variables)
        EXPECT_EQ(qgetenv(name), value) << name;

    const QSurfaceFormat f = QSurfaceFormat::defaultFormat();
    EXPECT_EQ(f.majorVersion(), 2);
    EXPECT_EQ(f.minorVersion(), 1);
    EXPECT_EQ(f.profile(), QSurfaceFormat::CompatibilityProfile);
    EXPECT_EQ(f.samples(), 0);
    EXPECT_EQ(f.depthBufferSize(), 0);
    EXPECT_EQ(f.stencilBufferSize(), 0);
    EXPECT_EQ(f.swapInterval(), 0);
    EXPECT_EQ(f.swapBehavior(), QSurfaceFormat::DoubleBuffer);
    EXPECT_EQ(f.renderableType(), QSurfaceFormat::DefaultRenderableType);

    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_UseDesktopOpenGL));
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_UseHighDpiPixmaps));
    EXPECT_FALSE(QCoreApplication::testAttribute(Qt::AA_UseOpenGLES));
    EXPECT_FALSE(QCoreApplication::testAttribute(Qt::AA_UseSoftwareOpenGL));
}

namespace {

QByteArray parametersRecord(const QMap<QString, QString> &parameters)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    pinStreamVersion(out);
    out << parameters;
    return bytes;
}

// Counts the warnings of the "MSG" category while it lives.
class MsgWarnings
{
public:
    MsgWarnings()
    {
        s_count = 0;
        m_previous = qInstallMessageHandler(&MsgWarnings::handle);
    }
    ~MsgWarnings() { qInstallMessageHandler(m_previous); }
    int count() const { return s_count; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &)
    {
        if (type == QtWarningMsg && qstrcmp(context.category, "MSG") == 0)
            ++s_count;
    }
    static inline int s_count = 0;
    QtMessageHandler m_previous;
};

} // namespace

// The main window stores its parameters as a string map; the start-up takes
// the colour theme from it before any window exists.
TEST(StartupEnvironment, ThemeNumberFromStoredParameters)
{
    const QByteArray withStyle3 = parametersRecord({{"STYLE", "3"}, {"ZZ_LAST", QString(40, 'z')}});
    QByteArray cutInLastEntry = withStyle3;
    cutInLastEntry.chop(6);

    struct Case {
        const char *what;
        bool stored;
        QByteArray record;
        int theme;
        bool warns;
    };
    const Case cases[] = {
        {"style 0", true, parametersRecord({{"STYLE", "0"}}), 0, false},
        {"style 1", true, parametersRecord({{"STYLE", "1"}}), 1, false},
        {"style 2", true, parametersRecord({{"STYLE", "2"}, {"OTHER", "4"}}), 2, false},
        {"style 3", true, withStyle3, 3, false},
        {"style 4", true, parametersRecord({{"A_FIRST", "1"}, {"STYLE", "4"}}), 4, false},
        {"no STYLE entry", true, parametersRecord({{"OTHER", "3"}}), 0, false},
        {"empty map", true, parametersRecord({}), 0, false},
        {"STYLE no number", true, parametersRecord({{"STYLE", "dark"}}), 0, false},
        {"no setting", false, QByteArray(), 0, false},
        {"empty setting", true, QByteArray(), 0, false},
        {"record cut short", true, cutInLastEntry, 0, true},
        {"count without entries", true, QByteArray::fromHex("00000005"), 0, true},
        {"not a record", true, QByteArray("abc"), 0, true},
    };
    SettingsStore *store = SettingsStore::instance();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.stored)
            store->setValue(QStringLiteral("parameters"), c.record);
        else
            store->remove(QStringLiteral("parameters"));
        MsgWarnings warnings;
        EXPECT_EQ(themeNumberFromParameters(), c.theme);
        EXPECT_EQ(warnings.count(), c.warns ? 1 : 0);
    }
    store->remove(QStringLiteral("parameters"));
}
