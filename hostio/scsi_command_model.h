// The SCSI disk's command set as SCSI_IOCTL_SEND_COMMAND reaches it in the
// fixture model (INQUIRY, MODE SENSE/SELECT, LOG SENSE, REQUEST SENSE).
#pragma once

#include "hostio/device_model.h"

namespace qarn {

// Runs the command in the record at arg ({u32 in, u32 out, cdb, data}, the
// reply from byte 8) on the disk: 0, or an errno value. `changed` is set when
// the disk's state changed and the model must be saved.
int ModelScsiSendCommand(ModelDisk& disk, void* arg, bool* changed);

}  // namespace qarn
