#pragma once

class AreaSource;
class WorkContext;

// Makes the slices showing `source` the selection: the first of them
// becomes the current element, all are selected with their points.
void selectSlicesOf(WorkContext *context, AreaSource *source);
