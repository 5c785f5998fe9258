/*
 * Loads the usbdmx64 library and looks up its FakeUsbDmx_ functions by name at each call, to plug
 * in interfaces by serial and read back their output, so load() has to succeed before any other
 * call.
 */
#pragma once
// Reaches the tests' usbdmx64 through the same name the editor loads.
#include <QByteArray>
#include <QLibrary>
#include <QStringList>

namespace kovra::test {

struct FakeUsbDmx
{
    QLibrary library{QStringLiteral("usbdmx64")};

    bool load() { return library.load(); }
    void setConnected(const QStringList &serials)
    {
        // Serials are packed back to back with no separator, cut or filled with '0' to 16
        // characters: "12" becomes "1200000000000000", and two serials make 32 bytes.
        QByteArray list;
        for (const QString &s : serials)
            list += s.toLatin1().leftJustified(16, '0', true);
        using Fn = void (*)(const char *, int);
        reinterpret_cast<Fn>(library.resolve("FakeUsbDmx_SetConnected"))(list.constData(), serials.size());
    }
    const unsigned char *output(const QString &serial)
    {
        using Fn = const unsigned char *(*)(const char *);
        return reinterpret_cast<Fn>(library.resolve("FakeUsbDmx_Output"))(serial.toLatin1().constData());
    }
    int mode(const QString &serial)
    {
        using Fn = int (*)(const char *);
        return reinterpret_cast<Fn>(library.resolve("FakeUsbDmx_Mode"))(serial.toLatin1().constData());
    }
    int opens()
    {
        using Fn = int (*)();
        return reinterpret_cast<Fn>(library.resolve("FakeUsbDmx_Opens"))();
    }
};

} // namespace kovra::test
