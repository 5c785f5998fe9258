#pragma once
#include <QString>

namespace kovra {

// A form control with the object name its slots are bound by.
template <class Widget>
Widget *named(Widget *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

} // namespace kovra
