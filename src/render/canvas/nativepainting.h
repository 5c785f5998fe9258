#pragma once
// Fixed-function GL inside a QPainter on a GL widget: the painter's device
// transform becomes the model-view matrix, so GL draws in widget pixels.
class KovraOpenGLFunctions;
class QPainter;

void setupNativePainting(QPainter &painter, KovraOpenGLFunctions *f);
void endNativePainting(QPainter &painter, KovraOpenGLFunctions *f);
