/*
 * Checks how parameters hand out editors and how ParametersView arranges, updates and rebuilds
 * them. A parameter keeps one editor per host widget, so calling createWidget again with the view
 * serves here as a lookup of the editor already placed. Most panel tests share three parameters,
 * of which the second opens a collapsed group. The last two tests click real buttons and count the
 * calls to the parameter's change callback.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QSpacerItem>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "params/parameter.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/parametersview.h"
#include "params/widgets/slidebox.h"

namespace {

// Delivers pending deleteLater requests by hand, since no event loop runs in these tests and the
// child counts would otherwise include widgets already given up.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

std::unique_ptr<Parameter> makeParam(const QString &name, int type, const QVariant &value)
{
    return std::make_unique<Parameter>(name, type, true, value, Parameter::ChangeCallback());
}

// A stands alone, B opens a collapsed group, and C has no group start of its own, so it falls into
// B's group. Each test gets fresh parameters.
struct PanelFixture : ::testing::Test
{
    void SetUp() override
    {
        installParameterEditors();
        a = makeParam(QStringLiteral("A"), Parameter::TYPE_BOOL, true);
        b = makeParam(QStringLiteral("B"), Parameter::TYPE_STRING, QStringLiteral("x"));
        b->setGroupStart(true);
        b->setGroupTitle(QStringLiteral("Group B"));
        b->setGroupCollapsed(true);
        c = makeParam(QStringLiteral("C"), Parameter::TYPE_BOOL, false);
    }
    std::unique_ptr<Parameter> a, b, c;
};

TEST_F(PanelFixture, CreateWidgetReusesEditorPerHost)
{
    QWidget h1, h2;
    IParameterWidget *e1 = a->createWidget(&h1);
    ASSERT_NE(e1, nullptr);
    // The host is the key: the same host returns the same editor, while a second host gets its
    // own.
    EXPECT_EQ(a->createWidget(&h1), e1);
    IParameterWidget *e2 = a->createWidget(&h2);
    EXPECT_NE(e2, e1);
    EXPECT_EQ(a->editors().size(), 2);
    EXPECT_EQ(e1->widgetType(), 1);
}

TEST_F(PanelFixture, DestroyingParameterDetachesEditors)
{
    QWidget host;
    IParameterWidget *e = a->createWidget(&host);
    // The editor belongs to the host, so the pointer is still valid here; it only loses its link
    // to the parameter.
    a.reset();
    EXPECT_TRUE(e->isDetached());
    EXPECT_EQ(e->parameter(), nullptr);
}

TEST_F(PanelFixture, GroupLayout)
{
    ParametersView view;
    view.setParameters({a.get(), b.get(), c.get()}, false);
    QVBoxLayout *layout = view.layoutOfEditors();
    // A, spacing 2, box, stretch.
    ASSERT_EQ(layout->count(), 4);
    EXPECT_EQ(layout->itemAt(0)->widget(), a->createWidget(&view)->widget());
    ASSERT_NE(layout->itemAt(1)->spacerItem(), nullptr);
    EXPECT_EQ(layout->itemAt(1)->spacerItem()->sizeHint().height(), 2);
    auto *box = qobject_cast<SlideBox *>(layout->itemAt(2)->widget());
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isExpanded());
    EXPECT_EQ(box->headerButton()->text(), QStringLiteral("Group B"));
    // Both are looked up by createWidget, which returns the existing editor. C sits in the box
    // although only B starts a group.
    EXPECT_TRUE(box->isAncestorOf(b->createWidget(&view)->widget()));
    EXPECT_TRUE(box->isAncestorOf(c->createWidget(&view)->widget()));
    // Ids follow the position in the list passed to setParameters, not the position within the
    // group.
    EXPECT_EQ(b->createWidget(&view)->id, 1);
    EXPECT_EQ(c->createWidget(&view)->id, 2);

    // A group at the top gets no spacing above it.
    view.setParameters({b.get(), c.get()}, false);
    EXPECT_TRUE(qobject_cast<SlideBox *>(layout->itemAt(0)->widget()));
}

TEST_F(PanelFixture, ToggleIsRememberedByTheParameter)
{
    ParametersView view;
    view.setParameters({a.get(), b.get(), c.get()}, false);
    auto *box = qobject_cast<SlideBox *>(view.layoutOfEditors()->itemAt(2)->widget());
    ASSERT_NE(box, nullptr);
    box->headerButton()->click();
    // The click is written back to B, the parameter that starts the group, and that is what lets
    // the open state survive a rebuild.
    EXPECT_FALSE(b->isGroupCollapsed());
    view.setParameters({a.get(), b.get(), c.get()}, false);
    // The box is fetched again, as the rebuild need not keep the earlier one.
    box = qobject_cast<SlideBox *>(view.layoutOfEditors()->itemAt(2)->widget());
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isExpanded());
}

TEST_F(PanelFixture, ReadOnlyAndVisibility)
{
    ParametersView view;
    QWidget *header = new QWidget;
    view.setHeaderWidget(header);
    c->setReadOnly(true);
    a->setVisible(false);
    view.setParameters({a.get(), b.get(), c.get()}, true);
    EXPECT_FALSE(header->isEnabled());
    // With the view read-only, B's editor is locked though B itself is not. Once the view is
    // writable again, C stays locked by its own flag.
    EXPECT_TRUE(b->createWidget(&view)->isReadOnly());
    view.setParameters({a.get(), b.get(), c.get()}, false);
    EXPECT_TRUE(header->isEnabled());
    EXPECT_FALSE(b->createWidget(&view)->isReadOnly());
    EXPECT_TRUE(c->createWidget(&view)->isReadOnly());
    view.show();
    // isHidden tells whether the widget itself was hidden, whatever its parents do. The editor
    // keeps its place in the layout, so its index is not negative.
    EXPECT_TRUE(a->createWidget(&view)->widget()->isHidden());
    EXPECT_FALSE(view.layoutOfEditors()->indexOf(a->createWidget(&view)->widget()) < 0);
}

TEST_F(PanelFixture, RebuildingLeaksNoWidgets)
{
    ParametersView view;
    view.setParameters({a.get(), b.get(), c.get()}, false);
    flushDeletes();
    // The baseline is taken after a flush, so that leftovers of the first build don't raise it and
    // mask a leak.
    const int first = view.findChildren<QWidget *>().size();
    QWidget *editorA = a->createWidget(&view)->widget();
    for (int round = 0; round < 2; ++round) {
        view.setParameters({a.get(), b.get(), c.get()}, false);
        flushDeletes();
        EXPECT_EQ(view.findChildren<QWidget *>().size(), first) << "round " << round;
        EXPECT_EQ(view.findChildren<SlideBox *>().size(), 1);
    }
    EXPECT_EQ(a->createWidget(&view)->widget(), editorA) << "editors are reused";

    // Editors of parameters left out stay for reuse; a dropped group's box goes.
    view.setParameters({a.get()}, false);
    flushDeletes();
    EXPECT_EQ(view.findChildren<SlideBox *>().size(), 0);
    EXPECT_EQ(b->editors().size(), 1);
    // A parameter that is gone takes its editor with the next rebuild.
    c.reset();
    // Three editors existed; C's goes with its parameter, leaving two. B's still counts though B
    // is not in the list.
    view.setParameters({a.get()}, false);
    flushDeletes();
    EXPECT_EQ(view.placedWidgets().size(), 2);
}

TEST(PanelEditors, PanelButtonsAnnounceEveryPress)
{
    installParameterEditors();
    // Declared before the parameter because its callback refers to both locals, which must outlive
    // it.
    int calls = 0;
    QVariant last;
    Parameter p(QStringLiteral("Row"), Parameter::TYPE_PANEL, true,
                QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")},
                [&](const QVariant &v) {
                    ++calls;
                    last = v;
                });
    ParametersView view;
    view.setParameters({&p}, false);
    IParameterWidget *editor = p.createWidget(&view);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->widgetType(), 7);
    const auto buttons = editor->widget()->findChildren<ButtonWidget *>();
    ASSERT_EQ(buttons.size(), 3);
    buttons[2]->click();
    EXPECT_EQ(p.toInt(), 2);
    // The value is already 2, so this press changes nothing, yet it must still reach the callback:
    // two calls, both with 2.
    buttons[2]->click();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(last.toInt(), 2);
}

TEST(PanelEditors, TriggerButtonCallsOnEveryClick)
{
    installParameterEditors();
    int calls = 0;
    Parameter p(QStringLiteral("Go"), Parameter::TYPE_TRIGGER, true, 0,
                [&](const QVariant &) { ++calls; });
    QWidget host;
    auto *button = dynamic_cast<ButtonWidget *>(p.createWidget(&host));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("Go"));
    button->click();
    // A trigger has no new value to report, so the second click must call back just like the
    // first.
    button->click();
    EXPECT_EQ(calls, 2);
}

} // namespace
