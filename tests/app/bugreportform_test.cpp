/*
 * Drives the bug report form through its child widgets, found by object name, as a user would by
 * choosing, typing and clicking. One test follows how the subject and the text fields change the
 * check boxes and the Send button. The other sends a report to a local server and inspects the
 * request that arrives there.
 */
#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/bugreportform.h"
#include "app/httpuploader.h"
#include "app/settingsstore.h"
#include "reportserver.h"
#include "support/testutil.h"

using kovra::BugReportForm;
using kovra::test::ReportServer;

namespace {

// gtest builds a new fixture for each test, so both start with an untouched form.
struct FormTest : ::testing::Test
{
    // findChild gives null when no child has this name and type, and the callers use the result
    // unchecked, so renaming a widget in the form has to be followed here.
    template <class T>
    T *get(const char *name)
    {
        return form.findChild<T *>(QLatin1String(name));
    }
    BugReportForm form;
};

} // namespace

// Each subject sets the two attachment boxes; Send needs a name, an e-mail
// (not white space alone) and a message (white space counts).
TEST_F(FormTest, SubjectsAndValidation)
{
    auto *subject = get<QComboBox>("comboBoxSubject");
    auto *sys = get<QCheckBox>("checkBoxIncludeSysInfo");
    auto *logs = get<QCheckBox>("checkBoxIncludeLogs");
    ASSERT_EQ(subject->count(), 5);
    struct Case
    {
        int index;
        const char *text;
        bool sysEnabled;
        bool logsEnabled;
    };
    // Index 0 comes last so that each case after the first is a real change (1, 3, 2, 4, 0);
    // QComboBox does not signal when the same index is set again.
    const Case cases[] = {{1, "Offer improvements", true, true}, {3, "Feedback", true, true},
                          {2, "Question", false, true},          {4, "Other", true, true},
                          {0, "Bug report", false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Both boxes start unticked, so a tick found afterwards was set by the subject. "Question"
        // (2) ends with both ticked but the system information box locked; "Feedback" (3) ends
        // with both still unticked.
        sys->setChecked(false);
        logs->setChecked(false);
        subject->setCurrentIndex(c.index);
        EXPECT_EQ(subject->currentText(), QLatin1String(c.text));
        EXPECT_EQ(sys->isEnabled(), c.sysEnabled);
        EXPECT_EQ(logs->isEnabled(), c.logsEnabled);
        // "Feedback" and "Other" leave the checks as they were.
        const bool keeps = c.index >= 3;
        EXPECT_EQ(sys->isChecked(), !keeps);
        EXPECT_EQ(logs->isChecked(), !keeps);
    }

    auto *send = get<QPushButton>("pushButtonSend");
    EXPECT_FALSE(send->isEnabled());
    get<QLineEdit>("lineEditName")->setText(QStringLiteral("  "));
    get<QLineEdit>("lineEditEmail")->setText(QStringLiteral("a@b"));
    get<QPlainTextEdit>("plainTextEdit")->setPlainText(QStringLiteral(" "));
    EXPECT_FALSE(send->isEnabled());
    get<QLineEdit>("lineEditName")->setText(QStringLiteral("N"));
    // Just the name changed since the last check, so the blank name was what held Send back, and
    // the message of one space is accepted.
    EXPECT_TRUE(send->isEnabled());
    get<QPlainTextEdit>("plainTextEdit")->clear();
    EXPECT_FALSE(send->isEnabled());
}

// "Feedback" with both boxes unticked sends only the product, OS and GL
// lines and no archive.
TEST_F(FormTest, FeedbackWithoutAttachments)
{
    ReportServer server;
    ASSERT_TRUE(server.start());
    // The form already exists at this point, so this works as long as it reads the address after
    // its construction.
    kovra::SettingsStore::instance()->setValue(QStringLiteral("SUPPORT_REPORT_URL"), server.url().toString());
    get<QComboBox>("comboBoxSubject")->setCurrentIndex(3);
    get<QCheckBox>("checkBoxIncludeSysInfo")->setChecked(false);
    get<QCheckBox>("checkBoxIncludeLogs")->setChecked(false);
    get<QLineEdit>("lineEditName")->setText(QStringLiteral("N"));
    get<QLineEdit>("lineEditEmail")->setText(QStringLiteral("e@x"));
    get<QPlainTextEdit>("plainTextEdit")->setPlainText(QStringLiteral("Nice."));
    get<QPushButton>("pushButtonSend")->click();
    // Checked straight after the click, before the wait below: Close has to be locked as soon as
    // sending begins.
    EXPECT_FALSE(get<QPushButton>("pushButtonClose")->isEnabled());
    // A result text of whatever kind ends the wait, so the request itself is examined afterwards.
    ASSERT_TRUE(kovra::test::waitFor([&] { return !get<QLabel>("labelResult")->text().isEmpty(); }, 20000));
    EXPECT_TRUE(get<QPushButton>("pushButtonClose")->isEnabled());
    ASSERT_EQ(server.requests().size(), 1);
    const QJsonObject request = server.requests().first();
    EXPECT_EQ(ReportServer::field(request, "Subject").value("value").toString(), QStringLiteral("Feedback"));
    EXPECT_EQ(ReportServer::field(request, "User_SysInfo").value("value").toString(), BugReportForm::productText());
    EXPECT_TRUE(ReportServer::field(request, "logs").isEmpty());
    // The exact count catches an extra field that the checks by name would miss.
    EXPECT_EQ(request.value("fields").toArray().size(), 5);
    kovra::SettingsStore::instance()->remove(QStringLiteral("SUPPORT_REPORT_URL"));
}
