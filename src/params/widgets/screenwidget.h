#pragma once
#include <QMap>
#include <QRect>
#include <QWidget>
#include <functional>

class QScreen;

// One clickable screen tile of the output set-up's screen pickers.
class ScreenWidget : public QWidget
{
    Q_OBJECT
public:
    ScreenWidget(const QString &name, const QRect &screenRect,
                 const QMap<QString, QRect> &subScreens, QWidget *parent = nullptr);

    // Asks whether the screen of the main window may be taken; tests replace it.
    using Confirm = std::function<bool(QWidget *parent)>;
    static void setConfirm(Confirm confirm);

    QRect screenRect;
    QString name;
    bool hostsMainWindow = false;
    bool hovered = false;
    bool selected = false;
    bool multiScreen = false;
    QMap<QString, QRect> subScreens;

signals:
    void click();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

// One tile per screen, in the given order: the screen's name and size as
// the caption, its geometry as the rectangle.
QList<ScreenWidget *> screenTiles(const QList<QScreen *> &screens, QWidget *parent);

// Pixel size of a tile's caption.
int screenCaptionPixelSize(int tileHeight);
