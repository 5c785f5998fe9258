#pragma once
// Display numbers for the tests' own X servers.
//
// A server left to choose its number (-displayfd alone) takes the lowest
// one whose socket it can bind; in a network namespace of a test's own it
// cannot see the other servers' abstract sockets, takes ":0" like them and
// replaces their socket file in /tmp/.X11-unix. A client in yet another
// namespace (a slave editor) then reaches whichever server came last. So
// every server of the tests gets a number reserved here, held by a lock
// until the reservation ends (or its process does).

namespace kovra::test {

class DisplayReservation
{
public:
    // Reserves a number no other reservation holds; number() is -1 when
    // none is free.
    DisplayReservation();
    ~DisplayReservation();
    DisplayReservation(const DisplayReservation &) = delete;
    DisplayReservation &operator=(const DisplayReservation &) = delete;

    int number() const { return m_number; }

private:
    int m_fd = -1;
    int m_number = -1;
};

} // namespace kovra::test
