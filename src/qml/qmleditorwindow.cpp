/*
 * Draws a scene's texture in an OpenGL widget, turns input on that widget into events for the
 * scene's own window, and moves QML text between a text editor and the scene source. Frames arrive
 * through frameUpdated, which only schedules a repaint; paintGL() then draws the part of the
 * texture that the instance reports as its UI. Input takes the opposite path through event(),
 * which scales positions to the scene and needs updateQuickTopLayer() to keep the scene window
 * placed over the view. Saving hands the editor's text to the source, and qmlLoaded brings text,
 * parameters and title back after a load.
 */
#include "qml/qmleditorwindow.h"

#include "app/startupvalues.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QOpenGLFunctions>
#include <QScreen>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "app/style/filedialogs.h"
#include "app/style/iconstylizer.h"
#include "core/msglog.h"
#include "params/parameter.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/parametersview.h"
#include "project/project.h"
#include "qml/qmleditorsource2.h"
#include "qml/qmlinstance.h"
#include "qml/qmlparameters.h"
#include "qml/qmlrenderthread.h"
#include "platform/glcontext/glcontextwithsurface.h"
#include "render/kovraopenglfunctions.h"
#include "render/texturedraw.h"
#include "core/workcontext.h"

// Highlighter.

QMLSyntaxHighlighter::QMLSyntaxHighlighter(QTextDocument *document)
    : QSyntaxHighlighter(document)
{
    // The rules run in the order they are appended and a later one repaints what an earlier one
    // coloured, so a keyword inside a // comment ends up gray. The order here is therefore part of
    // the result.
    m_keyword.setForeground(Qt::black);
    m_keyword.setFontWeight(QFont::Bold);
    for (const char *word : {"char", "class", "const", "double", "enum", "explicit", "friend", "inline", "int", "long",
                             "namespace", "operator", "private", "protected", "public", "short", "signals", "signed",
                             "slots", "static", "struct", "template", "typedef", "typename", "union", "unsigned",
                             "virtual", "void", "volatile"})
        m_rules.append({QRegExp(QStringLiteral("\\b%1\\b").arg(QLatin1String(word))), m_keyword});
    m_singleLineComment.setForeground(Qt::gray);
    m_rules.append({QRegExp(QStringLiteral("//[^\n]*")), m_singleLineComment});
    m_multiLineComment.setForeground(Qt::gray);
    m_quotation.setForeground(Qt::darkGreen);
    // The match is greedy and runs from the first quote on a line to the last. It comes after the
    // comment rule, so a // inside quotes is painted green again up to the closing quote.
    m_rules.append({QRegExp(QStringLiteral("\".*\"")), m_quotation});
    m_function.setFontItalic(true);
    m_function.setForeground(QColor(128, 128, 255, 255));
    // The lookahead demands an opening parenthesis but leaves it out of the match: in "foo(1)"
    // only "foo" is coloured.
    m_rules.append({QRegExp(QStringLiteral("\\b[A-Za-z0-9_]+(?=\\()")), m_function});
}

void QMLSyntaxHighlighter::highlightBlock(const QString &text)
{
    for (const Rule &rule : qAsConst(m_rules)) {
        QRegExp pattern(rule.pattern);
        int index = pattern.indexIn(text, 0);
        while (index >= 0) {
            const int length = pattern.matchedLength();
            // An empty match would not advance the index and the loop would never end.
            if (length <= 0)
                break;
            setFormat(index, length, rule.format);
            index = pattern.indexIn(text, index + length);
        }
    }
    // State 1 means that the line ends inside an open block comment, 0 that it does not. Qt
    // highlights the next line again when this value changes, which carries an opened or closed
    // comment down the document.
    setCurrentBlockState(0);
    QRegExp start(m_commentStart), end(m_commentEnd);
    // A line that follows an open comment is inside it from column 0, without a start mark of its
    // own.
    int from = previousBlockState() == 1 ? 0 : start.indexIn(text);
    while (from >= 0) {
        const int stop = end.indexIn(text, from);
        int length;
        if (stop == -1) {
            setCurrentBlockState(1);
            length = text.length() - from;
        } else {
            length = stop - from + end.matchedLength();
        }
        setFormat(from, length, m_multiLineComment);
        from = start.indexIn(text, from + length);
    }
}

// UI view.

QMLUIViewWidget::QMLUIViewWidget(QMLEditorSource2 *source, QWidget *parent)
    : QOpenGLWidget(parent)
    , m_source(source)
    , m_context(source->workContext())
{
    setAutoFillBackground(false);
    // The format has to be set before the widget creates its context. It is copied from the render
    // thread's context when there is one; otherwise the default stays.
    if (QMLRenderThread *thread = QMLRenderThread::instance())
        if (thread->glContext())
            setFormat(thread->glContext()->format());
    connect(source, &QMLEditorSource2::renderSizeChanged, this, &QMLUIViewWidget::renderSizeChanged,
            Qt::QueuedConnection);
    // QMLInstance::renderQuick() emits this signal. With the automatic connection type Qt queues
    // the call when the emitting thread is not the widget's, so update() runs where widgets may be
    // touched.
    connect(source, &QMLEditorSource2::frameUpdated, this, &QMLUIViewWidget::frameChanged);
    connect(source, &QMLEditorSource2::qmlLoaded, this, &QMLUIViewWidget::updateQuickTopLayer, Qt::QueuedConnection);
    // Without tracking, moves arrive only while a button is held, and hover effects in the scene
    // would get no events.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    if (QWindow *scene = sceneWindow())
        resize(scene->size());
}

QMLUIViewWidget::~QMLUIViewWidget()
{
    qDebug() << "~QMLUIViewWidget";
}

// Null as long as the source has no instance or the instance has no window, so each caller checks
// the result.
QWindow *QMLUIViewWidget::sceneWindow() const
{
    return m_source->instance() ? m_source->instance()->quickWindow() : nullptr;
}

QSize QMLUIViewWidget::sizeHint() const
{
    QWindow *scene = sceneWindow();
    return scene ? scene->size() : QSize(640, 480);
}

int QMLUIViewWidget::heightForWidth(int w) const
{
    QWindow *scene = sceneWindow();
    if (!scene || scene->height() <= 0 || scene->width() <= 0)
        return w;
    // Keeps the scene's proportions: a scene of 800 x 400 has the ratio 2, so a width of 300 gives
    // a height of 150. The guard above keeps zero sizes out of both divisions.
    return int(w / (double(scene->width()) / scene->height()));
}

QPointF QMLUIViewWidget::toScene(const QPointF &position, const QSize &view, const QSize &scene)
{
    // Each axis is scaled on its own. With a view of 320 x 240 and a scene of 640 x 480, the point
    // (10, 20) becomes (20, 40). An empty view side falls back to the factor 1 to avoid dividing
    // by zero.
    const double sx = view.width() > 0 ? double(scene.width()) / view.width() : 1.0;
    const double sy = view.height() > 0 ? double(scene.height()) / view.height() : 1.0;
    return QPointF(sx * position.x(), sy * position.y());
}

bool QMLUIViewWidget::event(QEvent *e)
{
    QWindow *scene = sceneWindow();
    // While the GUI is suspended or no scene window exists, events of every type, painting
    // included, count as handled and go no further.
    if ((m_context && m_context->isGUISuspended()) || !scene)
        return true;
    const QEvent::Type type = e->type();
    if (type == QEvent::Paint)
        return QOpenGLWidget::event(e);
    // The scene window's position is refreshed before a press is forwarded, because the global
    // position below is computed from it.
    if (type == QEvent::MouseButtonPress || type == QEvent::Resize || type == QEvent::WindowActivate)
        updateQuickTopLayer();
    // The scene gets its focus event ahead of the press, so the item under the pointer is clicked
    // in a scene that already has focus.
    if (type == QEvent::MouseButtonPress)
        ::activateWindow(scene);
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
        auto *m = static_cast<QMouseEvent *>(e);
        const QPointF local = toScene(m->localPos(), size(), scene->size());
        // Qt Quick needs scene coordinates, so the event is rebuilt rather than passed on. The
        // global position is the scene window's position plus the scaled local one.
        QMouseEvent forwarded(type, local, QPointF(scene->position()) + local, m->button(), m->buttons(),
                              m->modifiers());
        const bool result = QCoreApplication::sendEvent(scene, &forwarded);
        m_source->updateQmlRequest();
        return result;
    }
    case QEvent::Wheel: {
        auto *w = static_cast<QWheelEvent *>(e);
        QWheelEvent forwarded(toScene(w->position(), size(), scene->size()), w->globalPosition(), w->pixelDelta(),
                              w->angleDelta(), w->buttons(), w->modifiers(), w->phase(), w->inverted());
        return QCoreApplication::sendEvent(scene, &forwarded);
    }
    default:
        break;
    }
    const int n = int(type);
    // Events of these types go to the scene as the same object, with nothing scaled. What is not
    // listed is left to the widget itself.
    if (n == 6 || n == 7 || n == 8 || n == 10 || n == 87 || n == 92 || n == 93 || n == 109 || n == 127 || n == 128 ||
        n == 129 || (n >= 155 && n <= 216))
        return QCoreApplication::sendEvent(scene, e);
    return QOpenGLWidget::event(e);
}

void QMLUIViewWidget::resizeGL(int w, int h)
{
    QOpenGLWidget::resizeGL(w, h);
    context()->functions()->glViewport(0, 0, w, h);
}

void QMLUIViewWidget::paintGL()
{
    if (!context() || !m_source->instance() || !m_context)
        return;
    // The function table can only be resolved with a current context, which Qt guarantees in
    // paintGL(). If that fails the pointer is reset, so the next repaint tries again.
    if (!m_gl) {
        m_gl = std::make_unique<KovraOpenGLFunctions>();
        if (!m_gl->initializeOpenGLFunctions()) {
            m_gl.reset();
            return;
        }
    }
    KovraOpenGLFunctions *gl = m_gl.get();
    gl->glMatrixMode(GL_PROJECTION);
    gl->glLoadIdentity();
    // Puts the origin at the top left with y growing downwards, in widget units, so the target
    // rectangle below is simply the widget's size.
    gl->glOrtho(0, width(), height(), 0, -1, 1);
    gl->glMatrixMode(GL_MODELVIEW);
    gl->glLoadIdentity();
    const QRect ui = m_source->instance()->uiRect();
    const QSize render = m_source->instance()->renderSize();
    if (render.width() <= 0 || render.height() <= 0)
        return;
    // The UI rectangle as fractions of the whole texture. A render size of 1280 x 960 with the UI
    // at (0, 480) and 1280 x 480 large gives (0, 0.5) and the size 1 x 0.5. The check above rules
    // out a division by zero.
    const QRectF part(double(ui.x()) / render.width(), double(ui.y()) / render.height(),
                      double(ui.width()) / render.width(), double(ui.height()) / render.height());
    kovra::drawTextureRect(gl, QRectF(0, 0, width(), height()), m_source->uiTexture(), part);
}

// Moves the scene window to the view's place on the screen, so that global positions sent to the
// scene agree with what the user sees. Before the top-level window has a native handle there is no
// such place, and nothing happens.
void QMLUIViewWidget::updateQuickTopLayer()
{
    QWindow *scene = sceneWindow();
    if (!window()->windowHandle() || !scene || !parentWidget())
        return;
    scene->setPosition(parentWidget()->mapToGlobal(pos()));
}

// Window.

QString QMLEditorWindow::newSketchTemplate() { return kovra::kNewSketchTemplate; }

// A missing file counts as not writable. The folder is tested as well, because
// QMLInstance::saveQMLSource() puts its new file beside the old one.
bool QMLEditorWindow::mayBeSavedInPlace(const QString &path)
{
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    if (!file.isWritable() || !folder.isWritable())
        return false;
    // The prefixes are compared with the path as it is given: "QML-sketches/a.qml" is refused,
    // while an absolute path with that folder further inside passes this test.
    return !path.startsWith(QLatin1String("../QML-sketches/"), Qt::CaseInsensitive) &&
           !path.startsWith(QLatin1String("QML-sketches"), Qt::CaseInsensitive);
}

QMLEditorWindow::QMLEditorWindow(QMLEditorSource2 *source)
    : QFrame(nullptr)
    , m_source(source)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("QMLEditorWindow"));
    resize(646, 567);
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Raised);
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setContentsMargins(0, 0, 0, 0);
    m_topBar = new QWidget(this);
    m_topBar->setObjectName(QStringLiteral("widgetTopBar"));
    m_topBar->setMinimumSize(0, 46);
    layout->addWidget(m_topBar);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("tabWidget"));
    layout->addWidget(m_tabs);
    m_uiTab = new QWidget;
    m_uiTab->setObjectName(QStringLiteral("tabUI"));
    auto *editorTab = new QWidget;
    editorTab->setObjectName(QStringLiteral("tabEditor"));
    auto *propertiesTab = new QWidget;
    propertiesTab->setObjectName(QStringLiteral("tabPty"));
    // The tab order matters: toFullScreen() selects index 0 and documentChanged() renames index 1.
    m_tabs->addTab(m_uiTab, QStringLiteral("Output/User interface"));
    m_tabs->addTab(editorTab, QStringLiteral("QML source code"));
    m_tabs->addTab(propertiesTab, QStringLiteral("Properties"));
    auto *ptyLayout = new QVBoxLayout(propertiesTab);
    ptyLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    ptyLayout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(propertiesTab);
    scroll->setObjectName(QStringLiteral("ptyScrollArea"));
    scroll->setLineWidth(0);
    scroll->setWidgetResizable(true);
    scroll->setAlignment(Qt::AlignCenter);
    m_scrollContents = new QWidget;
    m_scrollContents->setObjectName(QStringLiteral("ptyScrollContents"));
    m_scrollContents->setGeometry(0, 0, 638, 491);
    scroll->setWidget(m_scrollContents);
    ptyLayout->addWidget(scroll);
    setWindowTitle(source->displayName());

    QFont font(QStringLiteral("Courier"));
    font.setFixedPitch(true);
    font.setPixelSize(16);
    m_editor = new QTextEdit(this);
    m_editor->setFont(font);
    m_editor->setLineWrapMode(QTextEdit::NoWrap);
    m_editor->setAcceptRichText(false);
    QPalette palette = m_editor->palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    m_editor->setPalette(palette);
    // Connected before the text is set, so filling the editor already calls documentChanged().
    // That method uses m_tabs and m_editor, which must both exist by now.
    connect(m_editor->document(), &QTextDocument::contentsChanged, this, &QMLEditorWindow::documentChanged);
    // The document becomes the highlighter's parent and deletes it.
    m_highlighter = new QMLSyntaxHighlighter(m_editor->document());
    m_editor->setPlainText(source->sceneText());
    // Clearing the flag does not emit contentsChanged, so the tab title has to be refreshed by the
    // call that follows.
    m_editor->document()->setModified(false);
    documentChanged();

    auto *editorLayout = new QVBoxLayout(editorTab);
    editorLayout->addWidget(m_editor);
    m_view = new QMLUIViewWidget(source, m_uiTab);
    auto *uiLayout = new QVBoxLayout(m_uiTab);
    uiLayout->addWidget(m_view);
    QPalette dark = m_uiTab->palette();
    dark.setColor(QPalette::Window, palette.color(QPalette::Dark));
    m_uiTab->setPalette(dark);
    m_uiTab->setAutoFillBackground(true);
    m_tabs->setCurrentIndex(0);

    auto *bar = new QHBoxLayout(m_topBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(2);
    // Passing this window as the context object ends the connection when the window goes away, so
    // an action cannot run on a deleted window.
    const auto button = [this, bar](const QString &text, const char *icon, const std::function<void()> &action) {
        auto *b = new ButtonWidget(text, m_topBar, IconStylizer::icon(QString::fromLatin1(icon), 6, QTransform()));
        b->setFixedHeight(46);
        b->setSmallFont(true);
        connect(b, &ButtonWidget::clicked, this, action);
        bar->addWidget(b);
        return b;
    };
    button(QStringLiteral("New"), ":/img/images/NewFile.png", [this] { newQml(); });
    bar->addSpacing(6);
    button(QStringLiteral("Save"), ":/img/images/Save.png", [this] { save(); });
    button(QStringLiteral("Save & reload"), ":/img/images/SaveAndReload.png", [this] { saveAndReload(); });
    button(QStringLiteral("Save as.."), ":/img/images/SaveAs.png", [this] { saveAs(); });
    bar->addSpacing(6);
    button(QStringLiteral("Reload"), ":/img/images/Reload.png", [this] { reload(); });
    bar->addSpacing(6);
    // The button only sets the source's parameter and does not touch the window state here. A
    // source without a parameter of this name ignores the click.
    button(QStringLiteral("Fullscreen"), ":/img/images/Fullscreen.png", [this] {
        if (Parameter *p = m_source->parameterByName(QStringLiteral("Fullscreen UI")))
            p->setValue(true);
    });
    bar->addSpacing(6);
    // A disabled button without text takes the rest of the row through its stretch of 100 and
    // keeps the real buttons on the left.
    auto *filler = new ButtonWidget(QString(), m_topBar);
    filler->setEnabled(false);
    filler->setFixedHeight(46);
    filler->setMaximumWidth(4000);
    bar->addWidget(filler, 100);

    auto *ptyContents = new QVBoxLayout(m_scrollContents);
    m_parameters = new ParametersView(m_scrollContents);
    m_parameters->setMaximumWidth(300);
    ptyContents->addWidget(m_parameters);
    fillParameters();
    // Queued, so the editor and the parameter list are refilled from the event loop and not in the
    // middle of the load that emits the signal.
    connect(source, &QMLEditorSource2::qmlLoaded, this, &QMLEditorWindow::sourceChanged, Qt::QueuedConnection);
}

QMLEditorWindow::~QMLEditorWindow() = default;

// Parameters are read-only only if a project is open and says so; without a context or a project
// they can be edited.
void QMLEditorWindow::fillParameters()
{
    WorkContext *context = m_source->workContext();
    const bool readOnly = context && context->project() && context->project()->readOnly();
    m_parameters->setParameters(m_source->parameters(), readOnly);
}

void QMLEditorWindow::documentChanged()
{
    QString title = QStringLiteral("QML source code");
    if (m_editor->document()->isModified())
        title += QStringLiteral(" (modified)");
    m_tabs->setTabText(1, title);
}

void QMLEditorWindow::save()
{
    kMsg() << "Save QML sketch" << m_source->scenePath();
    // A scene that must keep its file is sent to saveAs(), which does its own clearing of the
    // modified flag.
    if (!mayBeSavedInPlace(m_source->scenePath())) {
        saveAs();
        return;
    }
    m_source->saveSceneText(m_editor->toPlainText());
    m_editor->document()->setModified(false);
    documentChanged();
    m_view->updateQuickTopLayer();
}

QString QMLEditorWindow::askPath(const QString &title)
{
    const QString path = m_source->scenePath();
    // The dialog opens on the current file if that may be overwritten, otherwise in the sketches
    // folder. An empty result means that the user cancelled.
    const QString start = mayBeSavedInPlace(path) ? path : qmlSketchesFolder();
    return kovra::getSaveFileName(this, tr(title.toUtf8().constData()), start, tr("QML (*.qml);;All files(*.*)"));
}

void QMLEditorWindow::saveAs()
{
    const QString path = askPath(QStringLiteral("Save QML sketch..."));
    if (!path.isEmpty()) {
        m_source->saveSceneAs(path, m_editor->toPlainText());
        m_editor->document()->setModified(false);
        documentChanged();
        // The name is read again after saving, since the scene now lives under the chosen path.
        setWindowTitle(m_source->displayName());
    }
    m_view->updateQuickTopLayer();
}

void QMLEditorWindow::newQml()
{
    const QString path = askPath(QStringLiteral("Create new QML sketch..."));
    if (!path.isEmpty()) {
        // The template goes to the file first and then into the editor, so both hold the same
        // text. A cancelled dialog leaves both as they were.
        m_source->saveSceneAs(path, newSketchTemplate());
        m_editor->setPlainText(newSketchTemplate());
        m_editor->document()->setModified(false);
        setWindowTitle(m_source->displayName());
    }
    m_view->updateQuickTopLayer();
}

void QMLEditorWindow::reload()
{
    m_source->reload();
    m_view->updateQuickTopLayer();
}

void QMLEditorWindow::saveAndReload()
{
    // Saving comes first because a scene is built from its file and not from the editor's text.
    save();
    m_source->reload();
    m_view->updateQuickTopLayer();
    m_view->updateQuickTopLayer();
}

void QMLEditorWindow::sourceChanged()
{
    // The editor takes over the source's text on each load, replacing what it held, and the
    // modified flag is cleared because both now agree.
    m_editor->setPlainText(m_source->sceneText());
    m_editor->document()->setModified(false);
    fillParameters();
    setWindowTitle(m_source->displayName());
    documentChanged();
}

// May take two passes. If the source names another screen, the window is first moved there and the
// method calls itself again after 500 ms; once the window is on that screen it goes fullscreen. If
// no connected screen has the name, it goes fullscreen where it is.
void QMLEditorWindow::toFullScreen()
{
    m_topBar->hide();
    m_tabs->tabBar()->hide();
    m_tabs->setCurrentIndex(0);
    const QString screenName = m_source->uiScreenName();
    qDebug() << "QML UI window to fullscreen on " << screenName;
    QScreen *current = windowHandle() ? windowHandle()->screen() : nullptr;
    if (!screenName.isEmpty() && (!current || current->name() != screenName)) {
        for (QScreen *screen : QGuiApplication::screens()) {
            if (screen->name() != screenName)
                continue;
            qDebug() << "Move window:" << screen->geometry().topLeft();
            // The offset puts the corner inside the target screen: a screen starting at (1920, 0)
            // gives (1930, 10).
            move(screen->geometry().topLeft() + QPoint(10, 10));
            QTimer::singleShot(500, this, &QMLEditorWindow::toFullScreen);
            return;
        }
    }
    // Set only in the pass that really switches, so isFullScreenMode() stays unchanged while a
    // move is pending.
    m_fullScreen = true;
    setWindowState(windowState() | Qt::WindowFullScreen);
    if (isVisible())
        show();
}

void QMLEditorWindow::toNormal()
{
    m_topBar->show();
    m_tabs->tabBar()->show();
    m_fullScreen = false;
    // Clears just the fullscreen bit; other states, such as maximized, are kept.
    setWindowState(windowState() & ~Qt::WindowFullScreen);
}

void QMLEditorWindow::showEvent(QShowEvent *e)
{
    QFrame::showEvent(e);
    // The native window handle is only there once the window is being shown, so its screen signal
    // cannot be connected in the constructor.
    if (QWindow *handle = windowHandle())
        connect(handle, &QWindow::screenChanged, this, [this](QScreen *screen) {
            // With no screen the stored name is kept, while the source is still told about the
            // change.
            if (screen)
                m_source->setUiScreenName(screen->name());
            m_source->screenChanged(screen);
        }, Qt::UniqueConnection);
}

void QMLEditorWindow::resizeEvent(QResizeEvent *e)
{
    QFrame::resizeEvent(e);
    // Sizes the view to the tab's full contents rectangle, without the margins that its layout
    // would leave.
    if (isVisible())
        m_view->resize(m_uiTab->contentsRect().size());
}
