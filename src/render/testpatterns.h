#pragma once
#include <QtGui/qopengl.h>

class QImage;
class KovraOpenGLFunctions;

// Projector set-up pictures painted with QPainter. The test painters keep
// their last picture and return a copy when asked for the same size again.
namespace kovra {

enum TestPatternKind { NoTestPattern = 0, GridPattern = 1, LinesPattern = 2, VerticalBarsPattern = 3,
                       HorizontalBarsPattern = 4 };

void drawTestPattern(QImage &image, int multiplier);
void drawLinesPattern(QImage &image);
void drawBarsPattern(QImage &image, bool vertical);

// One adjustment strip picture; the two halves are complementary.
void paintEdgePattern(QImage &image, bool firstHalf, bool vertical);
// Paints a strip and uploads it as a new RGBA texture (the caller deletes it);
// 0 for an empty size.
GLuint edgePatternTexture(KovraOpenGLFunctions *f, int width, int height, bool firstHalf, bool vertical);

} // namespace kovra
