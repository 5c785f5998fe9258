#pragma once
// A key as the operator types it into a window of the editor.
#include <QApplication>
#include <QTest>
#include <QWidget>

namespace kovra::test {

// Another window of the test (an output, the pixel-mapping window) may take
// the focus at any time, and the editor's application-wide shortcuts only
// answer while one of its windows is active: the focus is given back to
// `target`'s window just before the key, with no event handled in between.
inline void typeKey(QWidget *target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QApplication::setActiveWindow(target->window());
    QTest::keyClick(target, key, modifiers);
}

} // namespace kovra::test
