#pragma once
#include <QOpenGLWidget>
#include <QPointer>
#include <QRectF>
#include <memory>

class AreaSource;
class DeckInfoScreen;
class DeckSource;
class MixerSource;
class QLabel;
class QOpenGLFunctions_2_1;
class WorkContext;

// The media console's preview of a deck or mixer, drawn in the widget's own
// GL context (shared with the canvas), with a tool bar and an information
// bar that a click in the upper or lower half shows or hides.
class PreviewRender : public QOpenGLWidget
{
    Q_OBJECT
public:
    PreviewRender(WorkContext *context, DeckSource *source, QWidget *parent = nullptr);
    PreviewRender(WorkContext *context, MixerSource *source, QWidget *parent = nullptr);
    ~PreviewRender() override;

    void setLabelText(const QString &text);
    void setInfoFirstLine(const QString &text);
    void setInfoSecondLine(const QString &text);
    void setInfoBlinking(bool on);

    // Where the picture of a frame of `frame` lands in a widget of `widget`
    // size, in GL window coordinates (y upward).
    static QRectF placement(const QSizeF &widget, const QSizeF &frame, bool keepAspect,
                            bool crop, double zoom);

    int heightForWidth(int width) const override { return width * 3 / 4; }
    bool hasHeightForWidth() const override { return true; }

    WorkContext *context = nullptr;
    bool keepAspect = true;
    bool crop = false;
    bool chessBoard = false;
    double zoom = 1.0;
    QWidget *toolBar = nullptr;
    QWidget *infoBar = nullptr;
    QLabel *infoLabel = nullptr;
    DeckInfoScreen *infoScreen = nullptr;
    QPointer<AreaSource> source;
    AreaSource *mixerSource = nullptr;
    AreaSource *deckSource = nullptr;

signals:
    void clicked();

public slots:
    void refresh();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void initializeGL() override;
    void paintGL() override;

private:
    void build();
    void drawQuad(const QRectF &rect, unsigned texture, bool flipV, bool flipH);
    void releaseGL();

    std::unique_ptr<QOpenGLFunctions_2_1> m_gl;
    unsigned m_chessTexture = 0;
};
