#pragma once
#include <QDialog>
#include <QList>

#include "pixelmap/pixelmappingelement.h"

class PixelDeviceController;
class QTabWidget;
class ButtonWidget;

// "Change a device of destination": one tab per controller with its element
// chooser, editing a copy that is written back on OK only.
class PixelMappingElementForm : public QDialog
{
    Q_OBJECT
public:
    PixelMappingElementForm(QWidget *parent, PixelMappingElement &element,
                            const QList<PixelDeviceController *> &controllers);

    QTabWidget *tabs() const { return m_tabs; }
    ButtonWidget *okButton() const { return m_ok; }
    ButtonWidget *cancelButton() const { return m_cancel; }
    const PixelMappingElement &workingCopy() const { return m_copy; }

private:
    QList<PixelDeviceController *> m_controllers;
    PixelMappingElement &m_element;
    PixelMappingElement m_copy;
    QTabWidget *m_tabs = nullptr;
    ButtonWidget *m_ok = nullptr;
    ButtonWidget *m_cancel = nullptr;
};
