// Drives the desktop keep-awake layer from commands on stdin: "request"
// (answered "ok"), "quit" (or end of input) releases and exits.
#include "platform/keepawake.h"

#include <QCoreApplication>
#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    {
        auto keepAwake = kovra::platform::createSystemKeepAwake(QStringLiteral("KeepAwakeProbe"));
        std::string line;
        while (std::getline(std::cin, line) && line != "quit") {
            if (line == "request")
                keepAwake->requestKeepAwake();
            std::printf("ok\n");
            std::fflush(stdout);
        }
    }
    return 0;
}
