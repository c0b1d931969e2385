#include "hostio/scsi_command_model.h"

#include <cerrno>

namespace qarn {

// No command set yet: the disk refuses every command, as one without a
// pass-through would.
int ModelScsiSendCommand(ModelDisk&, void*, bool*) {
    return EINVAL;
}

}  // namespace qarn
