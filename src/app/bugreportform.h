#pragma once
#include <QDialog>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kovra {

class HttpUploader;

// The feedback form: posts the user's message with a description of the
// program and the machine, and an archive of the data folder, to the makers'
// support endpoint (the setting "SUPPORT_REPORT_URL").
class BugReportForm : public QDialog
{
    Q_OBJECT
public:
    explicit BugReportForm(QWidget *parent = nullptr);
    ~BugReportForm() override;

    static QString productText();
    // `drmRoot`: where the display adapters are listed.
    static QString systemText(const QString &drmRoot = QStringLiteral("/sys/class/drm"));
    // A ZIP archive of the regular, non-hidden files directly in `folder`.
    static QByteArray zipFolder(const QString &folder);
    // Where the log and the crash reports are kept.
    static QString dataFolder();
    static QString supportUrl();

    HttpUploader *uploader() const { return m_uploader; }

private slots:
    void stateChanged();
    void validateFields();
    void on_pushButtonClose_clicked();
    void on_pushButtonSend_clicked();
    void on_comboBoxSubject_currentIndexChanged(int index);

private:
    void sendReport();
    void deleteCrashDumps();

    QPlainTextEdit *m_message = nullptr;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_email = nullptr;
    QComboBox *m_subject = nullptr;
    QCheckBox *m_includeSysInfo = nullptr;
    QCheckBox *m_includeLogs = nullptr;
    QLabel *m_result = nullptr;
    QPushButton *m_send = nullptr;
    QPushButton *m_close = nullptr;
    HttpUploader *m_uploader = nullptr;
};

} // namespace kovra
