#pragma once
#include <QFrame>
#include <QOpenGLWidget>
#include <QRegExp>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <memory>

#include "render/kovraopenglfunctions.h"

class ParametersView;
class QMLEditorSource2;
class QTabWidget;
class QTextEdit;
class QWindow;
class WorkContext;

// Colours QML text: C-like keywords, comments, quotations and calls.
class QMLSyntaxHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT
public:
    explicit QMLSyntaxHighlighter(QTextDocument *document);

protected:
    void highlightBlock(const QString &text) override;

private:
    struct Rule
    {
        QRegExp pattern;
        QTextCharFormat format;
    };
    QVector<Rule> m_rules;
    QRegExp m_commentStart{QStringLiteral("/\\*")};
    QRegExp m_commentEnd{QStringLiteral("\\*/")};
    QTextCharFormat m_keyword, m_singleLineComment, m_multiLineComment, m_quotation, m_function;
};

// Shows the scene's UI part and hands mouse and keyboard to the scene window.
class QMLUIViewWidget : public QOpenGLWidget
{
    Q_OBJECT
public:
    QMLUIViewWidget(QMLEditorSource2 *source, QWidget *parent);
    ~QMLUIViewWidget() override;

    bool event(QEvent *e) override;
    QSize sizeHint() const override;
    int heightForWidth(int w) const override;
    bool hasHeightForWidth() const override { return true; }
    // A view position in the scene window's coordinates.
    static QPointF toScene(const QPointF &position, const QSize &view, const QSize &scene);

public slots:
    void renderSizeChanged() { update(); }
    void frameChanged() { update(); }
    void updateQuickTopLayer();

protected:
    void initializeGL() override {}
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    QWindow *sceneWindow() const;

    QMLEditorSource2 *m_source;
    WorkContext *m_context;
    std::unique_ptr<KovraOpenGLFunctions> m_gl;
};

// The sketch editor of one scene source: its UI live, its QML text and its
// parameters.
class QMLEditorWindow : public QFrame
{
    Q_OBJECT
public:
    explicit QMLEditorWindow(QMLEditorSource2 *source);
    ~QMLEditorWindow() override;

    // The template a new sketch starts from.
    static QString newSketchTemplate();
    // Built-in sketches and unwritable files are only saved under a new name.
    static bool mayBeSavedInPlace(const QString &path);
    QTextEdit *textEditor() const { return m_editor; }
    QTabWidget *tabs() const { return m_tabs; }
    QMLUIViewWidget *uiView() const { return m_view; }
    bool isFullScreenMode() const { return m_fullScreen; }

public slots:
    void save();
    void saveAs();
    void reload();
    void saveAndReload();
    void documentChanged();
    void newQml();
    void sourceChanged();
    void toFullScreen();
    void toNormal();

protected:
    void resizeEvent(QResizeEvent *e) override;
    void showEvent(QShowEvent *e) override;

private:
    void fillParameters();
    QString askPath(const QString &title);

    QTextEdit *m_editor = nullptr;
    QMLSyntaxHighlighter *m_highlighter = nullptr;
    QMLUIViewWidget *m_view = nullptr;
    QMLEditorSource2 *m_source;
    ParametersView *m_parameters = nullptr;
    bool m_fullScreen = false;
    QWidget *m_topBar = nullptr;
    QTabWidget *m_tabs = nullptr;
    QWidget *m_uiTab = nullptr;
    QWidget *m_scrollContents = nullptr;
};
