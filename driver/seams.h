// Stand-ins for the driver components that come later: the management
// controller, intrusion and fan grades, backplanes, IPMI services, watchdog,
// chassis fans, LEDs, and the platform look-ups. Each does nothing and answers as the component
// does when the hardware is absent. A component that lands moves its declarations into its own
// header and deletes its stand-ins from seams.cpp.
#pragma once

#include <cstdint>
#include <functional>

#include "abi/orlo_ioctl.h"
#include "driver/board_config.h"
#include "driver/model_detect.h"

namespace qarn {

inline constexpr int32_t kNoValue = 9999;  // a count or identifier with no value

// Management controller: the bus layer hands it every transfer when one
// was found at load. 1 done, 0 failed.
int32_t QARNSMB_IPMI_CheckIPMIExist();
int32_t QARNSMB_IPMI_ReadCommand(uint8_t channel, uint8_t address, uint8_t reg, uint8_t* value);
int32_t QARNSMB_IPMI_WriteCommand(uint8_t channel, uint8_t address, uint8_t reg, uint8_t* value);

// Chassis intrusion and fan speed grades.
void ClearChassisIntrusion();
int32_t SetMBFanSpeedGrade(int32_t fan, uint8_t grade);
void SetDivisor(int32_t fan, int32_t divisor);

// Backplane framework: the running model's row of backplane operations.
struct BackPlaneDriverOps {
    void (*CheckBackPlaneDrive)();
    void (*CheckBackPlaneLEDFan)();
    void (*Test)();
    void (*CheckBackPlane)();
    int32_t (*GetBackPlaneStatusFromIDSEL)(LM78Attr* attr, int32_t position);
    int32_t (*CtlBackPlaneFromIDSEL)(BPConf* conf, int32_t position);
    int32_t (*CtlBackPlaneFromSCSIID)(BPConf* conf, int32_t position, int32_t bay);
};
const BackPlaneDriverOps& RunningBackPlaneOps();
void scabp_main();
int32_t GetBackPlaneFromIDSEL(int32_t idsel1, int32_t idsel0, int32_t* position);
int32_t GetBackPlaneSlotFromSCSIID(int32_t scsiId, int32_t* position, int32_t* bay);
int32_t Heron_CtlBackPlaneFromIDSEL(BPConf* conf, int32_t position);
int32_t GetIpmiSEEPROM(uint8_t channel, uint8_t address, FruInfoRecord* fru);
int32_t GetBackplane1Fru(FruInfoRecord* fru);
int32_t GetPowerCageFru(FruInfoRecord* fru);
uint8_t GetLocatorLEDStatus();

// IPMI services.
int32_t QARNSMB_IPMI_SEL_SetTime(uint32_t seconds);
int32_t QARNSMB_IPMI_SEL_GetEntry(uint16_t id, uint8_t record[kSelRecordBytes]);
int32_t QARNSMB_IPMI_SEL_AddEntry(const uint8_t record[kSelRecordBytes]);
int32_t QARNSMB_IPMI_SEL_Erase();
int32_t QARNSMB_IPMI_SEL_DeleteFirst();
int32_t QARNSMB_IPMI_SEL_GetUsage();

// ASR watchdog.
void ASR_Init();
void ASR_Enable();
void ASR_Disable();
void ASR_ResetTimer();

// Chassis-fan switching and LEDs.
int32_t AutoAdjustSwitchChassisFan();
int32_t MessageLedControl(int32_t command);

// Every stand-in reports its name here before it answers, so tests can see
// which ran, in which order, and hold one in place.
using SeamHook = std::function<void(const char* seam)>;
void SetSeamHook(SeamHook hook);

}  // namespace qarn
