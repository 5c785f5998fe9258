#pragma once
#include <QMap>
#include <QString>

#include "sources/capdeviceinfo.h"

// The video capture devices of the system, keyed by their path. On this
// system they are the Video4Linux2 devices (kind 7, at least 640 x 480 at
// 24 frames per second).
QMap<QString, CapDeviceInfo> listDirectShowVideoDevices();
// The capture cards with their input display modes, keyed by name; empty
// (with one log line) when the card driver is not installed.
QMap<QString, CapDeviceInfo> decklinkDevices();
