// The fixture back-end of HostDevices: the md driver and SCSI layer of the
// model in $QARN_ROOT/hostio/model (hostio/device_model.h).
#pragma once

#include <memory>

#include "hostio/host_devices.h"

namespace qarn {

// Whether this process's root has a model file.
bool FixtureDevicesWanted();
std::unique_ptr<HostDevices> MakeFixtureDevices();

}  // namespace qarn
