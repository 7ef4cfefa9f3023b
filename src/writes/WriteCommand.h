#pragma once
// The write command the poll cycle runs at the end of a pass for pendingDev: takes the request
// from the table, acknowledges it and sends it in the request form of the device's area kind.
#include "devtable/DevTable.h"
#include "link/DeviceCall.h"
#include "link/PortLink.h"
#include "platform/NamedMutex.h"

namespace dravensil {

// Outcome of a write command, handed to the after-write bookkeeping.
struct WriteFlags {
    bool writeTaken = false;   // the command was taken from the table
    bool writeAcked = false;   // the last request of the command was acknowledged
    bool requestSeen = false;  // a host's request waited (modes 1 and 3): read the device next
};

// Runs the write command for the device: an enabled, online device with a write mode. The
// request is taken and acknowledged in table under one hold of dbMutex; the flags go to the
// after-write bookkeeping.
WriteFlags WriteCommand(PortLink& link, DeviceCall device, DevTable& table, NamedMutex& dbMutex);

}  // namespace dravensil
