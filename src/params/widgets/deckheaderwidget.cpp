#include "params/widgets/deckheaderwidget.h"

#include <QHBoxLayout>
#include <QLineEdit>

DeckHeaderWidget::DeckHeaderWidget(const QString &text, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    m_edit = new QLineEdit(text, this);
    m_edit->setFrame(false);
    m_edit->setProperty("HIGH_PRIORITY_KEY", true);
    layout->addWidget(m_edit);
    connect(m_edit, &QLineEdit::editingFinished, this, &DeckHeaderWidget::textChanged);
}

QString DeckHeaderWidget::title() const
{
    return m_edit->text();
}

void DeckHeaderWidget::setTitle(const QString &text)
{
    m_edit->setText(text);
}

void DeckHeaderWidget::setNumber(int number)
{
    m_number = number;
    update();
}
