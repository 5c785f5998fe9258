#pragma once
#include <QObject>

// Application-wide filter that shows tooltips as status tips instead of
// floating windows.
class KovraToolTip : public QObject
{
    Q_OBJECT
public:
    explicit KovraToolTip(QObject *parent = nullptr);

    bool eventFilter(QObject *watched, QEvent *event) override;
};
