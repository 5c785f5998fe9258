/*
 * Stacks a header button above a column of widgets and folds the column by hiding them, without
 * removing them from the layout. Header clicks reach toggle; toggle, expand and collapse change
 * the state through apply, which keeps visibility, margins and expanded in step. Hovering the
 * header switches the background role, from which paintEvent picks its fill.
 */
#include "params/widgets/slidebox.h"

#include <QPainter>
#include <QVBoxLayout>

#include "app/style/iconstylizer.h"
#include "app/style/theme.h"
#include "params/widgets/buttonwidget.h"

SlideBox::SlideBox(QWidget *parent, QWidget *content, const QString &title, bool open)
    : QWidget(parent)
    , expanded(open)
{
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(false);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *headerRow = new QHBoxLayout;
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(0);
    header = new ButtonWidget(title, this,
                              kovra::IconStylizer::icon(QStringLiteral(":/img/images/slideDown.png"), 1));
    header->setMaximumWidth(QWIDGETSIZE_MAX);
    header->setFixedHeight(32);
    header->captionAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    header->iconAlignment = Qt::AlignRight | Qt::AlignVCenter;
    headerRow->addWidget(header);
    outer->addLayout(headerRow);
    contentLayout = new QVBoxLayout;
    contentLayout->setSpacing(0);
    outer->addLayout(contentLayout);
    connect(header, &ButtonWidget::clicked, this, &SlideBox::toggle);
    connect(header, &ButtonWidget::hovered, this, &SlideBox::hovered);
    if (content)
        contentLayout->addWidget(content);
    // The starting state is set directly and not through apply, so construction emits no
    // toggledBox.
    if (expanded)
        contentLayout->setContentsMargins(1, 0, 1, 1);
    else {
        contentLayout->setContentsMargins(0, 0, 0, 0);
        if (content)
            content->hide();
    }
}

void SlideBox::insertWidget(QWidget *widget, int index)
{
    if (index < 0)
        contentLayout->addWidget(widget);
    else
        contentLayout->insertWidget(index, widget);
}

void SlideBox::apply(bool open)
{
    // Spacers and nested layouts have no widget of their own and are passed over.
    for (int i = 0; i < contentLayout->count(); ++i)
        if (QWidget *w = contentLayout->itemAt(i)->widget())
            w->setVisible(open);
    // Open, the margins leave a one-pixel rim of the painted background at the sides and bottom;
    // closed, they go to zero so that they add no height under the header.
    if (open)
        contentLayout->setContentsMargins(1, 0, 1, 1);
    else
        contentLayout->setContentsMargins(0, 0, 0, 0);
    expanded = open;
    // Tells the surrounding layout that the wanted size has changed.
    updateGeometry();
    emit toggledBox();
}

void SlideBox::toggle()
{
    // With nothing to show, a header click changes no state and emits nothing.
    if (contentLayout->count() == 0)
        return;
    apply(!expanded);
}

void SlideBox::expand()
{
    if (!expanded)
        apply(true);
    updateGeometry();
}

void SlideBox::collapse()
{
    if (expanded)
        apply(false);
    updateGeometry();
}

void SlideBox::hovered(bool on)
{
    setBackgroundRole(on ? QPalette::Highlight : QPalette::Base);
    update();
}

void SlideBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    kovra::clipToRoundedRect(&p);
    p.fillRect(rect(), backgroundRole() == QPalette::Base ? kovra::theme::Control
                                                         : kovra::theme::Hovered);
}
