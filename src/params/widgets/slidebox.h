/*
 * Folds and unfolds a column of widgets under a header button, with expanded holding the current
 * state.
 */
#pragma once
#include <QWidget>

class ButtonWidget;
class QVBoxLayout;

// A box whose full-width header button shows or hides its content.
class SlideBox : public QWidget
{
    Q_OBJECT
public:
    SlideBox(QWidget *parent, QWidget *content, const QString &title, bool expanded);

    // A negative index appends the widget.
    void insertWidget(QWidget *widget, int index = -1);
    void expand();
    void collapse();
    bool isExpanded() const { return expanded; }
    ButtonWidget *headerButton() const { return header; }

    ButtonWidget *header = nullptr;
    QVBoxLayout *contentLayout = nullptr;
    bool expanded = false;

signals:
    // Comes after visibility, margins and expanded have changed; expanding an open box stays
    // silent.
    void toggledBox();

public slots:
    void hovered(bool on);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void toggle();
    void apply(bool open);
};
