/*
 * Shows the product's name, version and library credits, and adds a line about a newer release
 * when the updater reports one. The constructor builds the labels with placeholder texts, starts
 * the update check and then writes the real name and version. The updater's signal later leads to
 * existUpdate(), which rewrites the update label as plain wording or as a link. Clicks on that
 * link go through openWebLink(), while the links in the credits are opened by their label itself.
 */
#include "mainwindow/aboutwindow.h"

#include "app/style/theme.h"
#include "app/updatersupport.h"
#include "app/weblink.h"

#include <QCoreApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <assimp/version.h>
#include <libftdi1/ftdi.h>
#include <libusb.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

using namespace kovra;

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("AboutWindow", text);
}

// The maker's lines, then the libraries this build links, in the order of the
// product's credits.
const char kCreditsTemplate[] =
    "<html><head/><body><p>"
    "<span style=\"color:#949494; font-size:12px;\">Talvenir<br/>"
    "<a href=\"https://talvenir.example\"><#link>talvenir.example</link></a><br/>"
    "Support: <a href=\"mailto:support@talvenir.example\"><#link>support@talvenir.example</link></a><br/></span>"
    "<span style=\"color:#6f6f6f; font-size:10px;\">KOVRA 2 Dravo<br/>This software uses the following libraries:<br/>"
    "<a href=\"https://www.qt.io\"><#link>Qt SDK</link></a> version QTVERSION under the GNU LGPL version 2.1<br/>"
    "<a href=\"https://ffmpeg.org\"><#link>FFmpeg</link></a> under the GNU LGPL version 2.1, avcodec version "
    "CODECLIBVERSION<br/>"
    "<a href=\"https://www.assimp.org\"><#link>Open Asset Import Library</link></a> version ASSIMPVERSION under "
    "a BSD licence<br/>"
    "<a href=\"https://libusb.info\"><#link>libusb</link></a> version LIBUSBVERSION under the GNU LGPL version "
    "2.1<br/>"
    "<a href=\"https://www.intra2net.com/en/developer/libftdi/\"><#link>libftdi1</link></a> version FTDIVERSION "
    "under the GNU LGPL version 2.1<br/>"
    "A USB-DMX interface library under a BSD licence"
    "</span></p></body></html>";

// Unpacks a version held as major, minor and micro in one number, the minor and micro taking eight
// bits each. For example 3940198 is 60 * 65536 + 31 * 256 + 102 and gives "60.31.102". The major
// part is not masked, so it may exceed 255.
QString versionText(unsigned packed)
{
    return QStringLiteral("%1.%2.%3").arg(packed >> 16).arg((packed >> 8) & 255).arg(packed & 255);
}

} // namespace

// Fills the template by plain text replacement over the whole string. A new placeholder must
// therefore not be part of another one, nor occur in the ordinary wording, or the wrong place is
// replaced too.
QString AboutWindow::credits()
{
    QString text = QString::fromLatin1(kCreditsTemplate);
    // The numbers are asked from the loaded libraries instead of being taken from header macros,
    // so they stay true when a shared library is exchanged.
    const libusb_version *usb = libusb_get_version();
    const ftdi_version_info ftdi = ftdi_get_library_version();
    text.replace(QLatin1String("<#link>"),
                 QLatin1String("<span style=\" text-decoration: underline; color:#949494;\">"));
    text.replace(QLatin1String("</link>"), QLatin1String("</span>"));
    text.replace(QLatin1String("QTVERSION"), QString::fromLatin1(qVersion()));
    text.replace(QLatin1String("CODECLIBVERSION"), versionText(avcodec_version()));
    text.replace(QLatin1String("ASSIMPVERSION"), QStringLiteral("%1.%2.%3")
                                                     .arg(aiGetVersionMajor())
                                                     .arg(aiGetVersionMinor())
                                                     .arg(aiGetVersionPatch()));
    text.replace(QLatin1String("LIBUSBVERSION"),
                 QStringLiteral("%1.%2.%3").arg(usb->major).arg(usb->minor).arg(usb->micro));
    text.replace(QLatin1String("FTDIVERSION"), QString::fromLatin1(ftdi.version_str));
    return text;
}

AboutWindow::AboutWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("AboutWindow"));
    setWindowTitle(tr("About..."));
    setWindowModality(Qt::WindowModal);
    setWindowIcon(QIcon(QStringLiteral(":/icons/icon.ico")));
    resize(600, 730);
    // Equal minimum and maximum widths fix the width at 600; only the height can change, from 600
    // to 824.
    setMinimumSize(600, 600);
    setMaximumSize(600, 824);

    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    auto *layout = new QVBoxLayout(central);
    layout->setSpacing(8);
    layout->setContentsMargins(8, 8, 8, 8);

    QPalette labels = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        labels.setColor(group, QPalette::WindowText, Qt::white);
    labels.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
    labels.setColor(QPalette::Window, Qt::transparent);
    // Makes one centred label in the shared palette. Plain text keeps markup characters literal,
    // so existUpdate() has to switch the format before it can show a link.
    const auto label = [&](const char *name, const QString &text, const QFont &font) {
        auto *l = new QLabel(text, central);
        l->setObjectName(QLatin1String(name));
        l->setPalette(labels);
        l->setFont(font);
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignCenter);
        return l;
    };

    auto *logo = new QLabel(central);
    logo->setObjectName(QStringLiteral("label_7"));
    logo->setPixmap(QPixmap(QStringLiteral(":/images/images/about_logo@2x.png")));
    logo->setAlignment(Qt::AlignCenter);
    layout->addWidget(logo);

    QFont nameFont(QStringLiteral("Futura"));
    nameFont.setBold(true);
    m_name = label("labelName", QStringLiteral("#NAME"), nameFont);
    QFont versionFont(QStringLiteral("Futura"), 11);
    m_version = label("versionLabel_2", QStringLiteral("#VERSION"), versionFont);
    QFont updateFont(QStringLiteral("Futura"), 8);
    updateFont.setBold(true);
    m_update = label("versionLabelUpdate", QStringLiteral("#update"), updateFont);
    layout->addWidget(m_name);
    layout->addWidget(m_version);
    layout->addWidget(m_update);

    auto *close = new QPushButton(tr("Close"), central);
    // This name is half of a connection: connectSlotsByName() below matches it to
    // on_pushButton_2_clicked(), so the two must be renamed together.
    close->setObjectName(QStringLiteral("pushButton_2"));
    close->setDefault(true);
    layout->addWidget(close, 0, Qt::AlignHCenter);

    auto *line = new QFrame(central);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    layout->addWidget(line);

    m_credits = new QLabel(central);
    m_credits->setObjectName(QStringLiteral("label"));
    m_credits->setTextFormat(Qt::RichText);
    m_credits->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_credits->setWordWrap(true);
    // The label opens these links itself and emits no linkActivated for them, unlike the update
    // label.
    m_credits->setOpenExternalLinks(true);
    m_credits->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                       | Qt::LinksAccessibleByKeyboard);
    m_credits->setText(credits());
    layout->addWidget(m_credits, 1);
    setCentralWidget(central);
    // Finds children by object name, so it must run after the button exists and has its name.
    QMetaObject::connectSlotsByName(this);

    // Changes only the size, keeping the family and the bold weight chosen above. The window font
    // set next fills in just what a label's own font leaves open, so the credits label, which has
    // none, takes it whole.
    QFont big = m_name->font();
    big.setPixelSize(24);
    m_name->setFont(big);
    setFont(theme::NormalFont);

    m_updater = new UpdaterSupport(updateInfoAddress(), editorUpdateQuery(), QLatin1String(kEditorVersion), this);
    // Both connections are made before check() starts, so that no report can come before its
    // receiver is there.
    connect(m_updater, &UpdaterSupport::existUpdate, this, &AboutWindow::existUpdate);
    connect(m_update, &QLabel::linkActivated, this,
            [](const QString &link) { openWebLink(QUrl(link), QStringLiteral("the update server")); });
    m_updater->check();

    // From here the real texts replace the placeholders. The update label is emptied after check()
    // was called, so a report has to arrive later than this to stay visible.
    m_name->setText(QLatin1String(kProductDisplayName));
    m_version->setText(tr("Version %1.%2 %3").arg(QStringLiteral("2.3.1"), QStringLiteral("2849"), QString()));
    m_update->setText(QString());
}

void AboutWindow::existUpdate()
{
    // The label shows rich text, so characters such as < and & in the server's strings are escaped
    // to appear as written.
    const QString version = m_updater->newVersion().toHtmlEscaped();
    const QString status = m_updater->status().toHtmlEscaped();
    const QUrl info = m_updater->infoUrl();
    m_update->setTextFormat(Qt::RichText);
    // A link from the server becomes clickable only when it leads to a web page.
    if (!isWebLink(info)) {
        // An empty address just means there is no link to offer; only an address that was given
        // and refused is logged.
        if (!info.isEmpty())
            logRefusedLink(info, QStringLiteral("the update server"));
        m_update->setTextInteractionFlags(Qt::NoTextInteraction);
        m_update->setText(tr("Available update: %1 %2").arg(version, status));
        return;
    }
    // With this off the label emits linkActivated, which the constructor connected to
    // openWebLink().
    m_update->setOpenExternalLinks(false);
    m_update->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // The three values go in through one arg() call, which replaces all markers in a single pass.
    // With chained calls an encoded address containing "%20" would be searched for markers again
    // and spoilt.
    m_update->setText(tr("Available update: <a href='%3'>%1 %2</a>")
                          .arg(version, status, info.toString(QUrl::FullyEncoded).toHtmlEscaped()));
}

void AboutWindow::on_pushButton_2_clicked() { close(); }

// A main window, unlike a dialog, does not close on Escape by itself. The event still goes on to
// the base class afterwards.
void AboutWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
        close();
    QMainWindow::keyPressEvent(event);
}
