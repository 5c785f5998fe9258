/*
 * Hands out a new OSCPort and keeps no pointer to it.
 */
#include "control/oscinput.h"

#include "control/osc/oscport.h"

namespace kovra {

OSCPort *createOscInputPort(quint16 port)
{
    return new OSCPort(QHostAddress::Any, QHostAddress::Any, port);
}

} // namespace kovra
