#pragma once
#include <QList>
#include <QMap>
#include <QString>
#include <functional>

#include "pixelmap/pixelmappingelement.h"

class ButtonWidget;
class QObject;
class QVBoxLayout;
class QWidget;
struct Fixture;

// One device's row in a fixture chooser, with its fixtures in order.
struct FixtureChooserDevice
{
    int id = 0;
    QString title;
    QList<const Fixture *> fixtures;
};

// The element chooser of the fixture-based controllers: a tree of devices
// with their fixtures ("Device", "Start ch.", "Finish ch.", "Length"),
// sorted by device, the current element's row selected. Picking a fixture
// row calls `choose` (device id, fixture id) with `context` as receiver.
QWidget *buildFixtureChooser(QWidget *parent, const QList<FixtureChooserDevice> &devices,
                             const PixelMappingElement &current, QObject *context,
                             std::function<void(int deviceId, int fixtureId)> choose);

// The panel widgets of one fixture row, without their connections: the
// title button in the program's fixture button group, "Offset", "Pixel
// type" and "Pixels" with their editors, and the total label.
// A maximum width of 0 leaves a spin box unlimited.
QWidget *buildFixtureRowWidgets(Fixture *f, QWidget *parent, int offsetMax, int pixelsMax, int offsetWidth,
                                int pixelsWidth);

// "Fixture list", the layout for the fixture rows and the "Add fixture" and
// "Delete" buttons, appended to a device panel's layout.
struct FixtureListSection
{
    QVBoxLayout *list = nullptr;
    ButtonWidget *add = nullptr;
    ButtonWidget *remove = nullptr;
};
FixtureListSection addFixtureListSection(QWidget *panel, QVBoxLayout *layout);

// Hides and lets go of every widget in the layout (a port's or interface's
// settings area).
void clearWidgetLayout(QVBoxLayout *layout);

// Deletes the fixtures; their rows too while their panel is alive (a panel
// deleted first took them with it).
void deleteFixtures(QMap<int, Fixture *> &fixtures, bool panelAlive);

// Shows the fixture's title as selected without running its click.
void showFixtureSelected(Fixture *f);
// The spin boxes take the fixture's offset and pixel count quietly.
void showFixtureValues(Fixture *f);
