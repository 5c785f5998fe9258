#include <gtest/gtest.h>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include "app/settingsstore.h"

using kovra::SettingsStore;

namespace {

// Points both settings scopes at a temporary folder for the whole binary.
class SettingsDirs : public ::testing::Environment
{
public:
    void SetUp() override
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("user"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, dir.filePath("system"));
    }
    QTemporaryDir dir;
};
SettingsDirs *const g_dirs = static_cast<SettingsDirs *>(::testing::AddGlobalTestEnvironment(new SettingsDirs));

} // namespace

TEST(SettingsStore, NamesScopesAndVisibilityToOtherReaders)
{
    SettingsStore *editor = SettingsStore::instance();
    EXPECT_EQ(editor, SettingsStore::instance(QStringLiteral("Kovra2Dravo")));
    EXPECT_EQ(editor->name(), QStringLiteral("Kovra2Dravo"));
    SettingsStore *observer = SettingsStore::instance(QStringLiteral("KovraObserver"));
    EXPECT_NE(editor, observer);

    editor->setValue(QStringLiteral("VTHREADS"), 2);
    editor->setValue(QStringLiteral("ONLY_MACHINE"), 7, true);
    EXPECT_EQ(editor->value(QStringLiteral("VTHREADS")).toInt(), 2);
    EXPECT_FALSE(editor->contains(QStringLiteral("ONLY_MACHINE")));
    EXPECT_EQ(editor->value(QStringLiteral("ONLY_MACHINE"), 5).toInt(), 5);
    EXPECT_FALSE(observer->contains(QStringLiteral("VTHREADS")));

    // Another process reads the native files right after setValue returns.
    QSettings user(QSettings::NativeFormat, QSettings::UserScope, "TALVENIR", "Kovra2Dravo");
    EXPECT_EQ(user.value("VTHREADS").toInt(), 2);
    QSettings machine(QSettings::NativeFormat, QSettings::SystemScope, "TALVENIR", "Kovra2Dravo");
    EXPECT_EQ(machine.value("ONLY_MACHINE").toInt(), 7);
    EXPECT_TRUE(user.fileName().startsWith(g_dirs->dir.path()));

    editor->setValue(QStringLiteral("WORD"), QStringLiteral("abc"));
    EXPECT_EQ(editor->value(QStringLiteral("WORD")).toInt(), 0);
    editor->remove(QStringLiteral("WORD"));
    EXPECT_FALSE(editor->contains(QStringLiteral("WORD")));
}
