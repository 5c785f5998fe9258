#pragma once
#include <QList>
#include <QPointer>

#include "params/widgets/buttonwidget.h"

class QBoxLayout;
class QMenu;

// A button that opens a small panel of widgets, or a menu, next to itself.
class PopupButtonWidget : public ButtonWidget
{
    Q_OBJECT
public:
    // Menu form.
    PopupButtonWidget(const QString &text, QMenu *menu, int vertical, QWidget *parent,
                      const QImage &normal, const QImage &checked);
    // Panel form.
    PopupButtonWidget(const QString &text, const QList<QWidget *> &widgets, int vertical,
                      QWidget *parent, IconStylizer *normal = nullptr,
                      IconStylizer *checked = nullptr);
    ~PopupButtonWidget() override;

    void rebuildPopup();
    void setPopupMargins(int left, int top, int right, int bottom);
    // Where the popup opens, in the top-level window's coordinates.
    QPoint popupPosition() const;
    bool isPopupVisible() const;

    QWidget *popup = nullptr;
    QList<QWidget *> popupWidgets;
    QBoxLayout *popupLayout = nullptr;
    QMenu *menu = nullptr;
    qint32 vertical = 0;
    qint32 popupAlignment = Qt::AlignLeft | Qt::AlignBottom;

public slots:
    void hidePopup();
    void openPopup();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void setUpPopup();
    void resizePopup();
    QSize popupSize() const;

    // The panel form's popup lives in the top-level window, which may
    // delete it first.
    QPointer<QWidget> m_panel;
};
