#pragma once
#include <QOpenGLWidget>

class Canvas;

// The canvas's drawing surface; the first frame of the canvas sets GL up.
class GLCanvas : public QOpenGLWidget
{
    Q_OBJECT
public:
    explicit GLCanvas(Canvas *canvas);
    Canvas *canvas() const { return m_canvas; }

protected:
    void initializeGL() override {}
    void paintGL() override;
    void resizeGL(int, int) override {}

private:
    Canvas *m_canvas;
};
