#include "console/consolepanels.h"

#include "console/mediamanagerform.h"
#include "geometry/area.h"
#include "params/widgets/buttonwidget.h"
#include "render/workcontext.h"
#include "sources/decksource.h"
#include "sources/mixersource.h"
#include "sources/sourcesfactory.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QVBoxLayout>

namespace {

constexpr int kWideHeaderHeight = 46;
constexpr int kNarrowHeaderHeight = 94;
constexpr int kNarrowPanelWidth = 384;

AreaSource *resolve(const ConsoleElementInfo *info)
{
    SourcesFactory *f = info && info->context ? info->context->sourcesFactory() : nullptr;
    return f ? f->source(info->key) : nullptr;
}

ButtonWidget *smallButton(const QString &caption, QWidget *parent, const QString &tip)
{
    auto *b = new ButtonWidget(caption, parent);
    b->ignoreKeys = true;
    b->setSmallFont(true);
    b->setFixedHeight(22);
    b->setStatusTip(tip);
    return b;
}

} // namespace

DeckSourceWidget::DeckSourceWidget(WorkContext *context, ConsoleElementInfo *info, QWidget *parent)
    : QWidget(parent), m_context(context), m_info(info)
{
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(2);
    m_header = new QWidget(this);
    auto *head = new QHBoxLayout(m_header);
    head->setContentsMargins(0, 0, 0, 0);
    head->setSpacing(2);
    m_title = new QLabel(m_header);
    head->addWidget(m_title, 10);
    ButtonWidget *left = smallButton(QStringLiteral("<"), m_header, QStringLiteral("Move the deck left"));
    ButtonWidget *right = smallButton(QStringLiteral(">"), m_header, QStringLiteral("Move the deck right"));
    ButtonWidget *add = smallButton(QStringLiteral("+"), m_header, QStringLiteral("Add media to the deck"));
    ButtonWidget *remove = smallButton(QStringLiteral("x"), m_header, QStringLiteral("Delete the deck"));
    for (ButtonWidget *b : {left, right, add, remove}) {
        b->setFixedWidth(24);
        head->addWidget(b);
    }
    const auto position = [this] { return m_info->console->deckKeys().indexOf(m_info->key); };
    connect(left, &ButtonWidget::clicked, this, [this, position] {
        if (DeckSource *d = deck())
            m_info->console->moveDeck(d, position() - 1);
    });
    connect(right, &ButtonWidget::clicked, this, [this, position] {
        if (DeckSource *d = deck())
            m_info->console->moveDeck(d, position() + 1);
    });
    connect(remove, &ButtonWidget::clicked, this, [this] { emit requestDeleteDeck(m_info); });
    connect(add, &ButtonWidget::clicked, this, [this, add] {
        QMenu *menu = MediaManagerForm::buildAddClipMenu(this, m_context, [] {}, [this](AreaSource *s) {
            if (DeckSource *d = deck(); d && s)
                d->addSource(s);
        });
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(add->mapToGlobal(QPoint(0, add->height())));
    });
    box->addWidget(m_header);

    m_preview = new QLabel(this);
    m_preview->setAlignment(Qt::AlignCenter);
    m_preview->setScaledContents(false);
    setPreviewHeight(MediaManagerForm::previewHeight(
        m_info->console->storedPreviewIndex(QStringLiteral("DECK_PRIVIEW_SIZE"))));
    box->addWidget(m_preview);
    m_time = new QLabel(this);
    m_time->setFixedHeight(20);
    box->addWidget(m_time);
    m_clips = new QListWidget(this);
    m_clips->setFocusPolicy(Qt::NoFocus);
    box->addWidget(m_clips, 10);
    m_parameters = new QWidget(this);
    m_parameters->setProperty("MEDIAMANAGER", true);
    box->addWidget(m_parameters);

    if (DeckSource *d = deck()) {
        connect(d, &DeckSource::sourcesListChanged, this, &DeckSourceWidget::doChangedSources);
        connect(d, &DeckSource::currentIndexChanged, this, &DeckSourceWidget::doRefreshCurrentItem);
        connect(d, &AreaSource::volumeChanged, this, &DeckSourceWidget::deckVolumeChanged);
        connect(d, &AreaSource::stateChanged, this, &DeckSourceWidget::doPlaylistStatesChanged);
    }
    doChangedSources();
}

DeckSource *DeckSourceWidget::deck() const
{
    AreaSource *s = resolve(m_info);
    return s && s->sourceType() == AreaSource::TypeDeck ? static_cast<DeckSource *>(s) : nullptr;
}

void DeckSourceWidget::invalidateSlices()
{
    if (DeckSource *d = deck())
        for (Area *slice : d->slices())
            slice->invalidateMesh();
}

void DeckSourceWidget::refreshState()
{
    if (!deck())
        return;
    deckVolumeChanged();
    doPlaylistStatesChanged();
    doRefreshCurrentItem();
}

void DeckSourceWidget::setDeckOpacity(double level)
{
    if (DeckSource *d = deck())
        d->setFader(float(level));
}

void DeckSourceWidget::setPanelHeight(int height)
{
    const int header = width() <= kNarrowPanelWidth ? kNarrowHeaderHeight : kWideHeaderHeight;
    const int rest = height - header - m_preview->height() - m_time->height() - m_parameters->height() - 10;
    if (rest <= 0)
        return;
    m_clips->setFixedHeight(rest);
    setFixedHeight(height);
}

void DeckSourceWidget::setPreviewHeight(int pixels)
{
    m_preview->setFixedHeight(pixels);
}

int DeckSourceWidget::previewPixels() const
{
    return m_preview->minimumHeight();
}

void DeckSourceWidget::showSelection()
{
    DeckSource *d = deck();
    if (!d)
        return;
    const QList<DeckEntry> &entries = d->entries();
    for (int i = 0; i < m_clips->count() && i < entries.size(); ++i)
        m_clips->item(i)->setSelected(entries.at(i).selected);
}

void DeckSourceWidget::updateTimecode()
{
    DeckSource *d = deck();
    if (!d)
        return;
    const QString text = timecodeText();
    if (m_time->text() != text)
        m_time->setText(text);
}

QString DeckSourceWidget::timecodeText() const
{
    DeckSource *d = deck();
    AreaSource *c = d ? d->currentSource() : nullptr;
    if (!c)
        return QString();
    const qint64 position = c->position();
    return AreaSource::msecToTimeText(position) + QStringLiteral(" / -")
           + AreaSource::msecToTimeText(qMax<qint64>(0, c->playDuration() - position));
}

QStringList DeckSourceWidget::clipRows() const
{
    QStringList rows;
    for (int i = 0; i < m_clips->count(); ++i)
        rows << m_clips->item(i)->text();
    return rows;
}

void DeckSourceWidget::doChangedSources()
{
    DeckSource *d = deck();
    m_title->setText(d ? d->displayName() : QString());
    m_clips->clear();
    if (!d)
        return;
    for (AreaSource *clip : d->sources())
        m_clips->addItem(clip->displayName());
    doRefreshCurrentItem();
    showSelection();
    if (AreaSource *c = d->currentSource())
        doChangedSourcePreview(c);
}

void DeckSourceWidget::doChangedAreas()
{
    DeckSource *d = deck();
    if (!d)
        return;
    QStringList names;
    for (Area *slice : d->slices())
        names << slice->name();
    names.sort();
    m_title->setToolTip(names.join(QStringLiteral(", ")));
}

void DeckSourceWidget::doChangedSourcePreview(AreaSource *source)
{
    DeckSource *d = deck();
    if (!d || !source || source != d->currentSource())
        return;
    const QPixmap &p = source->preview();
    m_preview->setPixmap(p.isNull() ? QPixmap()
                                    : p.scaled(m_preview->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void DeckSourceWidget::doRefreshCurrentItem()
{
    DeckSource *d = deck();
    if (!d)
        return;
    const int current = d->currentIndex();
    for (int i = 0; i < m_clips->count(); ++i) {
        QFont f = m_clips->item(i)->font();
        f.setBold(i == current);
        m_clips->item(i)->setFont(f);
    }
}

void DeckSourceWidget::deckVolumeChanged()
{
    DeckSource *d = deck();
    if (d)
        m_header->setToolTip(QStringLiteral("Volume %1%").arg(qRound(d->volume() * 100)));
}

void DeckSourceWidget::doPlaylistStatesChanged()
{
    DeckSource *d = deck();
    if (!d)
        return;
    const QList<AreaSource *> clips = d->sources();
    for (int i = 0; i < m_clips->count() && i < clips.size(); ++i)
        m_clips->item(i)->setText((clips.at(i)->isPlaying() ? QStringLiteral("> ") : QString())
                                  + clips.at(i)->displayName());
}

MixerSourceWidget::MixerSourceWidget(ConsoleElementInfo *info, QWidget *parent) : QWidget(parent), m_info(info)
{
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(2);
    auto *head = new QHBoxLayout;
    m_title = new QLabel(this);
    m_title->setWordWrap(true);
    head->addWidget(m_title, 10);
    ButtonWidget *left = smallButton(QStringLiteral("<"), this, QStringLiteral("Move the mixer left"));
    ButtonWidget *right = smallButton(QStringLiteral(">"), this, QStringLiteral("Move the mixer right"));
    ButtonWidget *remove = smallButton(QStringLiteral("x"), this, QStringLiteral("Delete the mixer"));
    for (ButtonWidget *b : {left, right, remove}) {
        b->setFixedWidth(24);
        head->addWidget(b);
    }
    const auto position = [this] { return m_info->console->mixerKeys().indexOf(m_info->key); };
    connect(left, &ButtonWidget::clicked, this, [this, position] {
        if (MixerSource *m = mixer())
            m_info->console->moveMixer(m, position() - 1);
    });
    connect(right, &ButtonWidget::clicked, this, [this, position] {
        if (MixerSource *m = mixer())
            m_info->console->moveMixer(m, position() + 1);
    });
    connect(remove, &ButtonWidget::clicked, this, [this] { emit requestDeleteMixer(m_info); });
    box->addLayout(head);
    box->addStretch(1);
    if (MixerSource *m = mixer())
        connect(m, &MixerSource::nextChanged, this, &MixerSourceWidget::refreshTitle);
    refreshTitle();
}

MixerSource *MixerSourceWidget::mixer() const
{
    AreaSource *s = resolve(m_info);
    return s && s->sourceType() == AreaSource::TypeMixer ? static_cast<MixerSource *>(s) : nullptr;
}

QString MixerSourceWidget::titleText() const
{
    MixerSource *m = mixer();
    if (!m)
        return QString();
    const auto name = [](DeckSource *d) { return d ? d->displayName() : QStringLiteral("-"); };
    return m->displayName() + QStringLiteral("\nLive: ") + name(m->deckA()) + QStringLiteral("\nNext: ")
           + name(m->deckB());
}

void MixerSourceWidget::refreshTitle()
{
    m_title->setText(titleText());
}
