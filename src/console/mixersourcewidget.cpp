/*
 * Builds the console panel of one mixer and ties its controls to the mixer's parameters. The
 * constructor creates the widgets once and hands the sliders, switches and crossfader their
 * parameters directly. Later actions look the mixer up again through mixer() at the moment of the
 * click, and most do nothing when it returns null. The panel changes neither the console's order
 * nor its list of mixers itself: it emits a delete request, or asks the console to move the mixer
 * and then redraws its number on the console's order signal.
 */
#include "console/mixersourcewidget.h"

#include "app/style/iconstylizer.h"
#include "console/deckslist.h"
#include "console/mediamanagerform.h"
#include "console/sliceselection.h"
#include "params/parameter.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/crossfader.h"
#include "params/widgets/deckheaderwidget.h"
#include "sources/editor/previewrender.h"
#include "params/widgets/popupbuttonwidget.h"
#include "params/widgets/vslider.h"
#include "core/workcontext.h"
#include "sources/mixersource.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>

using kovra::IconStylizer;

namespace {

// The layout is created without a parent, so the caller must add it to another layout, which then
// takes ownership. Margins are zeroed because nested rows would otherwise add the style's default
// margins.
QHBoxLayout *row(int spacing = 2)
{
    auto *layout = new QHBoxLayout;
    layout->setSpacing(spacing);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

} // namespace

// The info must be non-null and have its console set, since both are dereferenced during
// construction. A mixer that can't be resolved is tolerated: the panel is still built, with an
// empty title and null parameters.
MixerSourceWidget::MixerSourceWidget(ConsoleElementInfo *info, QWidget *parent)
    : QWidget(parent), m_element(info), m_context(info->context)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MixerSourceWidget"));
    resize(691, 215);
    setWindowTitle(QStringLiteral("Form"));
    setAutoFillBackground(false);
    auto *verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(2);
    verticalLayout->setContentsMargins(0, 0, 0, 6);
    auto *topPanel = new QWidget(this);
    topPanel->setObjectName(QStringLiteral("topPanel"));
    auto *horizontalLayout = new QHBoxLayout(topPanel);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(2);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    verticalLayout->addWidget(topPanel);
    auto *crossfadePanel = new QWidget(this);
    crossfadePanel->setObjectName(QStringLiteral("crossfadePanel"));
    crossfadePanel->setMinimumSize(0, 46);
    // 16777215 is Qt's largest widget size, so the width stays free while equal minimum and
    // maximum heights pin the strip to 46 pixels.
    crossfadePanel->setMaximumSize(16777215, 46);
    auto *horizontalLayout2 = new QHBoxLayout(crossfadePanel);
    horizontalLayout2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout2->setSpacing(2);
    horizontalLayout2->setContentsMargins(0, 0, 0, 0);
    verticalLayout->addWidget(crossfadePanel);

    // This pointer serves construction only. The lambdas below must not capture it, because the
    // source can be gone by the time they run; they call mixer() instead.
    MixerSource *m = mixer();
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    column->setContentsMargins(0, 0, 0, 0);
    horizontalLayout->addLayout(column);
    QHBoxLayout *top = row();
    QHBoxLayout *middle = row();
    column->addLayout(top);
    // The stretch of 10 against 0 for the top row gives spare height to the middle row.
    column->addLayout(middle, 10);

    // Top row: remove, number, title, the three switches.
    auto *ok = new ButtonWidget(QStringLiteral("OK?"), nullptr);
    ok->setFixedSize(64, 32);
    auto *remove = new PopupButtonWidget(QString(), QList<QWidget *>{ok}, 1, this,
                                         IconStylizer::icon(QStringLiteral(":/img/images/x.png"), 2));
    remove->setFixedSize(32, 32);
    remove->setStatusTip(QStringLiteral("Remove the mixer from the console."));
    // The click only announces the request with this panel's entry; removal is left to whoever
    // receives the signal.
    connect(ok, &ButtonWidget::clicked, this, [this] { emit requestDeleteMixer(m_element); });
    top->addWidget(remove);

    // Positions count from 0 and the button from 1, so the first mixer shows 1. A key missing from
    // the console's list gives -1 and shows 0.
    m_number = new ButtonWidget(QString::number(position() + 1), this);
    m_number->setFixedSize(32, 32);
    QFont numberFont(QStringLiteral("Segoe UI"), 14);
    numberFont.setBold(true);
    m_number->setFont(numberFont);
    m_number->setSmallFont(false);
    m_number->setStatusTip(QStringLiteral("The number of mixer in control system. Click to open the mixer menu."));
    top->addWidget(m_number);

    m_header = new DeckHeaderWidget(m ? m->displayName() : QString(), this);
    m_header->setFixedHeight(32);
    m_header->setMinimumWidth(120);
    m_header->setMaximumWidth(3000);
    m_header->setStatusTip(QStringLiteral(
        "The title of the Mixer. Can be edited. Double-Click to select all slices which use the Deck."));
    top->addWidget(m_header, 10);

    m_autoStop = addSwitch(QStringLiteral(":/img/images/stop.png"), QColor(100, 20, 10),
                           m ? m->autoStopParameter() : nullptr);
    m_autoCrossfade = addSwitch(QStringLiteral(":/img/images/crossfade.png"), QColor(10, 100, 20),
                                m ? m->autoCrossfadeParameter() : nullptr);
    m_autoStart = addSwitch(QStringLiteral(":/img/images/play.png"), QColor(10, 100, 20),
                            m ? m->autoStartParameter() : nullptr);
    for (ButtonWidget *b : {m_autoStop, m_autoCrossfade, m_autoStart})
        top->addWidget(b);

    // Middle row: level, opacity, preview, decks list, crossfade time.
    auto *level = new VSlider(this, m ? m->levelParameter() : nullptr);
    level->setFixedWidth(32);
    level->label.clear();
    level->setStatusTip(QStringLiteral("The fade to black value and the sound volume of the mixer output"));
    auto *opacity = new VSlider(this, m ? m->opacityParameter() : nullptr);
    opacity->setFixedWidth(32);
    opacity->label.clear();
    opacity->setStatusTip(QStringLiteral("The opacity of the mixer output"));
    m_preview = new PreviewRender(m_context, m, this);
    m_preview->setMinimumSize(60, 40);
    m_preview->setStatusTip(QStringLiteral("The preview of the mixer output. Click to show settings."));
    m_decksList = new DecksList(m_element, this);
    m_decksList->setMinimumSize(50, 50);
    m_decksList->setStatusTip(QStringLiteral(
        "The selector of the next deck. The deck with a red color background is 'on air', a green deck is the next."));
    auto *time = new VSlider(this, m ? m->crossfadeTimeParameter() : nullptr);
    time->setFixedWidth(32);
    time->label.clear();
    time->setStatusTip(QStringLiteral("The auto-moving speed of the crossfader"));
    middle->addWidget(level);
    middle->addWidget(opacity);
    // Stretches 20 and 10 share the width left by the fixed sliders about two to one: 600 spare
    // pixels give roughly 400 to the preview and 200 to the decks list, within their size limits.
    middle->addWidget(m_preview, 20);
    middle->addWidget(m_decksList, 10);
    middle->addWidget(time);

    // Crossfader and the auto button.
    m_crossfader = new Crossfader(this, m ? m->crossfaderParameter() : nullptr, QString());
    m_crossfader->setFixedHeight(46);
    m_crossfader->setStatusTip(QStringLiteral(
        "The crossfader. Move the grip to the right until it stops to switch the output to the next deck."));
    m_auto = new ButtonWidget(QString(), this, IconStylizer::icon(QStringLiteral(":/img/images/filmCuts.png"), 6));
    m_auto->setFixedSize(46, 46);
    m_auto->setStatusTip(QStringLiteral("Click to start moving of the crossfader automatically"));
    horizontalLayout2->addWidget(m_crossfader);
    horizontalLayout2->addWidget(m_auto);

    // The mixer menu.
    m_menu = new QMenu(this);
    m_menu->addAction(QStringLiteral("Attach to slices"), this, [this] {
        if (MixerSource *mx = mixer())
            m_context->assignSourceToSelectedAreas(mx);
    });
    m_menu->addAction(QStringLiteral("Select slices"), this, &MixerSourceWidget::selectSlices);
    m_menu->addSeparator();
    m_menu->addSeparator();
    // Turns a rule "current index to wanted index" into a menu action. The rule is captured by
    // copy because it outlives this call, and position() is read at the click, so earlier moves
    // are taken into account. At index 2, previous asks for 1 and next for 3. Nothing is clamped
    // here: previous at index 0 passes -1 to moveMixer.
    const auto mover = [this](const QString &text, std::function<int(int)> target) {
        m_menu->addAction(text, this, [this, target] {
            if (MixerSource *mx = mixer())
                m_element->console->moveMixer(mx, target(position()));
        });
    };
    mover(QStringLiteral("Move to previous"), [](int i) { return i - 1; });
    mover(QStringLiteral("Move to next"), [](int i) { return i + 1; });
    mover(QStringLiteral("Move to beginning"), [](int) { return 0; });
    // Passes the count, one past the last index: with four mixers the target is 4, not 3.
    mover(QStringLiteral("Move to end"), [this](int) { return m_element->console->mixerKeys().size(); });
    connect(m_number, &ButtonWidget::clicked, this, [this] {
        // A popup is placed in screen coordinates, hence the mapping; it opens 2 pixels below the
        // number button.
        m_menu->popup(m_number->mapToGlobal(m_number->rect().bottomLeft() + QPoint(0, 2)));
    });

    // Each panel renumbers itself on this signal, since moving one mixer can shift the positions
    // of others.
    connect(m_element->console, &MediaManagerForm::changedMixerOrder, this,
            [this] { m_number->setText(QString::number(position() + 1)); });
    connect(m_header, &DeckHeaderWidget::textChanged, this, [this] {
        if (MixerSource *mx = mixer())
            mx->setTitle(m_header->title());
    });
    connect(m_header, &DeckHeaderWidget::mouseDoubleClick, this, &MixerSourceWidget::selectSlices);
    connect(m_crossfader, &Crossfader::releasedRight, this, [this] {
        if (MixerSource *mx = mixer())
            mx->switchLR();
    });
    connect(m_auto, &ButtonWidget::clicked, this, [this] {
        if (MixerSource *mx = mixer())
            mx->toNext();
    });
    // Needs m_header, so it can't run before the header is created.
    refreshTitle();
}

// Child widgets are deleted by their Qt parent; the console entry in m_element is not freed here.
MixerSourceWidget::~MixerSourceWidget() = default;

// Makes a checkable button that follows a boolean parameter in both directions. One tinted pixmap
// serves all three looks passed to the button. With a null parameter the button is returned
// unbound, without a status tip.
ButtonWidget *MixerSourceWidget::addSwitch(const QString &icon, const QColor &tint, Parameter *parameter)
{
    const QPixmap look = IconStylizer::tintedPixmap(icon, Qt::white, tint);
    auto *b = new ButtonWidget(this, QString(), look, look, look);
    b->checkable = true;
    b->setFixedSize(32, 32);
    if (!parameter)
        return b;
    b->setStatusTip(parameter->description());
    // The initial state is set before the connections below, so this toggled signal doesn't write
    // the value back to the parameter.
    if (parameter->toBool()) {
        b->setPushed(true);
        emit b->toggled(true);
    }
    // Each connection uses the object at the other end as its context, so it ends when either the
    // button or the parameter is destroyed.
    connect(b, &ButtonWidget::toggled, parameter, [parameter](bool on) { parameter->setValue(on); });
    connect(parameter, &Parameter::valueChange, b, [b, parameter] {
        b->setPushed(parameter->toBool());
        b->update();
    });
    return b;
}

// Returns the live mixer, or null when the source is gone or is of another type. resolveSource()
// must run first, as it refreshes the source pointer read next; the type check is what makes the
// static_cast valid. Call this anew for each action and don't keep the result.
MixerSource *MixerSourceWidget::mixer() const
{
    if (!m_element->resolveSource() || m_element->source->sourceType() != AreaSource::TypeMixer)
        return nullptr;
    return static_cast<MixerSource *>(m_element->source);
}

// Index of this mixer in console order, looked up by key on each call; -1 if the key isn't listed.
int MixerSourceWidget::position() const
{
    return m_element->console->mixerKeys().indexOf(m_element->key);
}

// Rewrites only the subtitle, from the slice count at this moment: 3 gives "[3 slices]", while 0
// or an unresolved mixer gives "[not used]". It must be called again for a later change in the
// slices to show.
void MixerSourceWidget::refreshTitle()
{
    MixerSource *m = mixer();
    const int n = m ? m->slices().size() : 0;
    m_header->setSubtitle(n > 0 ? QStringLiteral("[%1 slices]").arg(n) : QStringLiteral("[not used]"));
}

// Shared by the menu action and the header's double-click. Unlike the other handlers it has no
// null check, so selectSlicesOf receives null when the mixer is gone.
void MixerSourceWidget::selectSlices()
{
    selectSlicesOf(m_context, mixer());
}
