/*
 * Lets the user write to the developers and posts the message as form fields, with system details
 * and a zip of the log folder if wanted. The text fields gate the Send button, and the chosen
 * subject decides which attachments are fixed, preset or free. Sending builds a new uploader,
 * fills it and returns; its state signal later drives the buttons, the result text and the removal
 * of crash dumps. The zip is made wholly in memory, through callbacks that let minizip treat a
 * buffer as its file.
 */
#include "app/bugreportform.h"

#include "app/httpuploader.h"
#include "app/logging.h"
#include "app/settingsstore.h"
#include "app/sysinformation.h"

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <zip.h>

namespace kovra {

namespace {

const char kSupportUrlKey[] = "SUPPORT_REPORT_URL";
const char kDefaultSupportUrl[] = "https://support.talvenir.example/s/sendreport.php";

// minizip writes through these into a QBuffer.
voidpf ZCALLBACK memOpen(voidpf opaque, const char *, int)
{
    // The opaque pointer is the QBuffer that zipFolder put in the callback table. Returning it as
    // the stream hands it to every callback below; the file name is ignored.
    return opaque;
}
uLong ZCALLBACK memRead(voidpf, voidpf stream, void *buf, uLong size)
{
    return uLong(static_cast<QBuffer *>(stream)->read(static_cast<char *>(buf), qint64(size)));
}
uLong ZCALLBACK memWrite(voidpf, voidpf stream, const void *buf, uLong size)
{
    return uLong(static_cast<QBuffer *>(stream)->write(static_cast<const char *>(buf), qint64(size)));
}
long ZCALLBACK memTell(voidpf, voidpf stream)
{
    return long(static_cast<QBuffer *>(stream)->pos());
}
// Minizip needs to move back, as it fills in an entry's checksum and sizes in the header after
// writing the data.
long ZCALLBACK memSeek(voidpf, voidpf stream, uLong offset, int origin)
{
    auto *buffer = static_cast<QBuffer *>(stream);
    qint64 base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = buffer->pos();
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = buffer->size();
    // With neither CUR nor END the base stays 0, so the offset counts from the start. An offset of
    // 0 from the end of a 500-byte buffer goes to 500. Zero means success.
    return buffer->seek(base + qint64(offset)) ? 0 : -1;
}
int ZCALLBACK memClose(voidpf, voidpf)
{
    // Leaves the buffer open and intact, because zipFolder reads the archive from it after minizip
    // has closed its stream.
    return 0;
}
int ZCALLBACK memError(voidpf, voidpf)
{
    return 0;
}

struct Subject
{
    const char *text;
    int sysInfo; // 0 checked and disabled, 1 checked and enabled, 2 enabled as it is
    int logs;
};
// The order is that of the combo box entries, whose index looks up this table. "Question", for
// example, forces the system information and presets the logs but lets the user uncheck them.
const Subject kSubjects[] = {
    {"Bug report", 0, 0}, {"Offer improvements", 1, 1}, {"Question", 0, 1}, {"Feedback", 2, 2}, {"Other", 2, 2}};

// Rule 2 leaves the check mark alone and only unlocks the box: going from "Bug report" to
// "Feedback" keeps both boxes checked, but they can now be cleared.
void applySubjectRule(QCheckBox *box, int rule)
{
    if (rule != 2)
        box->setChecked(true);
    box->setEnabled(rule != 0);
}

} // namespace

BugReportForm::BugReportForm(QWidget *parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("BugReportForm"));
    setWindowTitle(tr("Send a message to developers"));
    resize(665, 478);
    setSizeGripEnabled(true);
    setSizePolicy(sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);

    auto *layout = new QHBoxLayout(this);
    layout->setSpacing(8);
    layout->setContentsMargins(8, 8, 8, 8);
    m_message = new QPlainTextEdit(this);
    m_message->setObjectName(QStringLiteral("plainTextEdit"));
    layout->addWidget(m_message, 4);
    auto *formWidget = new QWidget(this);
    formWidget->setObjectName(QStringLiteral("formWidget"));
    layout->addWidget(formWidget, 1);

    auto *column = new QVBoxLayout(formWidget);
    column->setContentsMargins(0, 0, 0, 0);
    auto label = [&](const char *name, const QString &text) {
        auto *l = new QLabel(text, formWidget);
        l->setObjectName(QLatin1String(name));
        column->addWidget(l);
    };
    label("labelName", tr("Your name:"));
    m_name = new QLineEdit(formWidget);
    m_name->setObjectName(QStringLiteral("lineEditName"));
    column->addWidget(m_name, 1);
    label("labelEmail", tr("E-mail:"));
    m_email = new QLineEdit(formWidget);
    m_email->setObjectName(QStringLiteral("lineEditEmail"));
    m_email->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(m_email, 1);
    label("labelSubject", tr("Subject:"));
    m_subject = new QComboBox(formWidget);
    m_subject->setObjectName(QStringLiteral("comboBoxSubject"));
    for (const Subject &s : kSubjects)
        m_subject->addItem(tr(s.text));
    column->addWidget(m_subject, 1);
    m_includeSysInfo = new QCheckBox(tr("Attach information about the system"), formWidget);
    m_includeSysInfo->setObjectName(QStringLiteral("checkBoxIncludeSysInfo"));
    column->addWidget(m_includeSysInfo);
    m_includeLogs = new QCheckBox(tr("Attach log and crash dump files."), formWidget);
    m_includeLogs->setObjectName(QStringLiteral("checkBoxIncludeLogs"));
    column->addWidget(m_includeLogs);
    // The first item became current while the combo box was filled, before its signal was
    // connected, so the rules for index 0 are applied by hand.
    applySubjectRule(m_includeSysInfo, kSubjects[0].sysInfo);
    applySubjectRule(m_includeLogs, kSubjects[0].logs);
    auto *spacer = new QWidget(formWidget);
    spacer->setObjectName(QStringLiteral("widget_2"));
    spacer->setMinimumHeight(24);
    column->addWidget(spacer, 1);
    m_result = new QLabel(formWidget);
    m_result->setObjectName(QStringLiteral("labelResult"));
    column->addWidget(m_result);
    auto *buttons = new QWidget(formWidget);
    buttons->setObjectName(QStringLiteral("widget"));
    buttons->setMinimumHeight(46);
    auto *row = new QHBoxLayout(buttons);
    row->setSpacing(8);
    row->setContentsMargins(0, 0, 0, 0);
    m_send = new QPushButton(tr("Send message"), buttons);
    m_send->setObjectName(QStringLiteral("pushButtonSend"));
    m_send->setMinimumHeight(46);
    // Stays off until validateFields finds all three texts filled in.
    m_send->setEnabled(false);
    row->addWidget(m_send);
    m_close = new QPushButton(tr("Close"), buttons);
    m_close->setObjectName(QStringLiteral("pushButtonClose"));
    m_close->setMinimumHeight(46);
    row->addWidget(m_close);
    column->addWidget(buttons, 1);

    // Connects the on_<object name>_<signal> slots, so it must run after the children have their
    // names. Renaming an object or its slot alone would break the link without a compile error.
    QMetaObject::connectSlotsByName(this);
    connect(m_name, &QLineEdit::textChanged, this, &BugReportForm::validateFields);
    connect(m_email, &QLineEdit::textChanged, this, &BugReportForm::validateFields);
    connect(m_message, &QPlainTextEdit::textChanged, this, &BugReportForm::validateFields);
}

BugReportForm::~BugReportForm()
{
    // The uploader is created without a parent, so this form has to delete it.
    delete m_uploader;
}

QString BugReportForm::supportUrl()
{
    // Looked up at each send, so a changed setting takes effect without reopening the form.
    return SettingsStore::instance()->value(QLatin1String(kSupportUrlKey), QLatin1String(kDefaultSupportUrl)).toString();
}

QString BugReportForm::dataFolder()
{
    const Logging *log = Logging::instance();
    // Without a log file the "x" is a mere placeholder name: only the folder of the resulting path
    // is used.
    const QString path = log && !log->filePath().isEmpty() ? log->filePath() : dataFilePath(QStringLiteral("x"));
    return QFileInfo(path).absolutePath();
}

void BugReportForm::validateFields()
{
    // Name and e-mail must hold more than blanks. The message is tested untrimmed, so a single
    // space counts as text. The address format is not checked.
    m_send->setEnabled(!m_message->document()->isEmpty() && !m_email->text().trimmed().isEmpty()
                       && !m_name->text().trimmed().isEmpty());
}

void BugReportForm::on_pushButtonClose_clicked()
{
    close();
}

void BugReportForm::on_pushButtonSend_clicked()
{
    // Both buttons go off before the upload starts; stateChanged turns them on again when it is no
    // longer loading.
    m_close->setEnabled(false);
    m_send->setEnabled(false);
    sendReport();
}

void BugReportForm::on_comboBoxSubject_currentIndexChanged(int index)
{
    // A combo box reports -1 when no item is current, which must not index the table.
    if (index < 0 || index >= int(std::size(kSubjects)))
        return;
    applySubjectRule(m_includeSysInfo, kSubjects[index].sysInfo);
    applySubjectRule(m_includeLogs, kSubjects[index].logs);
}

QString BugReportForm::productText()
{
    QString gl;
    // The GL version can be asked only of a context current on this thread; without one the line
    // is still written, with nothing after the colon.
    if (QOpenGLContext *context = QOpenGLContext::currentContext())
        gl = QString::fromLocal8Bit(reinterpret_cast<const char *>(context->functions()->glGetString(GL_VERSION)));
    return QStringLiteral("Product: %1 version %2.%3 %4\n")
               .arg(QStringLiteral("KOVRA 2 Dravo (64 bits)"), QStringLiteral("2.3.1"), QStringLiteral("2849"), QString())
           + SysInformation::osLine() + QStringLiteral("GL version: %1\n").arg(gl) + QStringLiteral("\n");
}

QString BugReportForm::systemText(const QString &drmRoot)
{
    bool ok = false;
    const QString video = SysInformation::videoSubsystemText(drmRoot, &ok);
    // If the video query fails, the processor line is still sent and "Error" stands in for the
    // video text.
    return SysInformation::cpuLine() + QStringLiteral("\nVideo sub-system:\n") + (ok ? video : QStringLiteral("Error"))
           + QStringLiteral("\n");
}

// Packs the files lying directly in the folder, without subfolders. A file that cannot be opened
// or added is left out and the rest still go in. The result is empty if the archive cannot be
// started.
QByteArray BugReportForm::zipFolder(const QString &folder)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    // The initialisers follow the field order of minizip's struct; the last one is the opaque
    // pointer that memOpen receives.
    zlib_filefunc_def io = {memOpen, memRead, memWrite, memTell, memSeek, memClose, memError, &buffer};
    zipFile zip = zipOpen2("memory", APPEND_STATUS_CREATE, nullptr, &io);
    if (!zip)
        return QByteArray();
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &info : files) {
        QFile file(info.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly)) {
            qDebug().noquote() << "Can't open log file '" + info.absoluteFilePath() + "' msg:" << file.errorString();
            continue;
        }
        const QByteArray content = file.readAll();
        zip_fileinfo zi = {};
        // The bare file name puts each entry at the top level of the archive, so no local path is
        // sent.
        const QByteArray name = info.fileName().toUtf8();
        if (zipOpenNewFileInZip(zip, name.constData(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION)
            != ZIP_OK)
            continue;
        zipWriteInFileInZip(zip, content.constData(), unsigned(content.size()));
        zipCloseFileInZip(zip);
    }
    // Writes the central directory, without which the archive cannot be read, so the buffer is
    // copied out only afterwards.
    zipClose(zip, nullptr);
    return buffer.data();
}

void BugReportForm::sendReport()
{
    qDebug() << "Sending support message...";
    // The previous uploader is kept after its upload, since stateChanged reads its result, and
    // goes only here or in the destructor.
    delete m_uploader;
    m_uploader = new HttpUploader;
    // Connected before open, so that a state change during open is seen too. m_uploader is already
    // set by then, which stateChanged relies on.
    connect(m_uploader, &HttpUploader::stateChanged, this, &BugReportForm::stateChanged);
    m_uploader->open(QUrl(supportUrl()));
    m_uploader->addField(QStringLiteral("User_Name"), m_name->text());
    m_uploader->addField(QStringLiteral("User_Email"), m_email->text());
    m_uploader->addField(QStringLiteral("User_Message"), m_message->toPlainText());
    m_uploader->addField(QStringLiteral("Subject"), m_subject->currentText());
    // The product, system and GL lines go with every report; the check box adds only the processor
    // and video details.
    QString sysInfo = productText();
    if (m_includeSysInfo->isChecked())
        sysInfo += systemText();
    m_uploader->addField(QStringLiteral("User_SysInfo"), sysInfo);
    // The archive is built here, before send, and passed as bytes, so no temporary file is left to
    // remove.
    if (m_includeLogs->isChecked())
        m_uploader->addFile(QStringLiteral("logs"), QStringLiteral("log.z.report"), zipFolder(dataFolder()),
                            QStringLiteral("application/octet-stream"));
    // The outcome is not known here; stateChanged handles it.
    m_uploader->send();
}

void BugReportForm::stateChanged()
{
    const HttpUploader::State state = m_uploader->uploadState();
    // An abort in progress still counts as loading, so the buttons stay off until it has ended.
    const bool loading = state == HttpUploader::Loading || state == HttpUploader::Aborting;
    m_close->setEnabled(!loading);
    m_send->setEnabled(!loading);
    if (loading)
        return;
    if (m_uploader->succeeded()) {
        m_result->setText(tr("Your message has been\nsuccessfully sent. Thank you."));
        m_message->clear();
        // Send was enabled above whatever the fields hold; with the message now cleared, this
        // turns it off again.
        validateFields();
        deleteCrashDumps();
    } else if (state == HttpUploader::Done || state == HttpUploader::SentFailed) {
        // A refused address, a local failure, an abort or a non-2xx answer:
        // nothing reached the makers, so the message and the dumps stay.
        if (!m_uploader->errorString().isEmpty())
            qDebug().noquote() << "Support message not sent:" << m_uploader->errorString();
        m_result->setText(tr("Your message send failed.\nTry again later."));
        // Here the fields are kept, so Send normally stays on for another try, unless one was
        // emptied meanwhile.
        validateFields();
    }
}

// Removes only the dumps; log files in the same folder stay, though zipFolder packs both. A dump
// that cannot be removed is passed over and would be packed again with the next report.
void BugReportForm::deleteCrashDumps()
{
    const QDir dir(dataFolder());
    for (const QString &name : dir.entryList({QStringLiteral("*.dmp")}, QDir::Files))
        QFile::remove(dir.filePath(name));
}

} // namespace kovra
