/*
 * Builds a column of deck rows inside a mixer panel and keeps their live and next flags in step
 * with the mixer. prepareList rebuilds the rows from the console's key order when the console
 * reports a changed deck list, while refreshStates rewrites the flags of existing rows when the
 * mixer's next deck changes. A click only asks the mixer for a new next deck; the row's colour
 * changes once nextChanged comes back through refreshStates. Rows hold keys rather than source
 * pointers, so sources are looked up afresh in the factory.
 */
#include "console/deckslist.h"

#include "app/style/theme.h"
#include "console/mediamanagerform.h"
#include "core/workcontext.h"
#include "sources/decksource.h"
#include "sources/mixersource.h"
#include "sources/sourcesfactory.h"

#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

DecksListItem::DecksListItem(const QString &deckKey, const QString &deckName, bool live, bool next, QWidget *parent)
    : QWidget(parent), name(deckName), key(deckKey), isLive(live), isNext(next)
{
    setFixedHeight(32);
}

QColor DecksListItem::fillColor() const
{
    // A deck that is both live and next is painted as live, because this test comes first.
    if (isLive)
        return QColor(100, 20, 10);
    if (isNext)
        return QColor(10, 100, 20);
    return kovra::theme::Control;
}

void DecksListItem::mouseReleaseEvent(QMouseEvent *)
{
    emit clicked(this);
}

void DecksListItem::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), fillColor());
    painter.setPen(QColor(255, 255, 255, 255));
    painter.drawText(QRectF(rect().adjusted(4, 2, 0, 0)), name, QTextOption());
}

DecksList::DecksList(ConsoleElementInfo *element, QWidget *parent) : QScrollArea(parent), m_element(element)
{
    setBackgroundRole(QPalette::Shadow);
    m_inner = new QWidget;
    m_layout = new QVBoxLayout(m_inner);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(1);
    setWidget(m_inner);
    setWidgetResizable(true);
    connect(element->console, &MediaManagerForm::deckListChanged, this, &DecksList::prepareList);
    if (MixerSource *m = mixer())
        connect(m, &MixerSource::nextChanged, this, &DecksList::refreshStates);
    prepareList();
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_inner->setFixedWidth(contentsRect().width());
}

// Resolves the element's key afresh on every call and checks the type before the static_cast, so
// callers get null once the source is gone or is not a mixer.
MixerSource *DecksList::mixer() const
{
    if (!m_element->resolveSource() || m_element->source->sourceType() != AreaSource::TypeMixer)
        return nullptr;
    return static_cast<MixerSource *>(m_element->source);
}

void DecksList::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    m_inner->setFixedWidth(contentsRect().width());
}

void DecksList::prepareList()
{
    m_entries.clear();
    MixerSource *m = mixer();
    if (!m)
        return;
    SourcesFactory *factory = m_element->context->sourcesFactory();
    const QStringList keys = m_element->console->deckKeys();
    const auto deckOf = [factory](const QString &key) { return qobject_cast<DeckSource *>(factory->source(key)); };
    // A mixer without a live deck takes the first console deck live and the second next.
    if (!m->deckA() && !keys.isEmpty()) {
        // The first deck enters through the next slot and switchLR moves it live, which frees that
        // slot for the second deck.
        m->setSourceNext(deckOf(keys.at(0)));
        m->switchLR();
        if (keys.size() > 1)
            m->setSourceNext(deckOf(keys.at(1)));
    }
    // takeAt only detaches an item from the layout, so the widget and the item are deleted
    // separately.
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString &key : keys) {
        DeckSource *deck = deckOf(key);
        if (!deck)
            continue;
        auto *item = new DecksListItem(key, deck->displayName(), deck == m->deckA(), deck == m->deckB(), m_inner);
        m_entries << qMakePair(key, item);
        m_layout->addWidget(item);
        connect(item, &DecksListItem::clicked, this, &DecksList::clicked);
    }
    // A row is 32 pixels high plus 1 of spacing, so three decks give 99.
    m_inner->setFixedHeight(m_entries.size() * 33);
    update();
}

void DecksList::clicked(DecksListItem *item)
{
    MixerSource *m = mixer();
    if (!m || item->isLive || item->isNext)
        return;
    m->setSourceNext(qobject_cast<DeckSource *>(m_element->context->sourcesFactory()->source(item->key)));
}

void DecksList::refreshStates()
{
    if (m_element->context->isBusy())
        return;
    MixerSource *m = mixer();
    if (!m)
        return;
    for (const auto &entry : qAsConst(m_entries)) {
        auto *deck = qobject_cast<DeckSource *>(m_element->context->sourcesFactory()->source(entry.first));
        if (!deck)
            continue;
        entry.second->name = deck->displayName();
        entry.second->isLive = deck == m->deckA();
        entry.second->isNext = deck == m->deckB();
        entry.second->update();
    }
    m_element->console->refreshSlices();
    update();
}
