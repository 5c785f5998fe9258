// The scene source's record, its resolution chooser and its presets: what
// reaches the project file and the ".qps" files, and what comes back.
#include <QApplication>
#include <QBuffer>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/storeblock.h"
#include "params/parameter.h"
#include "qml/qmleditorsource2.h"
#include "qml/qmlparameters.h"
#include "core/workcontext.h"

namespace {

// Sets no main window and resumes no GUI: the tests here work on parameters, records and preset
// files and render no scene.
WorkContext &scratchContext()
{
    // Lives to the end of the process: sources keep pointing at it.
    static auto *context = new WorkContext([](const QString &, const QVariant &fallback) { return fallback; });
    return *context;
}

// A source whose scene file does not exist, so it counts as failed to load. Its parameters, record
// and presets work all the same. The name "waves" returns in the display name and in the presets
// folder.
struct Source
{
    QMLEditorSource2 source{&scratchContext(), QStringLiteral("waves.qml"), QString()};
};

// A record of an old version: no base record, the block opens with the
// three playback values.
QByteArray oldRecord(unsigned version, uint resolution)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    kovra::StoreBlock block(&out);
    // Both old versions used below, 0x20203 and 0x20204, lie under 0x20300 and so get these
    // values. Without them the reader would take the resolution for a playback value.
    if (version < 0x20300)
        block << QVariant(10.0) << QVariant(1.0) << QVariant(2.0);
    // In these versions the resolution is an index into the list of entries, not a packed size.
    block << QVariant(resolution) << QVariant(false) << quint32(0);
    // Ends the block before the bytes are handed out.
    block.close();
    return bytes;
}

// Stores a fresh source after the caller has changed it. The bytes are independent of that source,
// which is gone when they are restored into another one.
QByteArray recordWith(const std::function<void(QMLEditorSource2 &)> &prepare)
{
    Source s;
    prepare(s.source);
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    s.source.store(out);
    return bytes;
}

// The version comes from the caller, so the same reader can be driven through old and new layouts.
void restoreInto(QMLEditorSource2 &source, const QByteArray &bytes, int version)
{
    QDataStream in(bytes);
    source.restore(in, version);
}

} // namespace

TEST(QmlResolution, StandardEntriesAndCustomSizes)
{
    const QList<ResolutionEntry> entries = standardResolutions();
    // Entries run from 0 to 32. "Custom..." therefore takes index 33, and the first typed size
    // takes 34.
    ASSERT_EQ(entries.size(), 33);
    EXPECT_EQ(entries.at(7).text, QStringLiteral("1024\u00D7768 (XGA)"));
    // The text holds a true multiplication sign and a true minus sign; an "x" or a hyphen would
    // not compare equal.
    EXPECT_EQ(entries.at(10).text, QStringLiteral("1280\u00D7960 (SXGA\u2212)"));
    EXPECT_EQ(entries.at(16).size, QSize(1920, 1080));
    EXPECT_EQ(entries.at(32).text, QStringLiteral("8192\u00D74608 (8K)"));

    QList<QSize> chosen;
    // Starts at entry 5, which is 640 x 480. Building the parameter does not report a size, so the
    // callback's list is still empty below.
    ResSelectorParameter p(QStringLiteral("Rendering resolution"), true, 5, entries,
                           [&](const QSize &s) { chosen << s; });
    EXPECT_EQ(p.caseList().size(), 34);
    EXPECT_EQ(p.caseList().at(33), QStringLiteral("Custom..."));
    EXPECT_EQ(p.toString(), QStringLiteral("640\u00D7480 (VGA)"));
    EXPECT_TRUE(chosen.isEmpty());
    // "Custom..." applies nothing; a typed size becomes an entry after it.
    p.setValue(33);
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_EQ(p.currentSize(), QSize(640, 480));
    p.ApplyCustom(QSize(1000, 700));
    // The typed size is selected as well as added, and the callback hears of it exactly once.
    EXPECT_EQ(p.toInt(), 34);
    EXPECT_EQ(p.caseList().at(34), QStringLiteral("1000\u00D7700"));
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.first(), QSize(1000, 700));
    // The popup closing without "OK" returns to what was last applied.
    p.setValue(33);
    // Goes back from 33 to 34, the size applied last, and not to the 5 it was built with.
    p.restoreLastApplied();
    EXPECT_EQ(p.toInt(), 34);
}

// Record table: each restored value picks the entry it names.
TEST(QmlRecord, ResolutionOfRestoredRecords)
{
    struct Case
    {
        const char *what;
        QByteArray record;
        int version;
        QString text;
    };
    // The first two rows hold the same index 5. Before 0x20204 it is moved by two to 7, which is
    // 1024 x 768; from 0x20204 on it stays 5, which is 640 x 480. The last two rows are written by
    // the current store(), so they name a size, and one without an entry comes back as an added
    // one.
    const QList<Case> cases{
        {"old index, shifted by the two entries added in 0x20204", oldRecord(0x20203, 5), 0x20203,
         QStringLiteral("1024\u00D7768 (XGA)")},
        {"index of 0x20204", oldRecord(0x20204, 5), 0x20204, QStringLiteral("640\u00D7480 (VGA)")},
        {"packed Full HD", recordWith([](QMLEditorSource2 &s) { s.resolutionParameter()->setValue(16); }), 0x20301,
         QStringLiteral("1920\u00D71080 (Full HD)")},
        {"packed size without an entry",
         recordWith([](QMLEditorSource2 &s) { s.resolutionParameter()->ApplyCustom(QSize(1000, 700)); }), 0x20301,
         QStringLiteral("1000\u00D7700")},
    };
    for (const Case &c : cases) {
        // A new source for each row, so that an entry added by one row cannot help the next.
        Source s;
        restoreInto(s.source, c.record, c.version);
        EXPECT_EQ(s.source.resolutionParameter()->toString(), c.text) << c.what;
        // What is written again is the size of that entry.
        const int index = s.source.resolutionParameter()->toInt();
        EXPECT_EQ(s.source.resolutionParameter()->currentSize(), s.source.resolutionParameter()->sizes().at(index))
            << c.what;
    }
}

TEST(QmlRecord, SceneValuesAndSettingsComeBack)
{
    const QByteArray record = recordWith([](QMLEditorSource2 &s) {
        Parameter *speed = new Parameter(QStringLiteral("Speed"), Parameter::TYPE_REAL, true, 0.5, nullptr);
        s.addSceneParameter(speed);
        // Set while the parameter belongs to the source, so that the source can keep the value
        // after the parameter leaves.
        speed->setValue(0.75);
        s.parameterByName(QStringLiteral("Transparent BG"))->setValue(true);
        s.parameterByName(QStringLiteral("Show UI on Start"))->setValue(true);
        s.setUiScreenName(QStringLiteral("HDMI-1"));
        // Removed before it is deleted, so the source is not left with a dangling pointer. Its
        // value stays behind and is stored afterwards.
        s.removeSceneParameter(speed);
        delete speed;
    });
    Source s;
    restoreInto(s.source, record, 0x20301);
    // The value of a parameter that went away still travels with the record.
    EXPECT_EQ(s.source.sceneValues().value(QStringLiteral("Speed")).toDouble(), 0.75);
    EXPECT_TRUE(s.source.transparentBackground());
    EXPECT_TRUE(s.source.parameterByName(QStringLiteral("Show UI on Start"))->toBool());
    EXPECT_EQ(s.source.uiScreenName(), QStringLiteral("HDMI-1"));
    // A parameter the scene declares later starts from the stored value.
    Parameter later(QStringLiteral("Speed"), Parameter::TYPE_REAL, true, 0.5, nullptr);
    s.source.addSceneParameter(&later);
    // The stored 0.75 wins over the declared default of 0.5.
    EXPECT_EQ(later.toDouble(), 0.75);
    // This parameter is declared after the source and dies before it, so it has to be taken out
    // first.
    s.source.removeSceneParameter(&later);
}

TEST(QmlRecord, WrongBlockMarkerGivesEmptyValues)
{
    QByteArray bytes;
    {
        Source a;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // The qualified call writes only the base class's part. That part reads back normally, and
        // the restore first fails at the block that follows.
        a.source.AreaSource::store(out);
        out << quint32(0x12345678) << quint32(4) << quint32(0xFFFFFFFF);
    }
    Source s;
    // Set to something other than the expected result, so the check for 7 shows that the failed
    // restore replaced the old choice.
    s.source.resolutionParameter()->setValue(16);
    QDataStream in(bytes);
    s.source.restore(in, 0x20301);
    EXPECT_TRUE(s.source.sceneValues().isEmpty());
    EXPECT_EQ(s.source.resolutionParameter()->toInt(), 7);
    EXPECT_TRUE(s.source.uiScreenName().isEmpty());
    // The stream keeps the failure, so whoever reads on from it can tell.
    EXPECT_NE(in.status(), QDataStream::Ok);
}

TEST(QmlRecord, ForgedSceneValueCountIsRefused)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The count promises 2147483647 values, but only one name and no value follow. The whole
    // stream is 18 bytes: 4 for the count, 4 for the name's length and 10 for its five UTF-16
    // characters.
    out << quint32(0x7FFFFFFF) << QStringLiteral("Speed");
    QDataStream in(bytes);
    // Filled beforehand to show that a refused read leaves the map empty and does not keep old
    // content.
    QHash<QString, QVariant> values{{QStringLiteral("kept"), 1}};
    EXPECT_FALSE(QMLEditorSource2::readSceneValues(in, &values));
    EXPECT_TRUE(values.isEmpty());
}

// Points the home and configuration folders at a temporary folder, so presets never touch the
// user's own. Each test gets a new fixture and with it an empty folder.
class QmlPresets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion here keeps the test body from running, so nothing is written without
        // the temporary folder.
        ASSERT_TRUE(home.isValid());
        qputenv("HOME", home.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    }
    QTemporaryDir home;
};

TEST_F(QmlPresets, FileMatchesItsGoldenBytes)
{
    Source s;
    Parameter speed(QStringLiteral("Speed"), Parameter::TYPE_REAL, true, 0.25, nullptr);
    s.source.addSceneParameter(&speed);
    // Differs from the default of 0.25, so the bytes show that the current value is saved.
    speed.setValue(0.5);
    const QString path = home.filePath(QStringLiteral("one.qps"));
    ASSERT_TRUE(s.source.savePreset(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Pins the layout byte for byte: any change to it breaks this test, even one that savePreset()
    // and loadPreset() would agree on. Hex keeps a mismatch readable.
    EXPECT_EQ(file.readAll().toHex(), QByteArray("00000006004b00510050"
                                                 "00000001"
                                                 "00000001"
                                                 "0000000a00530070006500650064"
                                                 "00000006003fe0000000000000"));
    // The parameter lives on the stack and dies before the source, so it is removed first.
    s.source.removeSceneParameter(&speed);
}

TEST_F(QmlPresets, ForeignOrTruncatedPresetsChangeNothing)
{
    Source s;
    Parameter speed(QStringLiteral("Speed"), Parameter::TYPE_REAL, true, 0.25, nullptr);
    s.source.addSceneParameter(&speed);
    const QString good = home.filePath(QStringLiteral("good.qps"));
    speed.setValue(0.5);
    ASSERT_TRUE(s.source.savePreset(good));
    QFile in(good);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    // Neither the saved 0.5 nor the default 0.25, so a refused file that still changed something
    // would be noticed.
    speed.setValue(0.9);

    // Uses EXPECT because ASSERT returns without a value, which a lambda returning a path does not
    // allow. The file is closed on return, before loadPreset() opens it.
    const auto write = [&](const char *name, const QByteArray &content) {
        const QString path = home.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    };
    QByteArray foreign = bytes;
    // Byte 9 is the last of the ten on the first row of the golden bytes above. The copy detaches
    // here, so the good bytes stay unchanged.
    foreign[9] = 'X';
    EXPECT_FALSE(s.source.loadPreset(write("foreign.qps", foreign)));
    // Drops 4 of the file's 45 bytes, so the closing real value has only half of its eight bytes.
    EXPECT_FALSE(s.source.loadPreset(write("cut.qps", bytes.left(bytes.size() - 4))));
    EXPECT_FALSE(s.source.loadPreset(home.filePath(QStringLiteral("missing.qps"))));
    EXPECT_EQ(speed.toDouble(), 0.9);
    // The untouched file still loads, so the refusals came from the content and not from the
    // source's state.
    EXPECT_TRUE(s.source.loadPreset(good));
    EXPECT_EQ(speed.toDouble(), 0.5);
    s.source.removeSceneParameter(&speed);
}

TEST_F(QmlPresets, SaveRemoveAndDefaultOnFiles)
{
    Source s;
    PresetSelectorParameter *presets = s.source.presetSelector();
    EXPECT_EQ(presets->caseList(), QStringList{QStringLiteral("Default")});
    // The folder ends in the scene's base name, so each scene name has its own presets.
    const QString folder = presets->presetsFolder();
    EXPECT_TRUE(folder.endsWith(QStringLiteral("Kovra QML sketches/Presets/waves"))) << folder.toStdString();
    ASSERT_TRUE(QDir().mkpath(folder));

    Parameter speed(QStringLiteral("Speed"), Parameter::TYPE_REAL, true, 0.25, nullptr);
    s.source.addSceneParameter(&speed);
    speed.setValue(0.5);
    const QString night = folder + QStringLiteral("/night.qps");
    ASSERT_TRUE(s.source.savePreset(night));
    // Reads the folder again so that the new file is listed. "Default" stays at 0 and "night" gets
    // 1.
    presets->refreshPresets(presets->sceneName());
    ASSERT_EQ(presets->caseList(), (QStringList{QStringLiteral("Default"), QStringLiteral("night")}));

    // Choosing a preset applies it; "Default" gives the scene's own values.
    speed.setValue(0.9);
    // Loads the file's 0.5 over the 0.9 just set; index 0 then gives the declared 0.25.
    presets->setValue(1);
    EXPECT_EQ(speed.toDouble(), 0.5);
    presets->setValue(0);
    EXPECT_EQ(speed.toDouble(), 0.25);

    // The panel: "Save" writes the selected preset, "Remove" deletes it.
    Parameter *panel = nullptr;
    // The panel is found by its type, not by a name.
    for (Parameter *p : s.source.parameters())
        if (p->type() == Parameter::TYPE_PANEL)
            panel = p;
    ASSERT_NE(panel, nullptr);
    presets->setValue(1);
    // Must follow the choice of the preset, which loads the file's 0.5 and would overwrite this
    // value.
    speed.setValue(0.125);
    // The value picks the button, 0 for "Save" and 2 for "Remove"; onChangeParameter() then
    // carries it out.
    panel->setValue(0);
    panel->onChangeParameter();
    speed.setValue(0.9);
    // Steps over "Default" so that choosing 1 is a real change and loads the file again. The 0.9
    // set before cannot pass for the saved 0.125.
    presets->setValue(0);
    presets->setValue(1);
    EXPECT_EQ(speed.toDouble(), 0.125);
    panel->setValue(2);
    panel->onChangeParameter();
    EXPECT_FALSE(QFile::exists(night));
    EXPECT_EQ(presets->caseList(), QStringList{QStringLiteral("Default")});
    // With its file gone the selection names no entry, and it does not fall back to "Default".
    EXPECT_EQ(presets->toString(), QStringLiteral("Unknow"));
    s.source.removeSceneParameter(&speed);
}

TEST(QmlSource, NamesAndMissingScenes)
{
    Source s;
    EXPECT_EQ(s.source.displayName(), QStringLiteral("QML: waves"));
    EXPECT_EQ(s.source.sourceType(), 11);
    EXPECT_TRUE(s.source.isLoadFailed());
    // A failed source never starts or loads; its record is still whole.
    s.source.load();
    EXPECT_FALSE(s.source.isLoaded());
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    s.source.store(out);
    // Failing to load does not cut the record short, so a project keeps the settings of a scene it
    // cannot find.
    EXPECT_GT(bytes.size(), 20);

    const QStringList names = [&] {
        QStringList list;
        for (Parameter *p : s.source.parameters())
            list << p->oscName();
        return list;
    }();
    // These names are there although no scene was loaded, so they come from the source itself.
    for (const char *name : {"uishow", "resolution", "fullscreen", "transparentbg", "showuionstart", "reload"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(name))) << name;

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("found.qml"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("import QtQuick 2.9\nItem {}\n");
    // Closed by hand because the file object is still alive when the source below looks at the
    // scene.
    f.close();
    QMLEditorSource2 found(&scratchContext(), file, QString());
    EXPECT_FALSE(found.isLoadFailed());
    // An absolute path is kept as given.
    EXPECT_EQ(found.scenePath(), file);
}

// "Save" without a chosen preset asks for a name in the scene's presets
// folder, which it makes first.
TEST_F(QmlPresets, SaveWithoutAPresetAsksInTheMadeFolder)
{
    Source s;
    const QString folder = s.source.presetSelector()->presetsFolder();
    // The folder must be absent at first, or its presence at the end would not prove that "Save"
    // made it.
    ASSERT_FALSE(QFileInfo::exists(folder));
    Parameter *panel = nullptr;
    for (Parameter *p : s.source.parameters())
        if (p->type() == Parameter::TYPE_PANEL)
            panel = p;
    ASSERT_NE(panel, nullptr);
    QString title, shown;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QFileDialog *>(w); dialog && dialog->isVisible()) {
                title = dialog->windowTitle();
                // The folder is read while the dialog is still open; the reject() after it lets
                // the blocked "Save" return.
                shown = dialog->directory().absolutePath();
                dialog->reject();
                poll.stop();
            }
    });
    poll.start();
    // No preset has been chosen, so "Save" has no file to write to and opens the dialog.
    panel->setValue(0);
    panel->onChangeParameter();
    EXPECT_EQ(title, QStringLiteral("QML preset save as..."));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(shown, QFileInfo(folder).absoluteFilePath());
    // A rejected dialog adds no preset, though the folder made for it remains.
    EXPECT_EQ(s.source.presetSelector()->caseList(), QStringList{QStringLiteral("Default")});
}
