// The management controller's services: detection at load, SMBus devices
// reached through it, and its event log. Until the controller interfaces are
// built, every service answers as on a board without a controller.
#pragma once

#include <cstdint>

#include "abi/orlo_ioctl.h"

namespace qarn::orlo {

// The bus layer hands every transfer to the controller when one was found at
// load. 1 done, 0 failed.
int32_t QARNSMB_IPMI_CheckIPMIExist();
int32_t QARNSMB_IPMI_ReadCommand(uint8_t channel, uint8_t address, uint8_t reg, uint8_t* value);
int32_t QARNSMB_IPMI_WriteCommand(uint8_t channel, uint8_t address, uint8_t reg, uint8_t* value);

// The system event log.
int32_t QARNSMB_IPMI_SEL_SetTime(uint32_t seconds);
int32_t QARNSMB_IPMI_SEL_GetEntry(uint16_t id, uint8_t record[kSelRecordBytes]);
int32_t QARNSMB_IPMI_SEL_AddEntry(const uint8_t record[kSelRecordBytes]);
int32_t QARNSMB_IPMI_SEL_Erase();
int32_t QARNSMB_IPMI_SEL_DeleteFirst();
int32_t QARNSMB_IPMI_SEL_GetUsage();

}  // namespace qarn::orlo
