/*
 * Shows an image parameter's file name and preview, and turns button clicks into signals of that
 * parameter. The widget never changes the picture itself: whoever handles those signals does, and
 * the parameter's valueChange brings the new state back into the form. A start-up function
 * registers this form as the parameter's editor and ties slider drags to the undo history.
 */
#include "sources/editor/imageparameterwidget.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "params/widgets/parametersview.h"
#include "params/widgets/slider.h"
#include "project/historystack.h"
#include "sources/imagesource.h"

ImageParameterWidget::ImageParameterWidget(QWidget *parent, ImageParameter *parameter)
    : QWidget(parent)
    , IParameterWidget(parent, parameter)
{
    setObjectName(QStringLiteral("ImageParameterWidget"));
    setWindowTitle(QStringLiteral("Form"));
    resize(187, 200);
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    labelText = new QPushButton(this);
    labelText->setObjectName(QStringLiteral("labelText"));
    labelText->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(labelText);

    label = new QLabel(this);
    label->setObjectName(QStringLiteral("label"));
    label->setFrameShape(QFrame::NoFrame);
    label->setFrameShadow(QFrame::Plain);
    label->setLineWidth(0);
    // The preview keeps the pixmap's own size, centred, and is not stretched to the label.
    label->setScaledContents(false);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);

    buttonRow = new QWidget(this);
    buttonRow->setObjectName(QStringLiteral("widget"));
    buttonRow->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(buttonRow);
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setSpacing(2);
    row->setContentsMargins(0, 2, 0, 0);
    pushButtonChange = new QPushButton(QStringLiteral("Change"), buttonRow);
    pushButtonChange->setObjectName(QStringLiteral("pushButtonChange"));
    pushButtonChange->setMinimumHeight(24);
    pushButtonDelete = new QPushButton(QStringLiteral("Remove"), buttonRow);
    pushButtonDelete->setObjectName(QStringLiteral("pushButtonDelete"));
    pushButtonDelete->setMinimumHeight(24);
    row->addWidget(pushButtonChange);
    row->addWidget(pushButtonDelete);
    layout->addWidget(buttonRow);

    // Fills the form once by hand, since valueChange reports later changes only. Without a
    // parameter it stays blank.
    imageChanged();
    // Read just once, so the parent must carry this property before the widget is built. No parent
    // or no such property means false.
    mediaManager = parent && parent->property("MEDIAMANAGER").toBool();
    connect(pushButtonChange, &QPushButton::clicked, this, &ImageParameterWidget::changeClicked);
    connect(pushButtonDelete, &QPushButton::clicked, this, &ImageParameterWidget::deleteClicked);
    if (mediaManager) {
        pushButtonChange->hide();
        pushButtonDelete->hide();
    }
    pushButtonDelete->setText(QStringLiteral("Detach"));
    if (parameter)
        connect(parameter, &Parameter::valueChange, this, &ImageParameterWidget::imageChanged);
    setFocusPolicy(Qt::NoFocus);
}

ImageParameter *ImageParameterWidget::imageParameter() const
{
    // The cast holds because the constructor accepts nothing but an ImageParameter. The result is
    // null once detached, so callers have to test it.
    return m_detached ? nullptr : static_cast<ImageParameter *>(m_parameter);
}

void ImageParameterWidget::setReadOnly(bool on)
{
    // Only the two buttons are disabled; the name and preview stay as they are. The row's enabled
    // flag is also the sole record of the read-only state.
    buttonRow->setEnabled(!on);
}

bool ImageParameterWidget::isReadOnly()
{
    // Qt reports a widget as disabled when its parent is, so a form inside a disabled panel reads
    // as read-only too.
    return !buttonRow->isEnabled();
}

void ImageParameterWidget::detach()
{
    IParameterWidget::detach();
    // Cuts what is connected to this widget's own signals. The parameter's valueChange is not
    // among them, so imageChanged() relies on its null test after a detach.
    disconnect();
    // Null stands for any signal and any slot: the buttons lose their links to this widget and
    // keep others.
    for (QPushButton *b : {pushButtonChange, pushButtonDelete})
        disconnect(b, nullptr, this, nullptr);
}

void ImageParameterWidget::imageChanged()
{
    ImageParameter *p = imageParameter();
    if (!p)
        return;
    label->setPixmap(p->previewPixmap());
    // Shows the name without its folder: "/clips/a.png" becomes "a.png".
    labelText->setText(QFileInfo(p->fileName()).fileName());
    update();
}

void ImageParameterWidget::changeClicked()
{
    // Emitted on the parameter, so listeners need to know only the parameter and not this widget.
    if (ImageParameter *p = imageParameter())
        emit p->changeImage();
}

void ImageParameterWidget::deleteClicked()
{
    if (ImageParameter *p = imageParameter())
        emit p->deleteImage();
}

void installEditorWidgets()
{
    installParameterEditors();
    ImageParameter::setEditorBuilder(
        [](ImageParameter *parameter, QWidget *host) -> IParameterWidget * {
            // The host becomes the Qt parent and so deletes the widget along with itself.
            return new ImageParameterWidget(host, parameter);
        });
    // The stack is taken at the press: a project replaced during a drag
    // does not receive the resume of the old one.
    static QPointer<HistoryStack> suspended;
    Slider::setHistoryHooks({[] {
                                 // Remembers the very stack that gets suspended, so that the
                                 // release resumes this one and not whichever is current by then.
                                 suspended = HistoryStack::instance();
                                 if (suspended)
                                     suspended->setSuspended(true);
                             },
                             [] {
                                 // The QPointer turns null when the stack is destroyed during the
                                 // drag, and the resume is then skipped.
                                 if (suspended)
                                     suspended->setSuspended(false);
                                 // Forgotten after use, so a release without a press before it
                                 // changes nothing.
                                 suspended = nullptr;
                             }});
}
