#pragma once
#include <QWidget>

// Flat, clickable progress bar with an optional caption; the owner sets
// `value` (percent) and `text` and repaints.
class SimpleProgress : public QWidget
{
    Q_OBJECT
public:
    explicit SimpleProgress(QWidget *parent = nullptr);

    double value = 0;
    QString text;

signals:
    void clicked();
    void rightClicked(float percent);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};
