/*
 * Draws a coloured title strip and lets its title be renamed in place. The editor lies hidden over
 * the strip: startEdit loads and shows it, and its signals end the edit in editingNameFinished,
 * which stores and announces the new title, or in editingNameCanceled, which keeps the old one.
 * Both close it through endEdit. The title, subtitle and state are plain members that paintEvent
 * reads, so a change to them has to be followed by an update, and a text change by
 * updateTitleMetrics.
 */
#include "params/widgets/deckheaderwidget.h"

#include "app/style/iconstylizer.h"
#include "app/style/theme.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/editors.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

namespace {

QFont titleFont()
{
    return QFont(QStringLiteral("Segoe UI"), 12);
}

QFont subtitleFont()
{
    return QFont(QStringLiteral("Segoe UI"), 10);
}

} // namespace

DeckHeaderWidget::DeckHeaderWidget(const QString &title, QWidget *parent) : QWidget(parent), m_title(title)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The star selector reaches the child widgets too, so the button and the editor stay
    // transparent over the fill painted by paintEvent.
    setStyleSheet(QStringLiteral("* { background-color: rgba(0, 0, 0, 0); }"));
    setAutoFillBackground(false);
    updateTitleMetrics();

    m_editButton = new ButtonWidget(QString(), this, kovra::IconStylizer::icon(QStringLiteral(":/img/images/editName.png"), 0));
    m_editButton->setFixedSize(32, 32);
    m_editButton->noBackground = true;
    m_editButton->setStatusTip(QStringLiteral("Edit the name."));
    m_editButton->hide();
    connect(m_editButton, &ButtonWidget::clicked, this, &DeckHeaderWidget::startEdit);
    layout->addWidget(m_editButton, 0, Qt::AlignRight | Qt::AlignVCenter);

    // The editor is kept out of the layout, because it has to cover the whole strip; startEdit
    // gives it its place and size.
    m_editor = new LineEditWidget(QString(), this);
    m_editor->setAttribute(Qt::WA_TranslucentBackground);
    QPalette p = m_editor->palette();
    p.setColor(QPalette::All, QPalette::Highlight, Qt::black);
    m_editor->setPalette(p);
    m_editor->setTextMargins(2, 0, 0, 0);
    m_editor->hide();
    connect(m_editor, &QLineEdit::editingFinished, this, &DeckHeaderWidget::editingNameFinished);
    connect(m_editor, &LineEditWidget::cancelEdit, this, &DeckHeaderWidget::editingNameCanceled);
}

// An unknown state gives an invalid colour, which paintEvent takes as the sign to fill nothing.
QColor DeckHeaderWidget::backgroundFor(int state)
{
    switch (state) {
    case Normal:
        return QColor(0x22, 0x3a, 0x54);
    case OnAir:
        return QColor(100, 20, 10);
    case Next:
        return QColor(10, 100, 20);
    default:
        return QColor();
    }
}

void DeckHeaderWidget::setState(int state)
{
    m_state = state;
    update();
}

void DeckHeaderWidget::setSubtitle(const QString &text)
{
    m_subtitle = text;
    updateTitleMetrics();
}

// Measures with the same font that paintEvent uses for the title, since the stored width decides
// where the subtitle starts.
void DeckHeaderWidget::updateTitleMetrics()
{
    m_titleWidth = QFontMetrics(titleFont()).horizontalAdvance(m_title);
    setStatusTip(m_title + QStringLiteral(" (") + m_subtitle + QStringLiteral(")"));
    update();
}

void DeckHeaderWidget::startEdit()
{
    m_editButton->hide();
    m_editor->setText(m_title);
    m_editor->move(1, 0);
    // The size is taken anew at each start, so the editor covers the strip as it is now.
    m_editor->setFixedSize(width(), height());
    m_editor->show();
    m_editor->setFocus();
    m_editor->selectAll();
    update();
}

void DeckHeaderWidget::endEdit()
{
    m_editor->hide();
    if (m_hover)
        m_editButton->show();
}

void DeckHeaderWidget::editingNameFinished()
{
    // Focus leaving a hidden editor finishes nothing: the edit was cancelled.
    if (m_editor->isHidden())
        return;
    m_title = m_editor->text();
    updateTitleMetrics();
    // The title is stored before the editor closes and the signal goes out last, so a receiver
    // finds the new title and a closed editor.
    endEdit();
    emit textChanged(m_title);
    update();
}

void DeckHeaderWidget::editingNameCanceled()
{
    m_editor->setText(m_title);
    endEdit();
    update();
}

void DeckHeaderWidget::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
    // While a name is being edited, a press on the strip is not reported as a click.
    if (!m_editor->isVisible())
        emit mouseClick();
}

void DeckHeaderWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    QWidget::mouseDoubleClickEvent(event);
    emit mouseDoubleClick();
}

void DeckHeaderWidget::enterEvent(QEvent *)
{
    m_hover = isEnabled();
    m_editButton->show();
    update();
}

void DeckHeaderWidget::leaveEvent(QEvent *)
{
    m_hover = false;
    m_editButton->hide();
    update();
}

void DeckHeaderWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    kovra::clipToRoundedRect(&painter);
    const QColor fill = backgroundFor(m_state);
    if (fill.isValid())
        painter.fillRect(rect(), fill);
    // During an edit only the background is painted, as the old title would show through the
    // transparent editor.
    if (m_editor->isVisible())
        return;
    painter.setPen(Qt::white);
    painter.setFont(titleFont());
    painter.drawText(QPoint(5, 23), m_title);
    painter.setFont(subtitleFont());
    // The title starts at x 5, so 8 leaves a gap of 3 pixels: a title 100 wide ends at 105 and the
    // subtitle starts at 108.
    painter.drawText(QPoint(m_titleWidth + 8, 23), m_subtitle);
}
