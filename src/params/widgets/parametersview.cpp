/*
 * Shows parameters as a vertical stack of editors and rebuilds the stack for each new list. A
 * factory function picks the editor widget by parameter type and is handed to Parameter, so the
 * panel just asks each parameter for its editor. The hash `placed` ties widgets to editors and
 * outlasts a rebuild: editors are hidden and put back, while group boxes are thrown away and made
 * again. A rebuild empties the layout, frees the editors from old boxes, refills the layout and
 * then deletes detached editors.
 */
#include "params/widgets/parametersview.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "core/msglog.h"
#include "params/parameter.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/coloreditor.h"
#include "params/widgets/editors.h"
#include "params/widgets/selectorwidget.h"
#include "params/widgets/slidebox.h"
#include "params/widgets/slider.h"

namespace {

constexpr uint kCollapseUserdataId = 1;

const char *const kImageFilter = "Images files (*.jpg *.png *.bmp *.jpeg *.gif *.tif *.tiff "
                                 "*.webp *.svg *.ico *.tga *.wbmp)";

// Null means that no editor could be made; setParameters then leaves the parameter out.
IParameterWidget *buildEditor(Parameter *parameter, QWidget *host)
{
    switch (parameter->type()) {
    case Parameter::TYPE_REAL:
        return new Slider(host, parameter);
    case Parameter::TYPE_INT: {
        auto *slider = new Slider(host, parameter);
        slider->integerMode = true;
        return slider;
    }
    case Parameter::TYPE_BOOL: {
        auto *flag = new FlagWidget(host, parameter);
        flag->setFixedHeight(24);
        return flag;
    }
    case Parameter::TYPE_FILE:
        return new FileSelectWidget(host, parameter, QString::fromLatin1(kImageFilter));
    case Parameter::TYPE_STRING:
        return new TextEditWidget(host, parameter);
    case Parameter::TYPE_SELECTOR:
        return new SelectorWidget(host, parameter);
    case Parameter::TYPE_COLOR:
        return new ColorEditorWidget(host, parameter);
    case Parameter::TYPE_TRIGGER: {
        auto *button =
            new ButtonWidget(parameter->name(), host, nullptr, nullptr, nullptr, parameter);
        QObject::connect(button, &ButtonWidget::clicked, parameter,
                         &Parameter::onChangeParameter);
        button->setFixedHeight(32);
        button->setMaximumWidth(2000);
        return button;
    }
    case Parameter::TYPE_PANEL: {
        auto *panel = new PanelWidget(host, parameter);
        auto *layout = new QHBoxLayout(panel);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        // The default value holds the captions, while the current value is the index of the
        // pressed button: with captions A, B, C a press on C sets 2.
        const QStringList captions = parameter->defaultValue().toStringList();
        for (int i = 0; i < captions.size(); ++i) {
            auto *button = new ButtonWidget(captions.at(i), panel);
            button->setSmallFont(true);
            button->setFixedHeight(32);
            button->setMaximumWidth(500);
            button->setMinimumWidth(32);
            layout->addWidget(button);
            // Every press is announced, also a repeat of the current choice.
            QObject::connect(button, &ButtonWidget::clicked, parameter, [parameter, i] {
                parameter->setValue(i);
                parameter->onChangeParameter();
            });
        }
        return panel;
    }
    case Parameter::TYPE_CUSTOM:
        return parameter->createCustomWidget(host);
    default:
        kCrit() << "Critical error. Not supported parameter:" << parameter->type();
        return nullptr;
    }
}

} // namespace

void installParameterEditors()
{
    // Set once per process, so a factory that other code installs after the first call stays in
    // force when more views are created.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    Parameter::setEditorFactory(buildEditor);
}

PanelWidget::PanelWidget(QWidget *host, Parameter *parameter)
    : QWidget(host)
    , IParameterWidget(host, parameter)
{
}

ParametersView::ParametersView(QWidget *parent)
    : QWidget(parent)
{
    installParameterEditors();
    outerLayout = new QVBoxLayout(this);
    outerLayout->setSpacing(0);
    outerLayout->setContentsMargins(2, 0, 2, 0);
    editorsLayout = new QVBoxLayout;
    editorsLayout->setContentsMargins(0, 4, 0, 0);
    editorsLayout->setSpacing(4);
    outerLayout->addLayout(editorsLayout, 1000);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
}

ParametersView::~ParametersView()
{
    // Children die after this body; they must not reach `placed` then.
    for (QWidget *w : placed.keys())
        disconnect(w, nullptr, this, nullptr);
    clearLayout(editorsLayout, true);
    placed.clear();
}

// takeAt hands over the layout item but not its widget, so the two are dealt with separately:
// widgets found in `placed` are hidden for reuse unless deleteAll is set, others are deleted
// later.
void ParametersView::clearLayout(QLayout *layout, bool deleteAll)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            if (deleteAll || !placed.contains(w)) {
                w->disconnect();
                w->deleteLater();
            } else {
                w->hide();
            }
        } else if (QLayout *nested = item->layout()) {
            clearLayout(nested, deleteAll);
            // A nested layout is its own layout item, so this frees the item too and the delete
            // below must be skipped.
            delete nested;
            continue;
        }
        delete item;
    }
}

void ParametersView::place(QWidget *widget, IParameterWidget *editor)
{
    // Reused editors pass here on each rebuild; the check keeps them from gaining another
    // connection each time. When `destroyed` arrives the widget part is already gone, so the
    // pointer serves as a hash key and must not be dereferenced.
    if (!placed.contains(widget))
        connect(widget, &QObject::destroyed, this,
                [this](QObject *gone) { placed.remove(static_cast<QWidget *>(gone)); });
    placed.insert(widget, editor);
}

void ParametersView::dropOldBoxes()
{
    // Group boxes are built anew on every rebuild: the old ones go, but the
    // editors inside them are kept (hidden, on the panel) for reuse.
    const QList<QWidget *> widgets = placed.keys();
    for (QWidget *w : widgets) {
        auto *box = qobject_cast<SlideBox *>(w);
        if (!box)
            continue;
        for (QWidget *inner : widgets) {
            if (inner != box && placed.contains(inner) && box->isAncestorOf(inner)) {
                inner->hide();
                // Without a new parent the editor would be deleted together with the box.
                inner->setParent(this);
            }
        }
        disconnect(box, nullptr, this, nullptr);
        placed.remove(box);
        box->hide();
        box->deleteLater();
    }
}

void ParametersView::setParameters(const QList<Parameter *> &list, bool panelReadOnly)
{
    setUpdatesEnabled(false);
    parameters.clear();
    // Must run while the old boxes are still in `placed`: it then hides them, whereas an unknown
    // box would be scheduled for deletion with its editors still inside.
    clearLayout(editorsLayout, false);
    dropOldBoxes();
    readOnly = panelReadOnly;
    if (headerWidget)
        headerWidget->setEnabled(!readOnly);
    parameters = list;

    // Once set, the container takes the following editors up to the next group start. For A, B
    // (start), C, D (start), A lies directly on the panel, B and C share a box and D gets its own.
    QWidget *container = nullptr;
    int n = 0;
    for (Parameter *parameter : qAsConst(parameters)) {
        if (!parameter)
            continue;
        IParameterWidget *editor = parameter->createWidget(this);
        if (!editor)
            continue;
        if (parameter->isGroupStart()) {
            container = new QWidget(this);
            container->setBackgroundRole(QPalette::Window);
            container->setAutoFillBackground(true);
            auto *groupLayout = new QVBoxLayout(container);
            groupLayout->setContentsMargins(4, 4, 4, 4);
            groupLayout->setSpacing(4);
            auto *box = new SlideBox(this, container, parameter->groupTitle(),
                                     !parameter->isGroupCollapsed());
            QT_WARNING_PUSH
            QT_WARNING_DISABLE_DEPRECATED
            box->setUserData(kCollapseUserdataId, new CollapseUserdata(parameter));
            QT_WARNING_POP
            connect(box, &SlideBox::toggledBox, this, &ParametersView::collapseToggle);
            // The box is entered under the editor of its first parameter, so the sweep at the end
            // has an editor to ask for it too.
            place(box, editor);
            if (n > 0)
                editorsLayout->addSpacing(2);
            editorsLayout->addWidget(box);
        }
        editor->setReadOnly(parameter->isReadOnly() || readOnly);
        // Ids run from 0 without gaps, as skipped parameters use up no number.
        editor->id = n++;
        QWidget *w = editor->widget();
        w->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        place(w, editor);
        if (container)
            container->layout()->addWidget(w);
        else
            editorsLayout->addWidget(w);
        // Reused editors were hidden while the layout was cleared, so visibility has to be set
        // again.
        w->setVisible(parameter->isVisible());
    }
    editorsLayout->addStretch(100);

    // Deletion is deferred and the `destroyed` link is cut, so no callback changes the hash during
    // the loop. Editors that are not detached stay in it, hidden if the new list lacks them.
    for (auto it = placed.begin(); it != placed.end();) {
        if (it.value()->isDetached()) {
            QWidget *w = it.key();
            it = placed.erase(it);
            disconnect(w, nullptr, this, nullptr);
            w->deleteLater();
        } else {
            ++it;
        }
    }
    editorsLayout->update();
    setUpdatesEnabled(true);
    if (parentWidget())
        parentWidget()->update();
}

void ParametersView::setHeaderWidget(QWidget *widget)
{
    headerWidget = widget;
    outerLayout->insertWidget(0, widget);
}

// Needs a signal sender; a direct call does nothing. The stored flag is flipped, not read from the
// box, so it relies on one signal per toggle and on the box having started from that same flag.
void ParametersView::collapseToggle()
{
    auto *box = qobject_cast<QWidget *>(sender());
    if (!box)
        return;
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    auto *data = static_cast<CollapseUserdata *>(box->userData(kCollapseUserdataId));
    QT_WARNING_POP
    if (data && data->parameter)
        data->parameter->setGroupCollapsed(!data->parameter->isGroupCollapsed());
}
