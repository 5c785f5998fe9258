#pragma once
#include "tools/basetool.h"

// Lists the current slice's colour-correction parameters in the tool panel;
// the canvas keeps its own point editing while it is current.
class ColorTool : public BaseTool
{
    Q_OBJECT
public:
    ColorTool();

    // Output map, slice editing.
    int modeMask() override { return 2; }
    bool acceptsPrimitive(Element *element) override;
    void activate() override;
    void deactivate() override;
    QList<Parameter *> parameters() override;

public slots:
    // The panel follows through the controller's focus handling.
    void currentAreaChanged() {}
};
