// The SCSI disk's command set as SCSI_IOCTL_SEND_COMMAND reaches it in the
// fixture model (INQUIRY, MODE SENSE/SELECT, LOG SENSE, REQUEST SENSE), from
// what a disk with Informational Exceptions does. Its state lives in the
// disk's extra keys (all optional):
//   ie_dexcpt, ie_perf (0/1), ie_mrie: the Informational Exceptions Control
//     mode page; a MODE SELECT of that page changes them
//   ie_log (default 1): the disk has the Informational Exceptions log page
//   ie_loglen0 (1): that page reads with a page length of 0
//   ie_asc, ie_ascq: the last informational exception (5Dh: failure
//     prediction threshold exceeded), reported by the log page and, while
//     exceptions are on, by REQUEST SENSE
//   mode_select: the last MODE SELECT as hex, command bytes then data
#pragma once

#include "hostio/device_model.h"

namespace qarn {

// Runs the command in the record at arg ({u32 in, u32 out, cdb, data}, the
// reply from byte 8) on the disk: 0, or an errno value. `changed` is set when
// the disk's state changed and the model must be saved.
int ModelScsiSendCommand(ModelDisk& disk, void* arg, bool* changed);

}  // namespace qarn
