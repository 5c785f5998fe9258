/*
 * Counts the non-null frames handed to the pixel-mapping window; a request to reveal an element
 * has no effect.
 */
#include "outputs/pixelmappingform.h"

PixelMappingForm::PixelMappingForm(WorkContext *context, QWidget *parent) : QWidget(parent), m_workContext(context)
{
    setWindowTitle(QStringLiteral("Pixel mapping"));
}

void PixelMappingForm::processFrame(QOpenGLFramebufferObject *frame)
{
    if (frame)
        ++m_frames;
}

void PixelMappingForm::ensureViewVisible(int elementId) { Q_UNUSED(elementId) }
