/*
 * Declares the object a QML scene binds to its text item to edit rich text. The scene passes in
 * the item and keeps the cursor and selection positions up to date; format properties are then
 * worked out from the document at those positions. The target must be set before format changes
 * have any effect on text. File URL, text and title are plain stored values that a load fills in
 * together.
 */
#pragma once
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QStringList>
#include <QTextCursor>
#include <QUrl>

class QTextCharFormat;
class QTextDocument;

// Rich-text editing for a scene's text item: the format at the cursor or
// selection as properties, format changes on the word or selection, and
// loading and saving the text as a file.
class DocumentHandler : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(int cursorPosition READ cursorPosition WRITE setCursorPosition NOTIFY cursorPositionChanged)
    Q_PROPERTY(int selectionStart READ selectionStart WRITE setSelectionStart NOTIFY selectionStartChanged)
    Q_PROPERTY(int selectionEnd READ selectionEnd WRITE setSelectionEnd NOTIFY selectionEndChanged)
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor NOTIFY textColorChanged)
    Q_PROPERTY(QString fontFamily READ fontFamily WRITE setFontFamily NOTIFY fontFamilyChanged)
    Q_PROPERTY(Qt::Alignment alignment READ alignment WRITE setAlignment NOTIFY alignmentChanged)
    Q_PROPERTY(bool bold READ bold WRITE setBold NOTIFY boldChanged)
    Q_PROPERTY(bool italic READ italic WRITE setItalic NOTIFY italicChanged)
    Q_PROPERTY(bool underline READ underline WRITE setUnderline NOTIFY underlineChanged)
    Q_PROPERTY(int fontSize READ fontSize WRITE setFontSize NOTIFY fontSizeChanged)
    Q_PROPERTY(QStringList defaultFontSizes READ defaultFontSizes NOTIFY defaultFontSizesChanged)
    Q_PROPERTY(QUrl fileUrl READ fileUrl WRITE setFileUrl NOTIFY fileUrlChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString documentTitle READ documentTitle WRITE setDocumentTitle NOTIFY documentTitleChanged)
public:
    explicit DocumentHandler(QObject *parent = nullptr);

    QQuickItem *target() const { return m_target; }
    void setTarget(QQuickItem *target);
    int cursorPosition() const { return m_cursorPosition; }
    void setCursorPosition(int position);
    int selectionStart() const { return m_selectionStart; }
    void setSelectionStart(int position) { m_selectionStart = position; }
    int selectionEnd() const { return m_selectionEnd; }
    void setSelectionEnd(int position) { m_selectionEnd = position; }
    QColor textColor() const;
    QString fontFamily() const;
    Qt::Alignment alignment() const;
    void setAlignment(Qt::Alignment alignment);
    bool bold() const;
    bool italic() const;
    bool underline() const;
    int fontSize() const;
    QStringList defaultFontSizes() const;
    QUrl fileUrl() const { return m_fileUrl; }
    QString text() const { return m_text; }
    QString documentTitle() const { return m_documentTitle; }
    // Borrowed from the target's item; callers must not delete it or keep it beyond a change of
    // target.
    QTextDocument *document() const { return m_document; }

signals:
    void targetChanged();
    void cursorPositionChanged();
    void selectionStartChanged();
    void selectionEndChanged();
    void fontFamilyChanged();
    void textColorChanged();
    void alignmentChanged();
    void boldChanged();
    void italicChanged();
    void underlineChanged();
    void fontSizeChanged();
    void defaultFontSizesChanged();
    void fileUrlChanged();
    void textChanged();
    void documentTitleChanged();
    // Raised by saveAs() when the file cannot be opened or committed, with a translated message
    // fit to show the user.
    void error(QString message);

public slots:
    void setBold(bool bold);
    void setItalic(bool italic);
    void setUnderline(bool underline);
    void setFontSize(int size);
    void setTextColor(const QColor &color);
    void setFontFamily(const QString &family);
    // Also loads the file, so binding to fileUrl is enough to open a document.
    void setFileUrl(const QUrl &url);
    void setText(const QString &text);
    // The type picks the format and the file extension, which is added to the path if it is not
    // there.
    void saveAs(const QUrl &url, const QString &fileType);
    void setDocumentTitle(const QString &title);

private:
    // Common ground of the format getters: null without a document, otherwise a new cursor on the
    // stored selection or position.
    QTextCursor textCursor() const;
    void mergeFormatOnWordOrSelection(const QTextCharFormat &format);
    void emitFormatSignals();

    // Becomes null by itself when the scene destroys the item.
    QPointer<QQuickItem> m_target;
    // Not owned. Null until a target with a text document is set; the format getters then give
    // their fallback values.
    QTextDocument *m_document = nullptr;
    // Starts at -1, which is no real position, so even a first move to 0 counts as a change and
    // announces the formats. Reads raise it to 0.
    int m_cursorPosition = -1;
    // Equal start and end mean no selection. Start is used as the anchor, end as the moving side.
    int m_selectionStart = 0;
    int m_selectionEnd = 0;
    QUrl m_fileUrl;
    // The text last loaded or set, not a live view: edits made in the document do not flow back
    // here.
    QString m_text;
    // Becomes the bare file name on each successful load, replacing a title set by hand.
    QString m_documentTitle;
};
