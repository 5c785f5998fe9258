/*
 * Adds the current slice's colour parameters to those BaseTool supplies. parameters() looks up the
 * current element on every call and keeps nothing, so a missing project or an element that is not
 * a slice gives just the base list.
 */
#include "tools/colortool.h"

#include "geometry/area.h"
#include "params/parameter.h"
#include "project/project.h"

ColorTool::ColorTool()
    : BaseTool(tr("Color"), QStringLiteral("COLOR"), QImage(QStringLiteral(":/img/images/color_btn_icon.png")))
{
}

bool ColorTool::acceptsPrimitive(Element *element)
{
    return element && element->isKind(KindSlice);
}

void ColorTool::activate()
{
    if (Project *p = project())
        connect(p, &Project::currentPrimitiveChanged, this, &ColorTool::currentAreaChanged, Qt::UniqueConnection);
}

void ColorTool::deactivate()
{
    if (Project *p = project())
        disconnect(p, &Project::currentPrimitiveChanged, this, &ColorTool::currentAreaChanged);
}

QList<Parameter *> ColorTool::parameters()
{
    QList<Parameter *> list = BaseTool::parameters();
    Project *p = project();
    Element *current = p ? p->currentElement() : nullptr;
    if (!current || !current->isKind(KindSlice))
        return list;
    // Their own change handling updates the slice: no undo point from here.
    const QList<Parameter *> colour = static_cast<Area *>(current)->colourParameters();
    if (colour.isEmpty())
        return list;
    // The first colour parameter carries the group heading, hence the empty check before it.
    colour.first()->setGroupStart(true);
    colour.first()->setGroupTitle(tr("Color correction"));
    return list + colour;
}
