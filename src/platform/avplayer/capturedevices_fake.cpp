#include "platform/avplayer/capturedevices.h"

namespace kovra::av {

void FakeCaptureDeviceLayer::mapInput(InputSpec *spec, QVariantHash *formatOptions)
{
    if (spec->format == QLatin1String("v4l2") && lavfiFor.contains(spec->url)) {
        spec->format = QStringLiteral("lavfi");
        spec->url = lavfiFor.value(spec->url);
        formatOptions->clear();
        return;
    }
    mapScreenGrab(spec, formatOptions);
}

} // namespace kovra::av
