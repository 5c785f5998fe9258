/*
 * Shows one parameter of each kind in a table through a single ParametersView and checks which
 * editor each one gets. A row's index links the table, the parameter list and the editor's id. The
 * same list is then set twice more, and the count of child objects must not grow.
 */
#include <QColor>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <memory>

#include "params/parameter.h"
#include "params/selectorparameter.h"
#include "params/widgets/parametersview.h"

namespace {

// Objects given to deleteLater go away only once their DeferredDelete event is delivered; without
// this, old children would still be counted.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

struct Kind
{
    const char *name;
    int type;
    QVariant value;
    int widgetType;
};

std::unique_ptr<Parameter> make(const Kind &k)
{
    if (k.type == Parameter::TYPE_SELECTOR)
        return std::make_unique<SelectorParameter>(
            QString::fromLatin1(k.name), true, 0,
            QStringList{QStringLiteral("a"), QStringLiteral("b")}, Parameter::ChangeCallback());
    auto p = std::make_unique<Parameter>(QString::fromLatin1(k.name), k.type, true, k.value,
                                         Parameter::ChangeCallback());
    // Start values lie inside these ranges: 3 in 0 to 10, and 0.5 in 0 to 1.
    if (k.type == Parameter::TYPE_REAL || k.type == Parameter::TYPE_INT) {
        p->setMinimum(k.type == Parameter::TYPE_INT ? QVariant(0) : QVariant(0.0));
        p->setMaximum(k.type == Parameter::TYPE_INT ? QVariant(10) : QVariant(1.0));
    }
    return p;
}

// Order matters: the index is the expected editor id, and entry 4 is the one that starts the
// group.
const Kind kKinds[] = {
    {"Real", Parameter::TYPE_REAL, 0.5, 0},
    {"Int", Parameter::TYPE_INT, 3, 0},
    {"Bool", Parameter::TYPE_BOOL, true, 1},
    {"File", Parameter::TYPE_FILE, QString(), 2},
    {"Selector", Parameter::TYPE_SELECTOR, 0, 3},
    {"Colour", Parameter::TYPE_COLOR, QColor(Qt::red), 4},
    {"Trigger", Parameter::TYPE_TRIGGER, 0, 5},
    {"Text", Parameter::TYPE_STRING, QStringLiteral("x"), 6},
    {"Panel", Parameter::TYPE_PANEL, QStringList{QStringLiteral("A"), QStringLiteral("B")}, 7},
};

} // namespace

TEST(PanelKinds, EveryKindGetsItsEditorAndRebuildsLeakNothing)
{
    installParameterEditors();
    std::vector<std::unique_ptr<Parameter>> params;
    QList<Parameter *> list;
    for (const Kind &k : kKinds) {
        params.push_back(make(k));
        list << params.back().get();
    }
    params[4]->setGroupStart(true);
    params[4]->setGroupTitle(QStringLiteral("Later"));

    ParametersView view;
    view.setParameters(list, false);
    flushDeletes();
    for (size_t i = 0; i < params.size(); ++i) {
        SCOPED_TRACE(kKinds[i].name);
        ASSERT_EQ(params[i]->editors().size(), 1);
        IParameterWidget *editor = params[i]->editors().value(&view);
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->widgetType(), kKinds[i].widgetType);
        EXPECT_EQ(editor->id, int(i));
    }
    // Counts QObject rather than QWidget, so leaked layouts and other helpers show up too. The
    // second round also switches the view to read-only.
    const int first = view.findChildren<QObject *>().size();
    for (int round = 0; round < 2; ++round) {
        view.setParameters(list, round == 1);
        flushDeletes();
        EXPECT_EQ(view.findChildren<QObject *>().size(), first) << "round " << round;
    }
}
