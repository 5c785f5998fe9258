/*
 * Paints a percentage as a two-colour bar with a caption, reports a left press as a click and
 * turns a right press into the percent under the cursor.
 */
#include "params/widgets/simpleprogress.h"

#include <QMouseEvent>
#include <QPainter>

#include "app/style/theme.h"

SimpleProgress::SimpleProgress(QWidget *parent)
    : QWidget(parent)
{
    QFont f = kovra::theme::NormalFont;
    f.setPixelSize(16);
    f.setWeight(75);
    setFont(f);
}

void SimpleProgress::mousePressEvent(QMouseEvent *e)
{
    // A right press at x 50 on a bar 200 wide reports 25. qMax prevents a division by zero at no
    // width.
    if (e->button() == Qt::LeftButton)
        emit clicked();
    else if (e->button() == Qt::RightButton)
        emit rightClicked(float(e->pos().x() * 100.0 / qMax(1, width())));
}

void SimpleProgress::paintEvent(QPaintEvent *)
{
    using namespace kovra::theme;
    QPainter p(this);
    kovra::clipToRoundedRect(&p);
    const int w = int(width() * value / 100);
    p.fillRect(QRect(w, 0, width() - w, height()), Control);
    p.fillRect(QRect(0, 0, w, height()), Selected);
    if (!text.isEmpty()) {
        p.setPen(UIText);
        p.drawText(rect().adjusted(8, -1, 0, 0), Qt::AlignLeft | Qt::AlignTop, text);
    }
}
