/*
 * Drives the image parameter's editor inside a real parameters panel, over an image source that a
 * factory loads from a PNG in a temporary directory. The fixture swaps the file dialog and the
 * sources host for lambdas that record what they are asked, so a test clicks a button and then
 * reads the counters, the assigned source and the factory's list. These hooks are set globally, so
 * set-up installs them before any source or panel exists and tear-down replaces them with empty
 * ones.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "sources/editor/imageparameterwidget.h"
#include "params/widgets/parametersview.h"
#include "core/workcontext.h"
#include "sources/imagesource.h"
#include "sources/sourcesfactory.h"
#include "sources/sourceshost.h"

namespace {

// An image source in a factory, shown in a panel with the dialog answered
// by the test.
struct ImageEditorFixture : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        first = dir.filePath(QStringLiteral("first.png"));
        second = dir.filePath(QStringLiteral("second.png"));
        ASSERT_TRUE(picture(64, 32).save(first));
        ASSERT_TRUE(picture(30, 20).save(second));

        kovra::SourcesHost host;
        host.assignToSelectedAreas = [this](AreaSource *s) { assigned = s; };
        host.demandUndoState = [this] { ++undoDemands; };
        kovra::setSourcesHost(host);
        // The answer is read when the dialog would open, so a test can change it between clicks.
        // An empty answer stands for a cancelled dialog.
        ImageSource::setFileChooser([this](QWidget *) {
            ++asked;
            return answer;
        });
        installEditorWidgets();

        // Each settings lookup gives back its fallback, so results do not depend on stored
        // settings.
        context = std::make_unique<WorkContext>(
            [](const QString &, const QVariant &fallback) { return fallback; });
        factory = new SourcesFactory(context.get());
        context->setSourcesFactory(factory);
        source = static_cast<ImageSource *>(factory->createAndLoad(AreaSource::TypeImage, first, QString()));
        ASSERT_NE(source, nullptr);
        ASSERT_TRUE(source->isLoaded());
    }
    void TearDown() override
    {
        // The panel goes first, as its editors refer to the source's parameters, and the context
        // goes last, as the factory was built on it.
        view.reset();
        delete factory;
        context.reset();
        // The installed lambdas capture this fixture and would point to a dead object if they
        // stayed.
        ImageSource::setFileChooser({});
        kovra::setSourcesHost(kovra::SourcesHost());
    }
    static QImage picture(int w, int h)
    {
        QImage image(w, h, QImage::Format_ARGB32);
        image.fill(Qt::red);
        return image;
    }
    // Finds the editor through the parameter's own map, keyed by the panel. The result is null if
    // the panel made no editor of this type, and it dies with the panel, which the next call
    // replaces.
    ImageParameterWidget *showPanel(bool readOnly = false, QWidget *parent = nullptr)
    {
        view = std::make_unique<ParametersView>(parent);
        view->setParameters(source->parameters(), readOnly);
        auto *editor = dynamic_cast<ImageParameterWidget *>(
            source->imageParameter()->editors().value(view.get()));
        return editor;
    }
    // Keeps the factory's order, which lets a test take the last entry as the newest source.
    QList<ImageSource *> imageSources() const
    {
        QList<ImageSource *> list;
        for (AreaSource *s : factory->sources())
            if (auto *image = qobject_cast<ImageSource *>(s))
                list << image;
        return list;
    }

    QTemporaryDir dir;
    QString first, second, answer;
    int asked = 0, undoDemands = 0;
    AreaSource *assigned = nullptr;
    std::unique_ptr<WorkContext> context;
    SourcesFactory *factory = nullptr;
    ImageSource *source = nullptr;
    std::unique_ptr<ParametersView> view;
};

} // namespace

TEST_F(ImageEditorFixture, PanelShowsTheImageEditor)
{
    ImageParameterWidget *editor = showPanel();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->widgetType(), int(0xF0001000u));
    EXPECT_EQ(editor->labelText->text(), QStringLiteral("first.png"));
    // The 64 x 32 picture is scaled to a width of 196, so its height is 196 * 32 / 64 = 98.
    EXPECT_EQ(editor->label->pixmap(Qt::ReturnByValue).size(), QSize(196, 98));
    EXPECT_EQ(editor->pushButtonDelete->text(), QStringLiteral("Detach"));
    EXPECT_FALSE(editor->pushButtonChange->isHidden());
    EXPECT_FALSE(editor->isReadOnly());
    EXPECT_EQ(editor->findChild<QPushButton *>(QStringLiteral("pushButtonChange")),
              editor->pushButtonChange);
}

TEST_F(ImageEditorFixture, ChangePicksAFileAndTheNewSourceLoadsIt)
{
    ImageParameterWidget *editor = showPanel();
    ASSERT_NE(editor, nullptr);
    // Set on the old source so that the checks below can tell whether the new one takes the values
    // over.
    source->smoothParameter()->setValue(true);
    source->fadeInParameter()->setValue(2.0);

    answer = second;
    QTest::mouseClick(editor->pushButtonChange, Qt::LeftButton);
    EXPECT_EQ(asked, 1);
    const QList<ImageSource *> images = imageSources();
    ASSERT_EQ(images.size(), 2);
    ImageSource *fresh = images.last();
    EXPECT_EQ(fresh->name(), second);
    EXPECT_TRUE(fresh->isLoaded());
    EXPECT_EQ(fresh->frameSize(), QSize(30, 20));
    EXPECT_EQ(fresh->imageParameter()->fileName(), second);
    EXPECT_TRUE(fresh->smoothParameter()->toBool());
    EXPECT_DOUBLE_EQ(fresh->fadeInParameter()->toDouble(), 2.0);
    EXPECT_EQ(assigned, fresh) << "the selected slices get the new picture";

    // The same file again, or a cancelled dialog, changes nothing.
    assigned = nullptr;
    // The panel still shows the old source, so "first" is the file it already has.
    for (const QString &a : {first, QString()}) {
        answer = a;
        QTest::mouseClick(editor->pushButtonChange, Qt::LeftButton);
        EXPECT_EQ(imageSources().size(), 2);
        EXPECT_EQ(assigned, nullptr);
    }
    // The dialog opened in both rounds too: 1 + 2 = 3.
    EXPECT_EQ(asked, 3);
}

TEST_F(ImageEditorFixture, DetachAsksForAnUndoPoint)
{
    ImageParameterWidget *editor = showPanel();
    ASSERT_NE(editor, nullptr);
    QTest::mouseClick(editor->pushButtonDelete, Qt::LeftButton);
    EXPECT_EQ(undoDemands, 1);
    EXPECT_EQ(asked, 0);
}

TEST_F(ImageEditorFixture, FollowsTheParameterUntilItIsGone)
{
    ImageParameterWidget *editor = showPanel();
    ASSERT_NE(editor, nullptr);
    source->imageParameter()->setValue(second);
    EXPECT_EQ(editor->labelText->text(), QStringLiteral("second.png"));
    // 196 * 20 / 30 is 130.67, cut down to 130.
    EXPECT_EQ(editor->label->pixmap(Qt::ReturnByValue).size(), QSize(196, 130));

    // The source goes; the editor stays in the panel until the next rebuild
    // and its buttons reach nothing.
    QPointer<ImageParameterWidget> alive(editor);
    factory->removeSource(source);
    delete source;
    source = nullptr;
    // The QPointer turns null if the editor was deleted along with the parameter, so this must
    // hold before the editor is used again.
    ASSERT_TRUE(alive);
    EXPECT_TRUE(editor->isDetached());
    answer = second;
    QTest::mouseClick(editor->pushButtonChange, Qt::LeftButton);
    QTest::mouseClick(editor->pushButtonDelete, Qt::LeftButton);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(undoDemands, 0);
}

TEST_F(ImageEditorFixture, ReadOnlyAndMediaConsole)
{
    ImageParameterWidget *editor = showPanel(true);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isReadOnly());
    EXPECT_FALSE(editor->buttonRow->isEnabled());

    QWidget console;
    console.setProperty("MEDIAMANAGER", true);
    // Declared after its parent, so it is destroyed first; the other way round the parent would
    // delete an object on the stack.
    ImageParameterWidget inConsole(&console, source->imageParameter());
    // The editor is never shown, so isVisible() would be false in any case; isHidden() tells that
    // the button itself is hidden.
    EXPECT_TRUE(inConsole.pushButtonChange->isHidden());
    EXPECT_TRUE(inConsole.pushButtonDelete->isHidden());
}
