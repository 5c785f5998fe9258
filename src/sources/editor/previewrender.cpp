/*
 * Draws a live picture of one deck or mixer into a widget, with two overlay bars for view options
 * and text. Both constructors go through build(), which makes the bars and ties repaints to the
 * vsync clock when one exists. A tick or a button calls update(), and Qt then runs paintGL. That
 * method sets up the source if needed, copies its texture and flags under the render mutex, and
 * draws a unit square scaled to the rectangle from placement(). The checker texture belongs to the
 * widget's own context and is freed by releaseGL().
 */
#include "sources/editor/previewrender.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QOpenGLContext>
#include <QOpenGLFunctions_2_1>
#include <utility>

#include "app/style/iconstylizer.h"
#include "app/style/theme.h"
#include "core/msglog.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/deckinfoscreen.h"
#include "render/clockcontroller.h"
#include "core/workcontext.h"
#include "sources/areasource.h"
#include "sources/decksource.h"
#include "sources/mixersource.h"
#include "sources/sourceshost.h"

namespace {

// The bar is black with the given opacity out of 255, so 128 lets about half of the picture
// through. It starts hidden, and mousePressEvent shows it.
QWidget *makeBar(QWidget *parent, int alpha)
{
    auto *bar = new QWidget(parent);
    bar->resize(200, 48);
    bar->setBackgroundRole(QPalette::Base);
    QPalette pal = bar->palette();
    pal.setColor(QPalette::All, QPalette::Base, QColor(0, 0, 0, alpha));
    bar->setPalette(pal);
    bar->setAutoFillBackground(true);
    bar->hide();
    return bar;
}

// The bar must have its layout before this is called, because the button is added through
// bar->layout().
ButtonWidget *makeToolButton(QWidget *bar, const char *icon, const char *tip)
{
    const QString name = QString::fromLatin1(icon);
    auto *b = new ButtonWidget(QString(), bar, IconStylizer::icon(name, 1),
                               IconStylizer::icon(name, 3));
    b->setFixedSize(32, 32);
    b->checkable = true;
    b->noBackground = true;
    b->setStatusTip(QString::fromLatin1(tip));
    bar->layout()->addWidget(b);
    return b;
}

} // namespace

// Filling deckSource is what makes paintGL apply the source's fade level. The other constructor
// leaves it null, so a mixer keeps an opacity of 1.
PreviewRender::PreviewRender(WorkContext *ctx, DeckSource *deck, QWidget *parent)
    : QOpenGLWidget(parent)
    , context(ctx)
    , source(deck)
    , deckSource(deck)
{
    build();
}

PreviewRender::PreviewRender(WorkContext *ctx, MixerSource *mixer, QWidget *parent)
    : QOpenGLWidget(parent)
    , context(ctx)
    , source(mixer)
    , mixerSource(mixer)
{
    build();
}

// Clock and canvas are cut off first, so neither can call into the widget while it is being taken
// down.
PreviewRender::~PreviewRender()
{
    if (auto *clock = VSyncBasedClockController::existing())
        disconnect(clock, nullptr, this, nullptr);
    if (context && context->canvas())
        disconnect(context->canvas(), nullptr, this, nullptr);
    // This has to happen in the destructor body: m_gl is destroyed right after it and the base
    // class then drops the context, so later there would be nothing left to delete the texture
    // with.
    releaseGL();
}

void PreviewRender::build()
{
    if (auto *clock = VSyncBasedClockController::existing())
        connect(clock, &VSyncBasedClockController::updatedAndWaitTick, this,
                &PreviewRender::refresh);

    // The format must be set before the widget gets its context. Flat quads drawn in order need no
    // depth, stencil or multisampling.
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSamples(0);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    format.setStencilBufferSize(0);
    format.setDepthBufferSize(0);
    format.setSwapInterval(0);
    setFormat(format);
    setAutoFillBackground(false);
    setUpdateBehavior(QOpenGLWidget::NoPartialUpdate);

    toolBar = makeBar(this, 128);
    auto *tools = new QHBoxLayout(toolBar);
    tools->setContentsMargins(8, 8, 8, 8);
    tools->setSpacing(8);
    auto *aspect = makeToolButton(toolBar, ":/img/images/noKeepAspect.png", "Keep aspect ratio");
    // The button is inverted: checked means keepAspect is false. placement() then returns the full
    // widget, and crop and zoom have no effect until it is unchecked.
    connect(aspect, &ButtonWidget::toggled, this, [this](bool on) {
        keepAspect = !on;
        update();
    });
    auto *cropButton =
        makeToolButton(toolBar, ":/img/images/zoomWithCrop.png", "Scale with crop to fill window");
    connect(cropButton, &ButtonWidget::toggled, this, [this](bool on) {
        crop = on;
        update();
    });
    auto *zoomButton = new ButtonWidget(QString(), toolBar,
                                        IconStylizer::icon(QStringLiteral(":/img/images/zoom1to1.png"), 1),
                                        IconStylizer::icon(QStringLiteral(":/img/images/zoom2to1.png"), 1),
                                        IconStylizer::icon(QStringLiteral(":/img/images/zoom1to2.png"), 1));
    zoomButton->setFixedSize(32, 32);
    zoomButton->checkable = true;
    zoomButton->noBackground = true;
    zoomButton->setStatusTip(QStringLiteral("Zoom preview"));
    tools->addWidget(zoomButton);
    // The factor multiplies the fitted size. A picture fitted 400 wide becomes 800 wide in state 1
    // and 200 wide in state 2, still centred.
    connect(zoomButton, &ButtonWidget::toggledTri, this, [this](int state) {
        zoom = state == 1 ? 2.0 : state == 2 ? 0.5 : 1.0;
        update();
    });
    auto *chess = makeToolButton(toolBar, ":/img/images/chessBoard.png",
                                 "Enable chess board on background.");
    connect(chess, &ButtonWidget::toggled, this, [this](bool on) {
        chessBoard = on;
        update();
    });

    infoBar = makeBar(this, 192);
    auto *info = new QHBoxLayout(infoBar);
    info->setContentsMargins(8, 1, 8, 1);
    info->setSpacing(8);
    infoLabel = new QLabel(infoBar);
    QPalette white = infoLabel->palette();
    white.setColor(QPalette::All, QPalette::Text, Qt::white);
    white.setColor(QPalette::All, QPalette::WindowText, Qt::white);
    infoLabel->setPalette(white);
    info->addWidget(infoLabel);
    infoScreen = new DeckInfoScreen(infoBar);
    infoScreen->pattern.setText(QStringLiteral("88:88:88"));
    infoScreen->fill = false;
    infoScreen->setFrameVisible(false);
    infoScreen->setTextColor(Qt::white);
    infoScreen->setSecondColor(kovra::theme::Selected);
    infoScreen->updateFont();
    info->addWidget(infoScreen, 0, Qt::AlignRight | Qt::AlignVCenter);
}

void PreviewRender::setLabelText(const QString &text)
{
    infoLabel->setText(text);
}

void PreviewRender::setInfoFirstLine(const QString &text)
{
    infoScreen->setTime(text);
}

void PreviewRender::setInfoSecondLine(const QString &text)
{
    infoScreen->setCaption(text);
}

void PreviewRender::setInfoBlinking(bool on)
{
    infoScreen->setBlinking(on);
}

// Only schedules a repaint. Qt merges several update() calls made before the next paint, so extra
// ticks cost no extra drawing.
void PreviewRender::refresh()
{
    update();
}

// The base call must stay, since QOpenGLWidget resizes its framebuffer there. The bars are in no
// layout of this widget and have to be stretched by hand; with a height of 300 the 48 high
// information bar goes to y 252.
void PreviewRender::resizeEvent(QResizeEvent *e)
{
    QOpenGLWidget::resizeEvent(e);
    toolBar->resize(width(), toolBar->height());
    infoBar->setGeometry(0, height() - infoBar->height(), width(), infoBar->height());
}

// The two bars toggle independently. In a widget 300 high, y 149 belongs to the tool bar and y 150
// to the information bar. Other mouse buttons leave the bars alone but still emit clicked().
void PreviewRender::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        QWidget *bar = e->pos().y() < height() / 2 ? toolBar : infoBar;
        bar->setVisible(!bar->isVisible());
    }
    emit clicked();
}

// Qt runs this again if the widget gets a new context, for example after moving to another window,
// so it rebuilds both the function table and the checker. When the functions cannot be resolved,
// m_gl stays null and paintGL draws nothing.
void PreviewRender::initializeGL()
{
    m_gl = std::make_unique<QOpenGLFunctions_2_1>();
    if (!m_gl->initializeOpenGLFunctions()) {
        kWarn() << "Preview: no OpenGL 2.1 functions in this context";
        m_gl.reset();
        return;
    }
    m_gl->glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
    // A grey 8 x 8 checker, repeated over the preview.
    QImage chess(8, 8, QImage::Format_RGBA8888);
    // Cells are 4 texels wide: x 0 to 3 in the first row gives an even sum and light grey, x 4 to
    // 7 an odd sum and dark grey.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            chess.setPixelColor(x, y, ((x / 4 + y / 4) % 2) ? QColor(102, 102, 102) : QColor(153, 153, 153));
    m_gl->glGenTextures(1, &m_chessTexture);
    m_gl->glBindTexture(GL_TEXTURE_2D, m_chessTexture);
    m_gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    m_gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    m_gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    m_gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    m_gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                       chess.constBits());
    m_gl->glBindTexture(GL_TEXTURE_2D, 0);
    // The connection is direct because the texture has to be deleted while the context still
    // exists; a queued call would come too late.
    connect(QOpenGLWidget::context(), &QOpenGLContext::aboutToBeDestroyed, this,
            &PreviewRender::releaseGL, Qt::DirectConnection);
}

// Can run twice, once for the context and once from the destructor. Zeroing the texture name turns
// the second call into a no-op. The widget's context is made current first, as the name means
// nothing in an unrelated one.
void PreviewRender::releaseGL()
{
    if (!m_gl || !m_chessTexture)
        return;
    makeCurrent();
    m_gl->glDeleteTextures(1, &m_chessTexture);
    m_chessTexture = 0;
    doneCurrent();
}

// Compares the frame's aspect a with the widget's to decide which side is fitted. For a 400 x 300
// widget and a 1920 x 1080 frame, a is 1.78 against 1.33: without crop the width leads and the
// result is (0, 37.5, 400, 225). With crop the height leads, giving a width of about 533 and an x
// of about -67, so the sides are cut off. An empty frame or a widget without height falls back to
// the whole widget, which also avoids dividing by zero.
QRectF PreviewRender::placement(const QSizeF &widgetSize, const QSizeF &frame, bool keep,
                                bool cropped, double zoomFactor)
{
    const float W = float(widgetSize.width());
    const float H = float(widgetSize.height());
    if (!keep || frame.width() <= 0 || frame.height() <= 0 || H <= 0)
        return QRectF(0, 0, W, H);
    const float a = float(frame.width()) / float(frame.height());
    const float z = float(zoomFactor);
    if ((a > W / H && !cropped) || (cropped && a < W / H)) {
        const float w = W * z;
        return QRectF((W - w) / 2, (H - w / a) / 2, w, w / a);
    }
    const float h = H * z;
    return QRectF((W - h * a) / 2, (H - h) / 2, h * a, h);
}

// Draws in whatever transform the caller has set. The arrays live on the stack and are read during
// glDrawArrays, so no buffer may be bound to GL_ARRAY_BUFFER, or the pointers would be taken as
// offsets. Unflipped, v 0 lies at r.top(), which is the lower edge in the y-up projection.
// Texturing is off again on return, and the plain black quad in paintGL depends on that.
void PreviewRender::drawQuad(const QRectF &r, unsigned texture, bool flipV, bool flipH)
{
    float u0 = 0, u1 = 1, v0 = 0, v1 = 1;
    if (flipV)
        std::swap(v0, v1);
    if (flipH)
        std::swap(u0, u1);
    const GLfloat vtx[] = {float(r.left()),  float(r.top()),    float(r.right()), float(r.top()),
                           float(r.right()), float(r.bottom()), float(r.left()),  float(r.bottom())};
    const GLfloat tex[] = {u0, v0, u1, v0, u1, v1, u0, v1};
    m_gl->glEnable(GL_TEXTURE_2D);
    m_gl->glBindTexture(GL_TEXTURE_2D, texture);
    m_gl->glEnableClientState(GL_VERTEX_ARRAY);
    m_gl->glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    m_gl->glVertexPointer(2, GL_FLOAT, 0, vtx);
    m_gl->glTexCoordPointer(2, GL_FLOAT, 0, tex);
    m_gl->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    m_gl->glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    m_gl->glDisableClientState(GL_VERTEX_ARRAY);
    m_gl->glBindTexture(GL_TEXTURE_2D, 0);
    m_gl->glDisable(GL_TEXTURE_2D);
}

void PreviewRender::paintGL()
{
    if (!m_gl)
        return;
    m_gl->glClear(GL_COLOR_BUFFER_BIT);
    // source is a QPointer and turns null when the source is deleted, while mixerSource and
    // deckSource are raw. Testing source here is what keeps the raw pointers from being used after
    // that.
    if (!context || !context->isOpenGLReady() || !isVisible() || kovra::contextBusy() || !source)
        return;

    // The render loop shares the source's textures: the lock covers the GL
    // set-up and the reads of the frame, not this widget's own drawing.
    unsigned texture = 0;
    QSizeF frame;
    bool flipV = false, flipH = false;
    float opacity = 1.0f;
    {
        QMutexLocker lock(context->renderMutex());
        // The source's GL objects are made on first use, in the canvas context when there is one
        // and otherwise in this widget's.
        if (!source->isGLReady()) {
            QOpenGLContext *canvas = context->sharedContext();
            if (canvas && context->canvasGLWidget()) {
                context->toCanvasGLContext();
                source->setupGL(canvas);
            } else {
                source->setupGL(QOpenGLWidget::context());
            }
            // The set-up may leave another context current. Without this call the drawing below
            // would go there instead of into the widget's framebuffer.
            makeCurrent();
        }
        texture = source->texture();
        frame = source->frameSize();
        flipV = source->isVerticallyFlipped();
        flipH = source->isHorizontallyFlipped();
        if (deckSource)
            opacity = source->fadeLevel();
    }

    // The viewport is in device pixels but the projection in widget units, so placement() needs no
    // knowledge of scaling. At a ratio of 1.5 a 400 wide widget gets a viewport of 600.
    const qreal ratio = devicePixelRatioF();
    m_gl->glViewport(0, 0, int(width() * ratio), int(height() * ratio));
    m_gl->glMatrixMode(GL_PROJECTION);
    m_gl->glLoadIdentity();
    m_gl->glOrtho(0, width(), 0, height(), -1, 1);
    m_gl->glMatrixMode(GL_MODELVIEW);
    m_gl->glLoadIdentity();
    const QRectF place = placement(size(), frame, keepAspect, crop, zoom);
    // Scaling is applied to the vertices before the translation, so the unit square lands exactly
    // on the placement. With (0, 37.5, 400, 225) the corner (1, 1) goes to (400, 262.5).
    m_gl->glTranslatef(float(place.x()), float(place.y()), 0);
    m_gl->glScalef(float(place.width()), float(place.height()), 1);
    m_gl->glActiveTexture(GL_TEXTURE0);
    m_gl->glEnable(GL_BLEND);
    m_gl->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (chessBoard) {
        // GL_REPLACE ignores the current colour, so the checker shows its own greys.
        m_gl->glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        drawQuad(QRectF(0, 0, 1, 1), m_chessTexture, false, false);
    }
    if (mixerSource) {
        // The mixer's own drawing: both decks by the crossfader, as its
        // slices show them.
        m_gl->glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        {
            // The lock was dropped after the reads above and is taken again here, because this
            // call draws from the decks' shared textures.
            QMutexLocker lock(context->renderMutex());
            static_cast<MixerSource *>(mixerSource)->drawTexture(!chessBoard, 1.0);
        }
        m_gl->glColor4f(1, 1, 1, 1);
        m_gl->glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    } else if (texture) {
        m_gl->glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        if (!chessBoard) {
            // An opaque black ground, so that a faded picture darkens.
            m_gl->glColor4f(0, 0, 0, 1);
            m_gl->glBegin(GL_QUADS);
            m_gl->glVertex2f(0, 0);
            m_gl->glVertex2f(1, 0);
            m_gl->glVertex2f(1, 1);
            m_gl->glVertex2f(0, 1);
            m_gl->glEnd();
        }
        // The opacity works through blending. At 0.25 an opaque white pixel becomes 0.25 over the
        // black ground, but about 0.7 over a light checker cell of 0.6.
        m_gl->glColor4f(1, 1, 1, opacity);
        drawQuad(QRectF(0, 0, 1, 1), texture, flipV, flipH);
        m_gl->glColor4f(1, 1, 1, 1);
        m_gl->glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    }
    m_gl->glDisable(GL_BLEND);
}
