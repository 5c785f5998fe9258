// The sensors are elements of the project document, which lies below the
// pixel mapping: their kinds and the figures' numbering are registered here
// before main, so every program and test that links the pixel mapping reads
// them.
#include <memory>
#include <vector>

#include "geometry/element.h"
#include "pixelmap/customvectorsensor.h"
#include "pixelmap/sensor.h"
#include "project/elementkinds.h"

namespace {

template <class S>
Element *readSensor(WorkContext *context, QDataStream &stream, int version)
{
    return new S(context, stream, version);
}

template <class S>
MapPrimitive *newSensor(WorkContext *context)
{
    return new S(context);
}

// The quiet spells of this thread, innermost last.
thread_local std::vector<std::unique_ptr<SensorFigure::QuietNumbers>> t_quiet;

const bool installed = [] {
    kovra::registerElementKind(ObjectTypeMatrixSensor, {readSensor<MatrixSensor>, newSensor<MatrixSensor>});
    // Line sensors are only read: nothing makes a new one.
    kovra::registerElementKind(ObjectTypeLineSensor, {readSensor<LineSensor>, {}});
    kovra::registerElementKind(ObjectTypeAutoMappingSensor, {readSensor<AutoMapSensor>, newSensor<AutoMapSensor>});
    kovra::registerElementKind(ObjectTypeCustomVectorSensor,
                               {readSensor<CustomVectorSensor>, newSensor<CustomVectorSensor>});
    kovra::setRecordNumbering({SensorFigure::nextFigureNumber, SensorFigure::resetNextFigureNumber, [](bool on) {
                                   if (on)
                                       t_quiet.push_back(std::make_unique<SensorFigure::QuietNumbers>());
                                   else if (!t_quiet.empty())
                                       t_quiet.pop_back();
                               }});
    return true;
}();

} // namespace

// Named by the library's link options, so that every program linking the
// library keeps this file and its registrations.
extern "C" bool kovra_pixelmap_sensor_kinds() { return installed; }
