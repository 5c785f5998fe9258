/*
 * Runs the file, flag and text editors against a live parameter in both directions: an action in
 * the editor must change the parameter and reach its owner, and a change from outside must show in
 * the editor. Owner logs the callback's values as strings, and ChooserGuard stands in for the file
 * dialog while it lives.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "params/parameter.h"
#include "params/widgets/editors.h"

namespace {

// The callback captures this object, so each test declares its owner before the parameter that
// calls it.
struct Owner
{
    QStringList calls;
    Parameter::ChangeCallback callback()
    {
        return [this](const QVariant &v) { calls << v.toString(); };
    }
};

// The chooser is shared by all file editors, so only one guard should live at a time. An empty
// answer acts as a cancelled dialog.
struct ChooserGuard
{
    explicit ChooserGuard(QString answer)
    {
        FileSelectWidget::setChooser(
            [this, answer](QWidget *, const QString &caption, const QString &start,
                           const QString &filter) {
                seenCaption = caption;
                seenStart = start;
                seenFilter = filter;
                return answer;
            });
    }
    // Drops the lambda, which points into this object.
    ~ChooserGuard() { FileSelectWidget::setChooser(nullptr); }
    QString seenCaption, seenStart, seenFilter;
};

TEST(FileSelect, ChosenFileReachesTheOwner)
{
    Owner owner;
    Parameter p(QStringLiteral("Image"), Parameter::TYPE_FILE, true, QStringLiteral("/old/a.png"),
                owner.callback());
    QWidget host;
    FileSelectWidget editor(&host, &p, QStringLiteral("Images (*.png)"));
    EXPECT_EQ(editor.label()->text(), QStringLiteral("a"));
    int signals_ = 0;
    QObject::connect(&p, &Parameter::valueChange, [&] { ++signals_; });

    ChooserGuard chooser(QStringLiteral("/media/clip.final.png"));
    editor.button->click();
    EXPECT_EQ(chooser.seenCaption, QStringLiteral("Open file..."));
    // The dialog starts in the folder of the current value.
    EXPECT_EQ(chooser.seenStart, QStringLiteral("/old"));
    EXPECT_EQ(chooser.seenFilter, QStringLiteral("Images (*.png)"));
    // The label drops the folder and everything from the first dot on, not just the last suffix.
    EXPECT_EQ(editor.label()->text(), QStringLiteral("clip"));
    EXPECT_EQ(p.toString(), QStringLiteral("/media/clip.final.png"));
    // One call and one signal show that updating the label does not write the value back.
    EXPECT_EQ(owner.calls, QStringList{QStringLiteral("/media/clip.final.png")});
    EXPECT_EQ(signals_, 1);
    EXPECT_EQ(editor.currentPath(), QStringLiteral("/media/clip.final.png"));
}

TEST(FileSelect, CancelAndExternalChange)
{
    Owner owner;
    Parameter p(QStringLiteral("Image"), Parameter::TYPE_FILE, true, QStringLiteral("/x/b.jpg"),
                owner.callback());
    FileSelectWidget editor(nullptr, &p, QString());
    {
        // The braces matter: with parentheses this line would declare a function and install no
        // chooser.
        ChooserGuard chooser{QString()};
        editor.button->click();
    }
    EXPECT_TRUE(owner.calls.isEmpty());
    EXPECT_EQ(editor.label()->text(), QStringLiteral("b"));
    p.setValue(QStringLiteral("/y/c.tar.gz"));
    EXPECT_EQ(editor.label()->text(), QStringLiteral("c"));
    editor.detach();
    p.setValue(QStringLiteral("/y/d.png"));
    // A detached editor keeps the last text it showed.
    EXPECT_EQ(editor.label()->text(), QStringLiteral("c"));
}

TEST(Flag, FollowsAndSetsTheParameter)
{
    Owner owner;
    Parameter p(QStringLiteral("Loop"), Parameter::TYPE_BOOL, true, false, owner.callback());
    FlagWidget flag(nullptr, &p);
    QSignalSpy changes(&flag, &FlagWidget::valueChange);
    EXPECT_EQ(flag.box()->text(), QStringLiteral("Loop"));
    flag.box()->setChecked(true);
    EXPECT_TRUE(p.toBool());
    EXPECT_EQ(owner.calls.size(), 1);
    EXPECT_EQ(changes.size(), 1);
    p.setValue(false);
    EXPECT_FALSE(flag.box()->isChecked());
    flag.setReadOnly(true);
    EXPECT_TRUE(flag.isReadOnly());
    EXPECT_FALSE(flag.box()->isEnabled());
}

TEST(TextEdit, MaximumLengthEscapeAndCommit)
{
    Owner owner;
    Parameter p(QStringLiteral("Title"), Parameter::TYPE_STRING, true, QString(),
                owner.callback());
    // For a string the maximum limits the length, and the editor built next takes it over.
    p.setMaximum(100);
    TextEditWidget editor(nullptr, &p);
    editor.show();
    EXPECT_EQ(editor.lineEdit->maxLength(), 100);
    editor.lineEdit->setFocus();
    // One key more than the limit; the line edit drops the last.
    QTest::keyClicks(editor.lineEdit, QString(101, QLatin1Char('a')));
    EXPECT_EQ(editor.lineEdit->text().size(), 100);

    QSignalSpy cancel(editor.lineEdit, &LineEditWidget::cancelEdit);
    QTest::keyClick(editor.lineEdit, Qt::Key_Escape);
    EXPECT_EQ(cancel.size(), 1);
    // Escape only sends the signal and leaves the typed text alone.
    EXPECT_EQ(editor.lineEdit->text().size(), 100);

    QTest::keyClick(editor.lineEdit, Qt::Key_Return);
    EXPECT_EQ(p.toString().size(), 100);
    // A single call shows that neither typing nor Escape reached the owner, only Return.
    EXPECT_EQ(owner.calls.size(), 1);

    p.setValue(QStringLiteral("from outside"));
    EXPECT_EQ(editor.lineEdit->text(), QStringLiteral("from outside"));
}

} // namespace
