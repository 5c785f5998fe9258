// The console preferences kept in the project, the project fader block and
// the deck panels' add-clip menu.
#include "console/mediamanagerform.h"

#include "app/style/helplabel.h"
#include "app/style/iconstylizer.h"
#include "console/consolepanels.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/doublevslider.h"
#include "params/widgets/vslider.h"
#include "project/project.h"
#include "core/workcontext.h"
#include "sources/imagesource.h"
#include "sources/moviesourcebase.h"
#include "sources/sourcesfactory.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

using kovra::HelpLabel;

namespace {

// Type numbers that buildAddClipMenu() passes on: the first two go to the movie and audio dialogs,
// the colour one straight to the factory's createAndLoad(). They must agree with the numbers used
// there.
constexpr int kMovieType = 4;
constexpr int kAudioType = 15;
constexpr int kColourType = 8;

// One list shared by the menus of the whole process. As a function-local static it is built on
// first use, so setMenuFillers() does not depend on the order in which other statics are set up.
// It returns a reference, and assigning to the result replaces the list.
QList<QPair<QString, MediaManagerForm::MenuFiller>> &menuFillers()
{
    static QList<QPair<QString, MediaManagerForm::MenuFiller>> fillers;
    return fillers;
}

// Project level arguments: 1 when missing, clamped to 0..1, NaN gives 0.
float clampedLevel(const QVariantList &args)
{
    bool ok = true;
    const double v = args.isEmpty() ? 1.0 : args.first().toDouble(&ok);
    // Written as !(v > 0) because each ordered comparison with NaN is false, so NaN lands here as
    // well. Thus -2, NaN and the text "abc" give 0, while 0.4 stays 0.4 and 7 becomes 1 below.
    if (!ok || !(v > 0))
        return 0.0f;
    return v > 1 ? 1.0f : float(v);
}

QDoubleSpinBox *secondsBox(QWidget *parent, const char *name, const char *special, double maximum)
{
    auto *box = new QDoubleSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setDecimals(2);
    box->setSingleStep(1);
    box->setMinimum(0);
    box->setMaximum(maximum);
    // Qt shows this text in place of the number when the box is at its minimum. With the minimum
    // at 0, a stored 0 reads as "No duration", for example.
    box->setSpecialValueText(QString::fromLatin1(special));
    box->setFixedWidth(180);
    return box;
}

} // namespace

// Fills page 2 of m_stack, connects the controls to the project and then loads the stored values.
// The page must already exist and have no layout of its own, since a QWidget accepts just one.
void MediaManagerForm::initPreferences()
{
    QWidget *page = m_stack->widget(2);
    auto *box = new QVBoxLayout(page);
    box->setContentsMargins(0, 0, 0, 0);
    box->insertWidget(0, new HelpLabel(QStringLiteral("CONSOLE PREFERENCES"), page));

    auto *appearance = new QGroupBox(QStringLiteral("Appearance:"), page);
    appearance->setFlat(true);
    auto *form = new QFormLayout(appearance);
    form->setSpacing(8);
    form->setContentsMargins(8, 8, 8, 8);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    // The position in this list is what the project stores and what previewHeight() receives, so
    // reordering the entries would change the meaning of saved projects. New sizes belong at the
    // end, with a matching height.
    const QStringList sizes{QStringLiteral("Small size"), QStringLiteral("Medium size"), QStringLiteral("Big size"),
                            QStringLiteral("Huge size")};
    m_previewSize = new QComboBox(appearance);
    m_previewSize->setObjectName(QStringLiteral("comboBoxPreviewSize"));
    m_previewMixSize = new QComboBox(appearance);
    m_previewMixSize->setObjectName(QStringLiteral("comboBoxPreviewMixSize"));
    for (QComboBox *c : {m_previewSize, m_previewMixSize}) {
        c->addItems(sizes);
        c->setMinimumWidth(120);
        c->setEditable(false);
    }
    form->addRow(QStringLiteral("Deck's preview:"), m_previewSize);
    form->addRow(QStringLiteral("Mixer's preview:"), m_previewMixSize);
    m_hiQuality = new QCheckBox(QStringLiteral("High quality"), appearance);
    m_hiQuality->setObjectName(QStringLiteral("checkBoxHiQuaPreview"));
    form->addRow(QString(), m_hiQuality);
    m_hiQuality->hide();
    box->addWidget(appearance);

    auto *behaviour = new QGroupBox(QStringLiteral("Behaviour:"), page);
    auto *column = new QVBoxLayout(behaviour);
    auto *faderGroup = new QGroupBox(QStringLiteral("The project's global fader:"), behaviour);
    faderGroup->setFlat(true);
    auto *radios = new QHBoxLayout(faderGroup);
    radios->setSpacing(8);
    m_masterLevel = new QRadioButton(QStringLiteral("Level (fade into black)"), faderGroup);
    m_masterLevel->setObjectName(QStringLiteral("radioButtonMasterLevel"));
    // Checked before the toggled handler is connected further down, so this initial state does not
    // write a fader mode to the project.
    m_masterLevel->setChecked(true);
    m_masterOpacity = new QRadioButton(QStringLiteral("Opacity (fade into transparent)"), faderGroup);
    m_masterOpacity->setObjectName(QStringLiteral("radioButtonMasterOpacity"));
    radios->addWidget(m_masterLevel);
    radios->addWidget(m_masterOpacity);
    radios->addStretch(1);
    column->addWidget(faderGroup);
    auto *defaults = new QGroupBox(QStringLiteral("Default playback settings:"), behaviour);
    defaults->setObjectName(QStringLiteral("groupBoxDefaultPlayback"));
    defaults->setFlat(true);
    defaults->setStatusTip(QStringLiteral("The default setting will apply to new clips only"));
    auto *rows = new QFormLayout(defaults);
    rows->setSpacing(8);
    rows->setContentsMargins(8, 8, 8, 8);
    m_defNext = new QComboBox(defaults);
    m_defNext->setObjectName(QStringLiteral("comboBoxDefNext"));
    // The index is stored as PBDEF_NEXT, so the order of these texts is part of the saved data.
    // Index 1, "To the next", is also the default that refreshPreferences() uses when nothing is
    // stored.
    m_defNext->addItems({QStringLiteral("Once (stop)"), QStringLiteral("To the next"), QStringLiteral("To the previous"),
                         QStringLiteral("Repeat"), QStringLiteral("To any other"), QStringLiteral("No play (skip)"),
                         QStringLiteral("To the first")});
    m_defResume = new QComboBox(defaults);
    m_defResume->setObjectName(QStringLiteral("comboBoxDefResume"));
    m_defResume->addItems(
        {QStringLiteral("From the beginning"), QStringLiteral("From last position"), QStringLiteral("Random position")});
    for (QComboBox *c : {m_defNext, m_defResume})
        c->setFixedWidth(180);
    // The last argument is the upper limit, and setValue() clamps to it when a project is loaded.
    // Fade in may run to 3600 seconds, the other three to 99.99.
    m_defDuration = secondsBox(defaults, "doubleSpinBoxDefDuration", "No duration", 99.99);
    m_defCrossfade = secondsBox(defaults, "doubleSpinBoxDefCrossfade", "No crossfade", 99.99);
    m_defFadeIn = secondsBox(defaults, "doubleSpinBoxDefFadeIn", "No fade in", 3600);
    m_defFadeOut = secondsBox(defaults, "doubleSpinBoxDefFadeOut", "No fade out", 99.99);
    rows->addRow(QStringLiteral("The clip behavior at the end :"), m_defNext);
    rows->addRow(QStringLiteral("Movies resuming mode:"), m_defResume);
    rows->addRow(QStringLiteral("Duration in seconds:"), m_defDuration);
    rows->addRow(QStringLiteral("Crossfade to next, sec:"), m_defCrossfade);
    rows->addRow(QStringLiteral("Fade in, sec:"), m_defFadeIn);
    rows->addRow(QStringLiteral("Fade out, sec:"), m_defFadeOut);
    column->addWidget(defaults);
    box->addWidget(behaviour);
    box->addStretch(1);

    // Looks up the project and its current property set at the moment of each change, so the
    // handlers follow a change of project instead of keeping an old pointer. It gives null when no
    // project is open, and callers must test for that. The result points into the project's own
    // data and should not be kept.
    const auto values = [this]() -> QHash<QString, QVariant> * {
        Project *p = m_context->project();
        return p ? &p->properties().current()->values : nullptr;
    };
    // The signal comes only when the shown text changes, so choosing the same size again does
    // nothing. With no project the size is not stored but is still applied to the panels. The key
    // must keep this exact spelling, because refreshPreferences() reads the value back under it.
    connect(m_previewSize, &QComboBox::currentTextChanged, this, [this, values] {
        if (auto *v = values())
            v->insert(QStringLiteral("DECK_PRIVIEW_SIZE"), m_previewSize->currentIndex());
        const int h = previewHeight(m_previewSize->currentIndex());
        // A key with no registry entry yields null and is skipped. The cast is unchecked and
        // relies on entries under deck keys being DeckSourceWidget panels.
        for (const QString &key : qAsConst(m_deckKeys))
            if (ConsoleElementInfo *info = m_registry.value(key))
                static_cast<DeckSourceWidget *>(info->widget)->setPreviewHeight(h);
        // Runs after the panels have their new heights, so that the layout works from the new
        // sizes.
        startRelayout(kPreviewRelayoutMs);
    });
    connect(m_previewMixSize, &QComboBox::currentTextChanged, this, [this, values] {
        if (auto *v = values())
            v->insert(QStringLiteral("MIXER_PRIVIEW_SIZE"), m_previewMixSize->currentIndex());
        applyMixerPreviewSize();
        startRelayout(kPreviewRelayoutMs);
    });
    connect(m_hiQuality, &QCheckBox::stateChanged, this, [this, values] {
        if (auto *v = values())
            v->insert(QStringLiteral("DECK_PREVIEW_HIQUALITY"), m_hiQuality->isChecked());
    });
    // The two radio buttons share a parent and exclude each other, so switching to opacity arrives
    // here as "level off". One connection therefore covers both directions: 1 is level, 0 is
    // opacity.
    connect(m_masterLevel, &QRadioButton::toggled, this, [this](bool on) {
        if (Project *p = m_context->project())
            p->setFaderMode(on ? 1 : 0);
        updateFaderCaptions();
    });
    // The inner lambda copies c, key and values because it outlives this call. Keeping the bare
    // key pointer works since the callers pass string literals, which last as long as the program.
    const auto storeIndex = [this, values](QComboBox *c, const char *key) {
        connect(c, &QComboBox::currentTextChanged, this, [c, key, values] {
            if (auto *v = values())
                v->insert(QString::fromLatin1(key), c->currentIndex());
        });
    };
    storeIndex(m_defNext, "PBDEF_NEXT");
    storeIndex(m_defResume, "PBDEF_RESUME");
    const auto storeSeconds = [this, values](QDoubleSpinBox *b, const char *key) {
        // In Qt 5 valueChanged has a second overload that takes text, so the double version has to
        // be picked explicitly.
        connect(b, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [key, values](double s) {
            if (auto *v = values())
                v->insert(QString::fromLatin1(key), s);
        });
    };
    storeSeconds(m_defDuration, "PBDEF_DURATION");
    storeSeconds(m_defCrossfade, "PBDEF_CROSSFADE");
    storeSeconds(m_defFadeIn, "PBDEF_FADEIN");
    storeSeconds(m_defFadeOut, "PBDEF_FADEOUT");
    // Comes after the connections on purpose: controls whose value changes while loading fire
    // their handlers, and this is how a stored preview size reaches the deck panels. The values
    // written back are the ones the controls now show.
    refreshPreferences();
    if (SourcesFactory *f = m_context->sourcesFactory()) {
        // Queued, so the form's slots run later from its own event loop and not inside the
        // factory's emitting code. This also holds if the factory emits from another thread.
        connect(f, &SourcesFactory::loadStarted, this, &MediaManagerForm::loadStarted, Qt::QueuedConnection);
        connect(f, &SourcesFactory::loadFinished, this, &MediaManagerForm::loadFinished, Qt::QueuedConnection);
    }
}

// Copies the project's stored settings into the preferences page and, once built, into the fader
// block. It can be called repeatedly, for instance after another project has become current.
void MediaManagerForm::refreshPreferences()
{
    Project *project = m_context->project();
    // m_previewSize stands for the whole page: initPreferences() creates the other preference
    // controls in the same pass, so if this one exists the rest do too.
    if (!project || !m_previewSize)
        return;
    ProjectProperties &p = project->properties();
    m_previewSize->setCurrentIndex(storedPreviewIndex(QStringLiteral("DECK_PRIVIEW_SIZE")));
    m_previewMixSize->setCurrentIndex(storedPreviewIndex(QStringLiteral("MIXER_PRIVIEW_SIZE")));
    m_hiQuality->setChecked(p.boolValue(QStringLiteral("DECK_PREVIEW_HIQUALITY"), false));
    const int mode = project->faderMode();
    // A mode other than 0 or 1 leaves the radio buttons as they are.
    if (mode == 1)
        m_masterLevel->setChecked(true);
    else if (mode == 0)
        m_masterOpacity->setChecked(true);
    // Keeps a stored index inside the list, since an index outside it would clear the selection.
    // With seven entries a stored 9 becomes 6, -3 becomes 0, and a missing value becomes 1.
    m_defNext->setCurrentIndex(qBound(0, p.intValue(QStringLiteral("PBDEF_NEXT"), 1), m_defNext->count() - 1));
    m_defResume->setCurrentIndex(qBound(0, p.intValue(QStringLiteral("PBDEF_RESUME"), 1), m_defResume->count() - 1));
    m_defDuration->setValue(p.doubleValue(QStringLiteral("PBDEF_DURATION"), 0));
    m_defCrossfade->setValue(p.doubleValue(QStringLiteral("PBDEF_CROSSFADE"), 0));
    m_defFadeIn->setValue(p.doubleValue(QStringLiteral("PBDEF_FADEIN"), 0));
    m_defFadeOut->setValue(p.doubleValue(QStringLiteral("PBDEF_FADEOUT"), 0));
    // m_fader and m_mute are both created in buildFaderBlock(), so this one test covers the two of
    // them.
    if (m_fader) {
        // A slider the user is holding is left alone, otherwise a refresh would pull it away from
        // the mouse.
        if (!m_fader->firstSlider->isDragging())
            m_fader->firstSlider->setValue(project->globalVolume());
        if (!m_fader->secondSlider->isDragging())
            m_fader->secondSlider->setValue(project->globalFader());
        m_fader->setLocked(p.boolValue(QStringLiteral("PRJ_FADER_LINK2SOUND"), false));
        m_mute->setPushed(project->audioMute());
        m_mute->update();
        updateFaderCaptions();
    }
}

// Creates the project's volume and level sliders and the mute button inside m_leftButtons. Initial
// values are set before the signals are connected, so building the block does not write to the
// project. Without a project it uses the level captions and leaves the controls at their own
// defaults.
void MediaManagerForm::buildFaderBlock()
{
    Project *project = m_context->project();
    const int mode = project ? project->faderMode() : 1;
    m_fader = new DoubleVSlider(m_leftButtons, nullptr, nullptr, QStringLiteral("Volume"),
                                mode == 0 ? QStringLiteral("Opacity") : QStringLiteral("Level"));
    m_fader->setObjectName(QStringLiteral("projectFader"));
    m_fader->setMaximumSize(66, 200);
    m_fader->setMinimumSize(66, 150);
    m_fader->firstSlider->setStatusTip(QStringLiteral("The project volume"));
    m_fader->secondSlider->setStatusTip(mode == 0 ? QStringLiteral("The project opacity")
                                                  : QStringLiteral("The project total level"));
    if (project) {
        m_fader->setLocked(project->properties().boolValue(QStringLiteral("PRJ_FADER_LINK2SOUND"), false));
        m_fader->firstSlider->setValue(project->globalVolume());
        m_fader->secondSlider->setValue(project->globalFader());
    }
    // The handlers in this function ask the context for the project each time instead of capturing
    // the local pointer, which may be null or belong to a project that has since been replaced.
    connect(m_fader, &DoubleVSlider::lockChanged, this, [this] {
        if (Project *p = m_context->project())
            p->setFaderLinkToSound(m_fader->isLocked());
        updateFaderCaptions();
    });
    connect(m_fader->firstSlider, &VSlider::value_change, this, [this](VSlider *s) {
        Project *p = m_context->project();
        const float v = s->currentValue();
        // The comparison prevents a second announcement. setProjectVolume() stores the new volume
        // first and then emits value_change by hand; the slider's value then matches the project's
        // and volumeChanged is not emitted again.
        if (p && v != p->globalVolume()) {
            p->setGlobalVolume(v);
            emit p->volumeChanged();
        }
    });
    connect(m_fader->secondSlider, &VSlider::value_change, this, [this](VSlider *s) {
        if (Project *p = m_context->project())
            p->setGlobalFader(s->currentValue());
    });

    m_mute = new ButtonWidget(QString(), m_leftButtons, IconStylizer::icon(QStringLiteral(":/img/images/mute.png"), 0));
    m_mute->setObjectName(QStringLiteral("buttonMute"));
    m_mute->checkable = true;
    m_mute->ignoreKeys = true;
    m_mute->setFixedWidth(66);
    m_mute->setMinimumHeight(32);
    m_mute->setMaximumHeight(46);
    m_mute->setStatusTip(QStringLiteral("Mute all sounds"));
    if (project)
        m_mute->setPushed(project->audioMute());
    connect(m_mute, &ButtonWidget::toggled, this, [this](bool on) {
        Project *p = m_context->project();
        // Skips a toggle that only mirrors the state the project already has, so audioMuteChanged
        // is emitted for real changes.
        if (p && p->audioMute() != on) {
            p->setAudioMute(on);
            emit p->audioMuteChanged();
        }
    });
    updateFaderCaptions();
}

// Brings the slider captions in line with the fader mode and the lock. It has to be called after
// either one changes, because the labels are plain fields: assigning them does not repaint, hence
// the update() calls.
void MediaManagerForm::updateFaderCaptions()
{
    if (!m_fader)
        return;
    Project *project = m_context->project();
    const int mode = project ? project->faderMode() : 1;
    const QString caption = mode == 1 ? QStringLiteral("Level") : QStringLiteral("Opacity");
    m_fader->secondSlider->label = caption;
    m_fader->secondSlider->update();
    m_fader->secondSlider->setStatusTip(mode == 1 ? QStringLiteral("The project's global level")
                                                  : QStringLiteral("The project's global opacity"));
    // With the lock on, the first slider is captioned for both roles, such as "Level / volume" in
    // mode 1. Unlocked it reads "Volume" in either mode.
    m_fader->firstSlider->label = m_fader->isLocked() ? caption + QStringLiteral(" / volume") : QStringLiteral("Volume");
    m_fader->firstSlider->update();
}

// Sets the project volume from a command's argument list, where an empty list means full volume.
// The project is updated before the slider, so listeners to value_change already find the new
// value there.
void MediaManagerForm::setProjectVolume(const QVariantList &args)
{
    Project *p = m_context->project();
    if (!p)
        return;
    const float v = clampedLevel(args);
    if (v != p->globalVolume()) {
        p->setGlobalVolume(v);
        emit p->volumeChanged();
    }
    // The emitting flag guards against recursion: if a value_change listener calls back into this
    // method, the inner call still stores its volume but leaves the slider alone and does not emit
    // again.
    if (m_fader && !m_fader->firstSlider->emitting) {
        m_fader->firstSlider->setValue(v);
        m_fader->firstSlider->emitting = true;
        emit m_fader->firstSlider->value_change(m_fader->firstSlider);
        m_fader->firstSlider->emitting = false;
    }
}

// Works like setProjectVolume(), with two differences: the slider is moved without emitting
// value_change by hand, and the canvas is updated even if the value is the same as before.
void MediaManagerForm::setProjectFader(const QVariantList &args)
{
    Project *p = m_context->project();
    if (!p)
        return;
    const float v = clampedLevel(args);
    p->setGlobalFader(v);
    if (m_fader && !m_fader->secondSlider->emitting)
        m_fader->secondSlider->setValue(v);
    m_context->updateCanvas();
}

void MediaManagerForm::setProjectMute(const QVariantList &args)
{
    Project *p = m_context->project();
    if (!p)
        return;
    bool ok = false;
    const int v = args.isEmpty() ? -1 : args.first().toInt(&ok);
    // No argument or -1 flips the current state, 0 unmutes and another whole number mutes, so 2
    // counts as muted. Text that is not a number keeps the state. The empty list is tested
    // separately because ok is still false in that case.
    const bool mute = (args.isEmpty() || (ok && v == -1)) ? !p->audioMute() : (ok ? v != 0 : p->audioMute());
    if (mute != p->audioMute()) {
        p->setAudioMute(mute);
        emit p->audioMuteChanged();
    }
    if (m_mute) {
        // Reads the state back from the project instead of using the local result, and does so
        // even when nothing changed, so the button shows what the project really holds.
        m_mute->pushed = p->audioMute();
        m_mute->update();
    }
}

// ---- Add-clip menu

void MediaManagerForm::setMenuFillers(const QList<QPair<QString, MenuFiller>> &fillers)
{
    // Replaces the whole list and does not add to it. Menus built earlier keep their submenus,
    // since they hold copies of the fillers; the new list applies to menus built from now on.
    menuFillers() = fillers;
}

// Builds the menu for adding a clip: four fixed entries, then one submenu per registered filler.
// The parent owns the menu. Choosing a fixed entry runs before, creates the source and hands it to
// add. The source can be null, for example when there is no factory for "Color", so add has to
// cope with null.
QMenu *MediaManagerForm::buildAddClipMenu(QWidget *parent, WorkContext *context, const std::function<void()> &before,
                                          const AttachCallback &add)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("AddCustomSlice"));
    // The callbacks are captured by value because the actions fire long after this function has
    // returned.
    const auto entry = [menu, before, add](const char *icon, const char *text, std::function<AreaSource *()> make) {
        QAction *a = menu->addAction(QString::fromLatin1(text));
        // An entry whose icon cannot be obtained is still added, with its text alone.
        if (IconStylizer *i = IconStylizer::icon(QString::fromLatin1(icon), 0))
            a->setIcon(i->qicon);
        // The menu is the connection's context object, so the handler is disconnected when the
        // menu is destroyed.
        QObject::connect(a, &QAction::triggered, menu, [before, add, make] {
            if (before)
                before();
            AreaSource *s = make();
            if (add)
                add(s);
        });
    };
    // Becomes null if the parent widget is destroyed, so the dialogs cannot receive a dangling
    // pointer. The context is captured as a plain pointer and must outlive the menu.
    QPointer<QWidget> owner(parent);
    entry(":/img/images/image.png", "Image", [owner, context] { return openImageSourceDialog(owner, context); });
    entry(":/img/images/video.png", "Video (embedded)",
          [owner, context] { return openMovieSourceDialog(owner, kMovieType, context); });
    entry(":/img/images/audio.png", "Audio (embedded)",
          [owner, context] { return openAudioSourceDialog(owner, kAudioType, context); });
    entry(":/img/images/colorSource.png", "Color", [context]() -> AreaSource * {
        SourcesFactory *f = context ? context->sourcesFactory() : nullptr;
        return f ? f->createAndLoad(kColourType, QStringLiteral("COLORGEN"), QString()) : nullptr;
    });
    for (const auto &filler : qAsConst(menuFillers())) {
        QMenu *sub = menu->addMenu(filler.first);
        // Copied because filler refers to an element of the shared list, which a later
        // setMenuFillers() call may replace.
        const MenuFiller fill = filler.second;
        // Gives filler entries the same before and add steps as the fixed ones, but in another
        // order: the source already exists when the filler calls this, so before runs after its
        // creation and not ahead of it.
        const AttachCallback wrapped = [before, add](AreaSource *s) {
            if (before)
                before();
            if (add)
                add(s);
        };
        // The submenu is filled each time it is about to open, so its entries reflect the state at
        // that moment. Without the clear() a second opening would list them twice.
        QObject::connect(sub, &QMenu::aboutToShow, sub, [sub, fill, wrapped] {
            sub->clear();
            fill(sub, wrapped);
        });
    }
    return menu;
}
