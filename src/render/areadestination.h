#pragma once
#include <QObject>
#include <QSize>

class QOpenGLContext;
class QOpenGLFramebufferObject;
class WorkContext;

// One place the rendered project goes to. The main window makes them, keeps
// a current one and a list of enabled ones; the clock controller asks every
// enabled one to send each finished frame.
class AreaDestination : public QObject
{
    Q_OBJECT
public:
    enum Type {
        TypeAgent = 1,
        TypeDisplay = 3,
        TypeMultiDisplay = 4,
        TypePixel = 5,
        TypeSpout = 6,
        TypeNDI = 7,
    };

    AreaDestination(WorkContext *context, int type);
    ~AreaDestination() override;

    int type() const { return m_type; }
    WorkContext *workContext() const { return m_workContext; }

    virtual bool isPixelOutput() const { return false; }
    virtual bool isActive() const { return false; }
    virtual void bringToFront() {}
    virtual void openOnScreen(int screen) { Q_UNUSED(screen) }
    virtual void activate() {}
    virtual void deactivate() {}
    virtual void initGLContext(QOpenGLContext *context) { Q_UNUSED(context) }
    virtual QSize outputSize() const { return QSize(); }
    virtual void storeToProject() {}
    virtual void restoreFromProject() {}
    // On the clock thread, under the render mutex.
    virtual void sendFrame() = 0;
    virtual QOpenGLFramebufferObject *frameBuffer() const { return nullptr; }

signals:
    // Stopped on its own: its window was closed.
    void deactivated();

protected:
    WorkContext *m_workContext;

private:
    int m_type;
};
