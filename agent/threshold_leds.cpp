// The front-panel LEDs of the Heron panels and the message LED, as the
// threshold pass and the start-up drive them.
#include <cstring>

#include "abi/orlo_ioctl.h"
#include "agent/mib_table.h"
#include "agent/polling_list.h"
#include "agent/threshold.h"
#include "common/message.h"
#include "common/sys_log.h"
#include "platform/sys_model.h"

namespace qarn {

namespace {

// The model is looked up afresh on each call, so g_nSysModelIndex must already name the running
// model when the first LED function is called, InitPanelLeds included.
const ModelCaps& Model() {
    return g_SysModel[g_nSysModelIndex].SysModelCaps;
}

// The Heron panel codes do not depend on the board position, so every panel
// LED request names backplane 1.
void PanelLed(int32_t command, const char* failure) {
    // Value-initialised, so fields of the request that are not set below reach the driver as zero
    // and not as stack contents.
    BPConf request{};
    request.Command = command;
    request.IDSEL1 = 0;
    request.IDSEL0 = 0;
    if (PollingIoctl(CtlBackPlaneFromIDSELIoctl, &request) < 0)
        ExitWithMessage(kIdentAgent, failure, PassReplyOnExit::kNone);
}

// Tests the model first, so a model whose nMsgLEDType is 0 makes no driver request and logs no
// error. Callers may therefore use the MessageLed functions on every model.
void MessageLed(int32_t value, const char* failure) {
    if (Model().nMsgLEDType == 0)
        return;
    // The request passes the address of its argument, so the value needs a variable of its own.
    int32_t arg = value;
    if (PollingIoctl(LightMessageLED, &arg) < 0)
        WriteSysLog(kIdentAgent, failure);
}

constexpr int32_t MESSAGE_LED_OFF = 0;
constexpr int32_t MESSAGE_LED_ON = 1;
constexpr int32_t MESSAGE_LED_FLASH = 2;

enum class PanelLedKind { kNone, kFan, kThermal, kPower };

// The LED a row stands for on panel forms 1 and 2, by its identifier after
// the private subtree.
struct PanelLedRow {
    // The part of the row's OID after kMibBaseOid, with its leading dot; compared whole.
    const char* oid;
    PanelLedKind form1;
    PanelLedKind form2;
};
// The .17.x rows and .14.7 stand for the thermal LED on form 1 but share the fan LED on form 2.
// Rows .14.1 to .14.6 have an LED only on form 2. Form 1 therefore never yields kPower and form 2
// never yields kThermal, which matches the LEDs that InitPanelLeds resets for each form.
constexpr PanelLedRow kPanelLedRows[] = {
    {".17.1", PanelLedKind::kThermal, PanelLedKind::kFan},
    {".17.4", PanelLedKind::kThermal, PanelLedKind::kFan},
    {".17.7", PanelLedKind::kThermal, PanelLedKind::kFan},
    {".17.10", PanelLedKind::kThermal, PanelLedKind::kFan},
    {".14.7", PanelLedKind::kThermal, PanelLedKind::kFan},
    {".2.6", PanelLedKind::kFan, PanelLedKind::kFan},
    {".6.1", PanelLedKind::kFan, PanelLedKind::kFan},
    {".6.6", PanelLedKind::kFan, PanelLedKind::kFan},
    {".8.2.7", PanelLedKind::kFan, PanelLedKind::kFan},
    {".8.3.7", PanelLedKind::kFan, PanelLedKind::kFan},
    {".8.4.7", PanelLedKind::kFan, PanelLedKind::kFan},
    {".8.5.7", PanelLedKind::kFan, PanelLedKind::kFan},
    {".14.1", PanelLedKind::kNone, PanelLedKind::kPower},
    {".14.2", PanelLedKind::kNone, PanelLedKind::kPower},
    {".14.3", PanelLedKind::kNone, PanelLedKind::kPower},
    {".14.4", PanelLedKind::kNone, PanelLedKind::kPower},
    {".14.5", PanelLedKind::kNone, PanelLedKind::kPower},
    {".14.6", PanelLedKind::kNone, PanelLedKind::kPower},
};

// Strips the base OID and looks for the rest in kPanelLedRows. For example, suffix .14.3 gives
// kPower on form 2 and kNone on form 1. A row outside the subtree, a suffix not in the table and a
// form other than 1 or 2 all give kNone.
PanelLedKind PanelLedOf(const LM78Attr& attr, int32_t form) {
    const std::size_t baseLen = std::strlen(kMibBaseOid);
    if (std::strncmp(attr.OID, kMibBaseOid, baseLen) != 0)
        return PanelLedKind::kNone;
    const char* relative = attr.OID + baseLen;
    // The comparison must cover the whole suffix: a prefix match would take .17.10 for .17.1.
    for (const PanelLedRow& r : kPanelLedRows)
        if (std::strcmp(relative, r.oid) == 0)
            return form == 1 ? r.form1 : form == 2 ? r.form2 : PanelLedKind::kNone;
    return PanelLedKind::kNone;
}

}  // namespace

void Heron_FanLedFailed() {
    PanelLed(
        COOLING_FAN_FAILED,
        "Error #63(Heron_FanLedFailed): CtlBackPlaneFromIDSELIoctl [COOLING_FAN_FAILED] ioctl error!");
}
void Heron_FanLedOk() {
    PanelLed(COOLING_FAN_OK,
             "Error #64(Heron_FanLedOk): CtlBackPlaneFromIDSELIoctl [COOLING_FAN_OK] ioctl error!");
}
void Heron_ThermalLedFailed() {
    PanelLed(
        THERMAL_FAIL,
        "Error #65(Heron_ThermalLedFailed): CtlBackPlaneFromIDSELIoctl [THERMAL_FAIL] ioctl error!");
}
void Heron_ThermalLedOk() {
    PanelLed(THERMAL_OK,
             "Error #66(Heron_ThermalLedOk): CtlBackPlaneFromIDSELIoctl [THERMAL_OK] ioctl error!");
}
void Heron_PowerLedFailed() {
    PanelLed(
        POWER_FAIL,
        "Error #67(Heron_PowerLedFailed): CtlBackPlaneFromIDSELIoctl [POWER_FAIL] ioctl error!");
}
void Heron_PowerLedOk() {
    PanelLed(POWER_OK,
             "Error #68(Heron_PowerLedOk): CtlBackPlaneFromIDSELIoctl [POWER_OK;] ioctl error!");
}

void MessageLedOff() {
    MessageLed(MESSAGE_LED_OFF,
               "Error #81(Heron_FanLedOk): LightMessageLED [MESSAGE_LED_OFF] ioctl error!");
}
void MessageLedOn() {
    MessageLed(MESSAGE_LED_ON,
               "Error #82(MessageLedOn): LightMessageLED [MESSAGE_LED_ON] ioctl error!");
}
void MessageLedFlash() {
    MessageLed(MESSAGE_LED_FLASH,
               "Error #83(MessageLedFlash): LightMessageLED [MESSAGE_LED_FLASH] ioctl error!");
}

// Resets just the LEDs the panel form can show; any other form gets no panel request. The message
// LED is put off in every case, and MessageLed itself skips models without one.
void InitPanelLeds() {
    const int32_t form = Model().nBPFormFactor;
    if (form == 1) {
        Heron_ThermalLedOk();
        Heron_FanLedOk();
    } else if (form == 2) {
        Heron_FanLedOk();
        Heron_PowerLedOk();
    }
    MessageLedOff();
}

// Any nonzero alarm lights the failed state, but only the value 1 is counted.
void UpdatePanelLeds(int row, int alarm) {
    if (row < 0 || row >= kLM78DataRows)
        return;
    const LM78Attr& attr = LM78Data[row];
    switch (PanelLedOf(attr, Model().nBPFormFactor)) {
        case PanelLedKind::kFan:
            alarm ? Heron_FanLedFailed() : Heron_FanLedOk();
            break;
        case PanelLedKind::kThermal:
            alarm ? Heron_ThermalLedFailed() : Heron_ThermalLedOk();
            break;
        case PanelLedKind::kPower:
            alarm ? Heron_PowerLedFailed() : Heron_PowerLedOk();
            break;
        case PanelLedKind::kNone:
            break;
    }
    // An inclusive range test, so it relies on the utilisation kinds being numbered without a gap
    // of other kinds between kKindHostRate and kKindMDExist.
    const bool utilisation = attr.Kind >= kKindHostRate && attr.Kind <= kKindMDExist;
    // Stands outside the switch so that a row in alarm counts even when it has no panel LED.
    if (alarm == 1 && !utilisation)
        ++AlarmCount;
}

}  // namespace qarn
