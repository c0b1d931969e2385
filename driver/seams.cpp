#include "driver/seams.h"

#include <mutex>

namespace qarn {

namespace {

std::mutex g_hookMutex;
SeamHook g_hook;

void Seam(const char* name) {
    SeamHook hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_hook;
    }
    if (hook)
        hook(name);
}

// Until the backplane families exist every model runs the null family: each
// request is done without a value and leaves the caller's record as it came,
// so a probe of a position reports what the caller sent (nothing connected).
int32_t NoneStatus(LM78Attr*, int32_t) {
    Seam("GetBackPlaneStatusFromIDSEL");
    return 1;
}
int32_t NoneCtl(BPConf*, int32_t) {
    Seam("CtlBackPlaneFromIDSEL");
    return 1;
}
int32_t NoneCtlScsi(BPConf*, int32_t, int32_t) {
    Seam("CtlBackPlaneFromSCSIID");
    return 1;
}

// The four positions' select codes (IDSEL1, IDSEL0), fixed by the board.
constexpr int32_t kPositionSelect[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
void NoneStep() {}

const BackPlaneDriverOps kAbsentBackPlaneOps = {
    NoneStep, NoneStep, NoneStep, NoneStep, NoneStatus, NoneCtl, NoneCtlScsi,
};

}  // namespace

void SetSeamHook(SeamHook hook) {
    std::lock_guard lock(g_hookMutex);
    g_hook = std::move(hook);
}

int32_t QARNSMB_IPMI_CheckIPMIExist() {
    Seam("QARNSMB_IPMI_CheckIPMIExist");
    return 0;
}
int32_t QARNSMB_IPMI_ReadCommand(uint8_t, uint8_t, uint8_t, uint8_t*) {
    Seam("QARNSMB_IPMI_ReadCommand");
    return 0;
}
int32_t QARNSMB_IPMI_WriteCommand(uint8_t, uint8_t, uint8_t, uint8_t*) {
    Seam("QARNSMB_IPMI_WriteCommand");
    return 0;
}

void ClearChassisIntrusion() {
    Seam("ClearChassisIntrusion");
}
int32_t SetMBFanSpeedGrade(int32_t, uint8_t) {
    Seam("SetMBFanSpeedGrade");
    return 0;
}
void SetDivisor(int32_t, int32_t) {
    Seam("SetDivisor");
}

const BackPlaneDriverOps& RunningBackPlaneOps() {
    return kAbsentBackPlaneOps;
}
void scabp_main() {
    Seam("scabp_main");
}
int32_t GetBackPlaneFromIDSEL(int32_t idsel1, int32_t idsel0, int32_t* position) {
    Seam("GetBackPlaneFromIDSEL");
    for (int32_t p = 0; p < 4; ++p) {
        if (kPositionSelect[p][0] == idsel1 && kPositionSelect[p][1] == idsel0) {
            *position = p;
            return 1;
        }
    }
    return 0;
}
int32_t GetBackPlaneSlotFromSCSIID(int32_t, int32_t*, int32_t*) {
    Seam("GetBackPlaneSlotFromSCSIID");
    return 0;
}
int32_t Heron_CtlBackPlaneFromIDSEL(BPConf*, int32_t) {
    Seam("Heron_CtlBackPlaneFromIDSEL");
    return 0;
}
int32_t GetIpmiSEEPROM(uint8_t, uint8_t, FruInfoRecord*) {
    Seam("GetIpmiSEEPROM");
    return 0;
}
int32_t GetBackplane1Fru(FruInfoRecord*) {
    Seam("GetBackplane1Fru");
    return 0;
}
int32_t GetPowerCageFru(FruInfoRecord*) {
    Seam("GetPowerCageFru");
    return 0;
}
uint8_t GetLocatorLEDStatus() {
    Seam("GetLocatorLEDStatus");
    return 0;
}

int32_t QARNSMB_IPMI_SEL_SetTime(uint32_t) {
    Seam("QARNSMB_IPMI_SEL_SetTime");
    return 0;
}
int32_t QARNSMB_IPMI_SEL_GetEntry(uint16_t, uint8_t*) {
    Seam("QARNSMB_IPMI_SEL_GetEntry");
    return kNoValue;
}
int32_t QARNSMB_IPMI_SEL_AddEntry(const uint8_t*) {
    Seam("QARNSMB_IPMI_SEL_AddEntry");
    return 0;
}
int32_t QARNSMB_IPMI_SEL_Erase() {
    Seam("QARNSMB_IPMI_SEL_Erase");
    return 0;
}
int32_t QARNSMB_IPMI_SEL_DeleteFirst() {
    Seam("QARNSMB_IPMI_SEL_DeleteFirst");
    return 0;
}
int32_t QARNSMB_IPMI_SEL_GetUsage() {
    Seam("QARNSMB_IPMI_SEL_GetUsage");
    return kNoValue;
}

void ASR_Init() {
    Seam("ASR_Init");
}
void ASR_Enable() {
    Seam("ASR_Enable");
}
void ASR_Disable() {
    Seam("ASR_Disable");
}
void ASR_ResetTimer() {
    Seam("ASR_ResetTimer");
}

int32_t AutoAdjustSwitchChassisFan() {
    Seam("AutoAdjustSwitchChassisFan");
    return 0;
}
int32_t MessageLedControl(int32_t) {
    Seam("MessageLedControl");
    return 1;
}

}  // namespace qarn
