/*
 * Bridges a QML text item and its QTextDocument. The getters build a fresh cursor from the stored
 * positions and read the format there, so nothing about the format is cached. The setters put one
 * attribute into an otherwise empty format and merge it into the selection or the word at the
 * cursor. Loading decodes a file into the text property, from which the scene fills its item;
 * saving writes the document itself and then makes the saved file the current one.
 */
#include "qml/documenthandler.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QQmlFile>
#include <QQuickTextDocument>
#include <QSaveFile>
#include <QTextCharFormat>
#include <QTextCodec>
#include <QTextDocument>

DocumentHandler::DocumentHandler(QObject *parent)
    : QObject(parent)
{
}

void DocumentHandler::setTarget(QQuickItem *target)
{
    // Dropped first, so a target without a usable textDocument property leaves no document instead
    // of the previous item's.
    m_document = nullptr;
    m_target = target;
    if (!target)
        return;
    const QVariant doc = target->property("textDocument");
    // The variant can have the right type and still hold a null pointer, hence the second test.
    if (doc.canConvert<QQuickTextDocument *>())
        if (auto *qqdoc = doc.value<QQuickTextDocument *>())
            m_document = qqdoc->textDocument();
    emit targetChanged();
}

// A null cursor means there is no document, and callers test for it. With a selection the anchor
// goes to its start and the position to its end; with both ends equal, the cursor position is
// used, and its initial -1 is raised to 0.
QTextCursor DocumentHandler::textCursor() const
{
    if (!m_document)
        return QTextCursor();
    QTextCursor cursor(m_document);
    if (m_selectionStart != m_selectionEnd) {
        cursor.setPosition(m_selectionStart);
        cursor.setPosition(m_selectionEnd, QTextCursor::KeepAnchor);
    } else {
        cursor.setPosition(std::max(0, m_cursorPosition));
    }
    return cursor;
}

void DocumentHandler::mergeFormatOnWordOrSelection(const QTextCharFormat &format)
{
    QTextCursor cursor = textCursor();
    if (cursor.isNull())
        return;
    // Without a selection the change applies to the whole word around the cursor. The selection is
    // made on this temporary cursor, so the one the user sees does not move.
    if (!cursor.hasSelection())
        cursor.select(QTextCursor::WordUnderCursor);
    // Merging overwrites only the properties set in the format; replacing the format would lose
    // the others, such as the colour when text is made bold.
    cursor.mergeCharFormat(format);
}

// Tells bindings to read every format property again. Needed after a move of the cursor or a load,
// where any of them may differ.
void DocumentHandler::emitFormatSignals()
{
    emit fontFamilyChanged();
    emit alignmentChanged();
    emit boldChanged();
    emit italicChanged();
    emit underlineChanged();
    emit fontSizeChanged();
    emit textColorChanged();
}

void DocumentHandler::setCursorPosition(int position)
{
    if (position == m_cursorPosition)
        return;
    m_cursorPosition = position;
    emitFormatSignals();
}

// White is the answer without a document; with one, it is the colour of the foreground brush at
// the cursor.
QColor DocumentHandler::textColor() const
{
    const QTextCursor cursor = textCursor();
    if (cursor.isNull())
        return QColor(Qt::white);
    return cursor.charFormat().foreground().color();
}

QString DocumentHandler::fontFamily() const
{
    const QTextCursor cursor = textCursor();
    if (cursor.isNull())
        return QString();
    return cursor.charFormat().font().family();
}

Qt::Alignment DocumentHandler::alignment() const
{
    const QTextCursor cursor = textCursor();
    if (cursor.isNull())
        return Qt::AlignLeft;
    return cursor.blockFormat().alignment();
}

// Alignment belongs to paragraphs, so this merges a block format over each paragraph the selection
// touches, even if only part of it is selected.
void DocumentHandler::setAlignment(Qt::Alignment alignment)
{
    if (!m_document)
        return;
    QTextBlockFormat format;
    format.setAlignment(alignment);
    QTextCursor cursor(m_document);
    cursor.setPosition(m_selectionStart);
    cursor.setPosition(m_selectionEnd, QTextCursor::KeepAnchor);
    cursor.mergeBlockFormat(format);
    emit alignmentChanged();
}

bool DocumentHandler::bold() const
{
    const QTextCursor cursor = textCursor();
    if (cursor.isNull())
        return false;
    const QTextCharFormat format = cursor.charFormat();
    // Text with no weight of its own counts as 50, the normal weight, so it reads as not bold. The
    // comparison below is exact: a semi-bold run reads as not bold too.
    const int weight = format.hasProperty(QTextFormat::FontWeight) ? format.fontWeight() : 50;
    return weight == QFont::Bold;
}

bool DocumentHandler::italic() const
{
    const QTextCursor cursor = textCursor();
    return !cursor.isNull() && cursor.charFormat().fontItalic();
}

bool DocumentHandler::underline() const
{
    const QTextCursor cursor = textCursor();
    return !cursor.isNull() && cursor.charFormat().fontUnderline();
}

// In points, with 14 when there is no document. QFont gives -1 for a font whose size was set in
// pixels.
int DocumentHandler::fontSize() const
{
    const QTextCursor cursor = textCursor();
    if (cursor.isNull())
        return 14;
    return cursor.charFormat().font().pointSize();
}

// The sizes become strings, ready to serve as the model of a QML selector.
QStringList DocumentHandler::defaultFontSizes() const
{
    QStringList sizes;
    for (int size : QFontDatabase::standardSizes())
        sizes << QString::number(size);
    return sizes;
}

void DocumentHandler::setBold(bool bold)
{
    QTextCharFormat format;
    format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    mergeFormatOnWordOrSelection(format);
    emit boldChanged();
}

void DocumentHandler::setItalic(bool italic)
{
    QTextCharFormat format;
    format.setFontItalic(italic);
    mergeFormatOnWordOrSelection(format);
    emit italicChanged();
}

void DocumentHandler::setUnderline(bool underline)
{
    QTextCharFormat format;
    format.setFontUnderline(underline);
    mergeFormatOnWordOrSelection(format);
    emit underlineChanged();
}

void DocumentHandler::setFontSize(int size)
{
    // Leaves before the signal as well, so bindings are not told of a change that had no document
    // to happen in.
    if (textCursor().isNull())
        return;
    QTextCharFormat format;
    format.setFontPointSize(size);
    mergeFormatOnWordOrSelection(format);
    emit fontSizeChanged();
}

void DocumentHandler::setFontFamily(const QString &family)
{
    if (textCursor().isNull())
        return;
    QTextCharFormat format;
    format.setFontFamily(family);
    mergeFormatOnWordOrSelection(format);
    emit fontFamilyChanged();
}

void DocumentHandler::setTextColor(const QColor &color)
{
    if (textCursor().isNull())
        return;
    QTextCharFormat format;
    format.setForeground(QBrush(color));
    mergeFormatOnWordOrSelection(format);
    emit textColorChanged();
}

void DocumentHandler::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged();
}

void DocumentHandler::setDocumentTitle(const QString &title)
{
    if (title == m_documentTitle)
        return;
    m_documentTitle = title;
    emit documentTitleChanged();
}

// Loads the file behind the URL. The URL is stored and announced even if the file cannot be
// opened, in which case text and title stay as they were. Setting the same URL again does not
// reload.
void DocumentHandler::setFileUrl(const QUrl &url)
{
    if (url == m_fileUrl)
        return;
    m_fileUrl = url;
    // Resource URLs work too: "qrc:/a.html" becomes the path ":/a.html", which QFile can open.
    const QString path = QQmlFile::urlToLocalFileOrQrc(url);
    QFile file(path);
    if (QFile::exists(path) && file.open(QIODevice::ReadOnly)) {
        const QByteArray data = file.readAll();
        // The encoding is taken from a byte order mark or the charset declared in the HTML head.
        QTextCodec *codec = QTextCodec::codecForHtml(data);
        setText(codec->toUnicode(data));
        // Comes after setText(), because a scene that reacts to textChanged by filling the
        // document would mark it as modified.
        if (m_document)
            m_document->setModified(false);
        m_documentTitle = QFileInfo(path).fileName();
        emit textChanged();
        emit documentTitleChanged();
        emitFormatSignals();
    }
    emit fileUrlChanged();
}

void DocumentHandler::saveAs(const QUrl &url, const QString &fileType)
{
    if (!m_document)
        return;
    // Any type containing "htm" selects HTML, so "htm" and "html" both do; the match is
    // case-sensitive. Everything else is saved as plain text.
    const bool html = fileType.contains(QLatin1String("htm"));
    const QString extension = html ? QStringLiteral(".html") : QStringLiteral(".txt");
    QString path = url.toLocalFile();
    // For HTML, "notes" becomes "notes.html", while "notes.html" stays as it is.
    if (!path.endsWith(extension))
        path += extension;
    // Written beside and renamed over: a failure keeps the old file.
    QSaveFile file(path);
    QIODevice::OpenMode mode = QIODevice::WriteOnly;
    // Text mode writes the platform's line ends, for example CR LF on Windows.
    if (!html)
        mode |= QIODevice::Text;
    if (!file.open(mode)) {
        emit error(tr("Cannot save: ") + file.errorString());
        return;
    }
    file.write((html ? m_document->toHtml() : m_document->toPlainText()).toLocal8Bit());
    // QSaveFile remembers a failed write and makes commit() fail, so this test also covers the
    // write above.
    if (!file.commit()) {
        emit error(tr("Cannot save: ") + file.errorString());
        return;
    }
    // A new path becomes the current file and is read back through setFileUrl(); if it already was
    // the current one, that call returns at once.
    setFileUrl(QUrl::fromLocalFile(path));
}
