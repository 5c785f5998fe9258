/*
 * Declares a painted widget that keeps its own pushed, second-state and hover flags and can also
 * edit a parameter, plus a small label with a clicked signal. Slots change the state from code,
 * the protected handlers receive mouse, key, focus and timer input, and signals report to the
 * owner. Buttons are tied into a set by a shared group number rather than by a common parent
 * object.
 */
#pragma once
#include <QLabel>
#include <QPixmap>
#include <QStaticText>
#include <QWidget>

#include "params/parameterwidget.h"

namespace kovra {
class IconStylizer;
}
using kovra::IconStylizer;
class QKeySequence;

// The editor's painted button: push, toggle, tri-state or member of an
// exclusive group. Also the editor of trigger and panel parameters.
class ButtonWidget : public QWidget, public IParameterWidget
{
    Q_OBJECT
public:
    ButtonWidget(QWidget *parent, const QString &text, const QPixmap &normal,
                 const QPixmap &checked, const QPixmap &hover, Parameter *parameter = nullptr);
    ButtonWidget(const QString &text, QWidget *parent, const QImage &normal,
                 const QImage &checked, const QImage &hover, Parameter *parameter = nullptr);
    // Text comes first and the parent second, the reverse of the pixmap constructor.
    // ColorEditorWidget uses this form and passes a null icon for its "#" button.
    ButtonWidget(const QString &text, QWidget *parent, IconStylizer *normal = nullptr,
                 IconStylizer *checked = nullptr, IconStylizer *third = nullptr,
                 Parameter *parameter = nullptr);
    ~ButtonWidget() override;

    QWidget *widget() override { return this; }
    int widgetType() const override { return 5; }

    void setText(const QString &text);
    QString text() const { return caption; }
    void setAltStyle(bool on);
    void setSmallFont(bool on);
    void setLinkStyle(bool on);
    void setShortcut(const QKeySequence &sequence);
    void setExclusiveGroup(int group);
    // Take one number here and hand it to each button of the set through setExclusiveGroup(), as
    // ColorEditorWidget does for its three mode buttons.
    static int newExclusiveGroup();
    void removeFromGroup();

    bool isPushed() const { return pushed; }
    bool isSecondState() const { return secondState; }
    bool isHovered() const { return m_hovered; }
    bool isCheckable() const { return checkable; }
    bool isTriState() const { return triState; }
    int exclusiveGroup() const { return group; }
    QSize minimumSizeHint() const override;

    IconStylizer *normalIcon = nullptr;
    IconStylizer *checkedIcon = nullptr;
    IconStylizer *thirdIcon = nullptr;
    QPixmap normalImage;
    QPixmap checkedImage;
    QPixmap hoverImage;
    QString caption;
    QStaticText captionText;
    bool altStyle = false;
    bool checkable = false;
    bool triState = false;
    int group = -1;
    int shortcutId = 0;
    bool noBackground = false;
    int captionAlignment = Qt::AlignCenter;
    int iconAlignment = Qt::AlignCenter;
    int releaseTimer = -1;
    bool linkStyle = false;
    bool menuMark = false;
    bool dimmed = false;
    bool noDisabledVeil = false;
    bool ignoreKeys = false;
    // Writing this field directly changes what isPushed() returns but runs no code, so by itself
    // it neither repaints nor signals.
    bool pushed = false;
    bool secondState = false;

signals:
    void toggled(bool on);
    void toggledTri(int state);
    void clicked();
    void hovered(bool on);

public slots:
    void click();
    void push();
    void unpush();
    void toggle();
    void hover(bool on);
    void setPushed(bool on);
    // The argument's type picks the overload: setPushed(true) takes the bool one, setPushed(1)
    // this one. A connect by function pointer needs qOverload to choose.
    void setPushed(int state);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // Taking a plain QEvent matches Qt 5; Qt 6 passes a QEnterEvent, so the override would not
    // compile there.
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void setUp(const QString &text);
    void prepareCaption(const QString &text);
    void release();
    void moveFocus(bool forward);
    QPixmap iconLook() const;

    bool m_hovered = false;
};

// A label that reports presses.
class ClikedLabel : public QLabel
{
    Q_OBJECT
public:
    ClikedLabel(const QString &text, QWidget *parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
};
