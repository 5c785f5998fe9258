#pragma once

class OSCPacket;

// Error codes of a rejected datagram, as logged after "OSC error:".
enum OscParseError {
    OscNoError = 0,
    OscBadAddress = 1,
    OscBadTypeTags = 2,
    OscBadArgument = 3,
    OscUnknownTag = 4,
    OscBadBundle = 8,
    OscBadLength = 9,
};

// Parses one received datagram strictly: any malformation rejects it whole.
// Returns a new message, a bundle holding every message of the datagram
// (nested bundles flattened), or null; `error` receives the code.
OSCPacket *parseOscPacket(const char *data, int length, int *error = nullptr);
