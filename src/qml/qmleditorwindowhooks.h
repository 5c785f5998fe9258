#pragma once
#include <functional>

class QMLEditorSource2;
class QMLEditorWindow;

// How a scene source drives its editor window; the window's file fills
// these in, so that the source's code needs no widget classes.
struct QMLEditorWindowHooks
{
    std::function<QMLEditorWindow *(QMLEditorSource2 *)> create;
    std::function<void(QMLEditorWindow *)> destroy = [](QMLEditorWindow *) {};
    std::function<void(QMLEditorWindow *)> show = [](QMLEditorWindow *) {};
    std::function<void(QMLEditorWindow *)> raise = [](QMLEditorWindow *) {};
    std::function<void(QMLEditorWindow *)> repaint = [](QMLEditorWindow *) {};
    std::function<bool(QMLEditorWindow *)> isVisible = [](QMLEditorWindow *) { return false; };
    std::function<void(QMLEditorWindow *, bool)> setFullScreen = [](QMLEditorWindow *, bool) {};
};

QMLEditorWindowHooks &qmlEditorWindowHooks();
