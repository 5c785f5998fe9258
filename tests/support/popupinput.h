#pragma once
// Picking an entry of a pop-up button as a user does: a press on the button,
// then one on the entry.
#include <gtest/gtest.h>
#include <QTest>

#include "params/widgets/popupbuttonwidget.h"
#include "support/testutil.h"

namespace kovra::test {

// Opens `menu` with a click at its centre, unless it is open, and clicks
// `entry` in its pop-up.
inline void pickFromPopup(PopupButtonWidget *menu, QWidget *entry)
{
    ASSERT_NE(entry, nullptr);
    if (!menu->isPopupVisible())
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->rect().center());
    ASSERT_TRUE(waitFor([&] { return menu->isPopupVisible() && entry->isVisible(); }, 5000));
    QTest::mouseClick(entry, Qt::LeftButton, Qt::NoModifier, entry->rect().center());
}

} // namespace kovra::test
