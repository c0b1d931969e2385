// The probe's call into the trap settings, which are not built yet.
#include "agent/hw_config.h"

namespace qarn {

// Stands for reading LM78ChassisIntrusionExist from snmp_trap.conf; without
// that file the word keeps its value, as it does when the file is missing.
void ReadChassisIntrusionTypeForProbe() {}

}  // namespace qarn
