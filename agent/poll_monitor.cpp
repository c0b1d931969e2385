/*
 * Runs the polling passes over the board sensors. Each pass applies a pending reset, then fetches
 * a row's raw byte through PollingIoctl, converts it into LM78Data and copies the result to the
 * status row linked in LM78Link. Fans take a side path: the model's numbering may send a reading
 * to another row than the one polled, so Translation publishes it itself and says so in
 * FanRowPublished. PollingListInit must have made the links first, because a value without a
 * status row stays in LM78Data and is not published.
 */
#include "agent/poll_monitor.h"

#include <iterator>
#include <utility>

#include "abi/orlo_ioctl.h"
#include "agent/hw_config.h"
#include "agent/polling_list.h"
#include "agent/requests.h"
#include "agent/translate.h"
#include "common/message.h"
#include "common/shared_segment.h"
#include "common/sys_log.h"
#include "platform/sys_model.h"

namespace qarn {

bool FanRowPublished = false;

namespace {

// While this is empty, CheckEventAction calls StartEventAction directly.
std::function<void(int)> g_eventActionStarter;

const ModelCaps& Model() {
    return g_SysModel[g_nSysModelIndex].SysModelCaps;
}

// Whether PollLM78 leaves a row alone: fans the model does not have (fans 1-3
// are always polled), the intrusion input of a model without one, and the
// temperature of a CPU socket the driver found empty.
bool SkipMainRow(int32_t code) {
    // Fan numbers count from 1 while codes count from kCodeFan1, hence the + 1. Code 43 is fan 4,
    // since 43 - 40 + 1 = 4, so a model with three fans skips it and a model with four polls it.
    if (code >= kCodeFan1 + 3 && code <= kCodeFan12)
        return Model().nSystemFans < code - kCodeFan1 + 1;
    if (code == kCodeChassis)
        return Model().bChassisIntrusion == 0;
    if (code == kCodeCPU1Temperature)
        return ProbedMBConf.LM78VCORE1Connect == 0;
    if (code == kCodeCPU2Temperature)
        return ProbedMBConf.LM78VCORE2Connect == 0;
    return false;
}

// A temperature above its warning-high limit starts the event action program,
// unless the last reading was 0 (nothing published yet), an event action ran
// or this source's countdown is already running.
void CheckEventAction(int row, int source, int runningSlot, int32_t value) {
    const LM78Links& link = LM78Link[row];
    const MibRow* warningHigh = link.ThresholdRow[kThresholdWarningHigh];
    const ConfSlot* slots = Segment().confSlots;
    if (link.StatusRow == nullptr || warningHigh == nullptr || slots == nullptr)
        return;
    // Translation gets here before PollLM78 publishes, so the status row still holds the previous
    // pass's reading; publishing first would defeat the test for 0. The limit itself does not
    // trigger: with a limit of 70, a reading of 70 does nothing and 71 starts the program.
    if (link.StatusRow->Value != 0 && value > warningHigh->Value &&
        slots[kSlotEventActionOccured].Value == 0 && slots[runningSlot].Value == 0) {
        if (g_eventActionStarter)
            g_eventActionStarter(source);
        else
            StartEventAction(source);
    }
}

// The fan reading goes to the row of the fan the model's numbering names.
void PublishFan(int32_t code, int32_t rpm) {
    // MapFanNumber gives an offset from the first fan row, not a fan number: a result of 2 means
    // row 10. The reading is stored in that row's record, so the record that was polled keeps its
    // old Value unless both are the same row.
    const int row = kRowFan1 + MapFanNumber(code);
    LM78Data[row].Value = rpm;
    if (LM78Link[row].StatusRow != nullptr)
        LM78Link[row].StatusRow->Value = rpm;
    FanRowPublished = true;
}

void Publish(int row) {
    if (LM78Link[row].StatusRow != nullptr)
        LM78Link[row].StatusRow->Value = LM78Data[row].Value;
}

}  // namespace

void SetEventActionStarter(std::function<void(int source)> starter) {
    g_eventActionStarter = std::move(starter);
}

bool HasSecondMonitor(int32_t chipType) {
    return chipType == kMonitorHX5810F || chipType == kMonitorHX5810FAlt ||
           chipType == kMonitorPC87366 || chipType == kMonitorHQ3;
}

// The fan conversions by code, fan 1 (code 40) first.
// clang-format off
constexpr int32_t (*kFanTranslations[])(uint8_t) = {
    LM78_Fan1Translate, LM78_Fan2Translate,  LM78_Fan3Translate,  LM78_Fan4Translate,
    LM78_Fan5Translate, LM78_Fan6Translate,  LM78_Fan7Translate,  LM78_Fan8Translate,
    LM78_Fan9Translate, LM78_Fan10Translate, LM78_Fan11Translate, LM78_Fan12Translate,
};
// clang-format on
static_assert(std::size(kFanTranslations) == kCodeFan12 - kCodeFan1 + 1);

// The temperature cases convert first and then check the fresh *value against the limit. Fan codes
// leave *value untouched, so a caller must look at FanRowPublished before using it.
void Translation(int32_t code, uint8_t raw, int32_t* value) {
    switch (code) {
        case kCodeVcore1:
            LM78_Vcore1Translate(raw, value);
            return;
        case kCodeVcore2:
            LM78_Vcore2Translate(raw, value);
            return;
        case kCode3V:
            LM78_3VTranslate(raw, value);
            return;
        case kCode5V:
            LM78_5VTranslate(raw, value);
            return;
        case kCode12V:
            LM78_12VTranslate(raw, value);
            return;
        case kCodeN12V:
            LM78_N12VTranslate(raw, value);
            return;
        case kCodeN5V:
            LM78_N5VTranslate(raw, value);
            return;
        case kCodeTemperature:
            LM78_TempTranslate(raw, value);
            CheckEventAction(kRowTemperature, kEventSourceSystemTemp, kSlotEventActionSystemTemp,
                             *value);
            return;
        case kCodeChassis:
            LM78_ChassisStatusTranslate(raw, value);
            return;
        case kCodeCPU1Temperature:
            LM78_CPU1TempTranslate(raw, value);
            CheckEventAction(kRowCPU1Temperature, kEventSourceCPU1Temp, kSlotEventActionCPU1Temp,
                             *value);
            return;
        case kCodeCPU2Temperature:
            LM78_CPU2TempTranslate(raw, value);
            CheckEventAction(kRowCPU2Temperature, kEventSourceCPU2Temp, kSlotEventActionCPU2Temp,
                             *value);
            return;
        default:
            break;
    }
    // The code is turned into a table index, so code 43 picks entry 3, LM78_Fan4Translate.
    if (code >= kCodeFan1 && code <= kCodeFan12) {
        PublishFan(code, kFanTranslations[code - kCodeFan1](raw));
        return;
    }
    ExitWithMessage(kIdentAgent, ComposeMessage("Error #38(Translation): No such Port(%d)!", code),
                    PassReplyOnExit::kNone);
}

void HX810_Translation(int32_t port, uint8_t raw, int32_t* value) {
    switch (port) {
        case kPort5VSB:
            HX810_5VSBTranslate(raw, value);
            return;
        case kPortCMOSBattery:
            HX810_CMOSBatteryTranslate(raw, value);
            return;
        case kPort2dot5V:
            HX810_2dot5VTranslate(raw, value);
            return;
        case kPort1dot5V:
            HX810_1dot5VTranslate(raw, value);
            return;
        case kPortNVRAMBattery:
            HX810_NVRAMBatteryTranslate(raw, value);
            return;
        case kPort3VSB:
            HX810_3VSBTranslate(raw, value);
            return;
        default:
            ExitWithMessage(kIdentAgent,
                            ComposeMessage("Error #40(HX810_Translation): No such Port(%d)!", port),
                            PassReplyOnExit::kNone);
    }
}

void PollLM78() {
    ApplyResetToDefault();
    for (int row = kRowTemperature; row <= kRowCPU2Temperature; ++row) {
        LM78Attr& r = LM78Data[row];
        // Cleared for each row, because Translation only ever sets it. Left over from a fan, it
        // would keep the chassis and CPU temperature rows that follow from being published.
        FanRowPublished = false;
        if (SkipMainRow(r.Code))
            continue;
        if (PollingIoctl(LM78_GetValue, &r) < 0) {
            // A failed read leaves Value and the status row at the last good reading, and the pass
            // goes on with the next row.
            ++r.IoctlErrorCount;
            continue;
        }
        Translation(r.Code, static_cast<uint8_t>(r.Raw & 0xFF), &r.Value);
        if (!FanRowPublished)
            Publish(row);
    }
}

// No row is skipped here, so the caller has to ask HasSecondMonitor first. None of these ports is
// a fan, so each converted value is published on its own row.
void PollHX810() {
    ApplyResetToDefault();
    for (int row = kRow5VSB; row < kRow5VSB + kExtraVoltageRows; ++row) {
        LM78Attr& r = LM78Data[row];
        if (PollingIoctl(LM78_GetValue, &r) < 0) {
            ++r.IoctlErrorCount;
            continue;
        }
        HX810_Translation(r.Code, static_cast<uint8_t>(r.Raw & 0xFF), &r.Value);
        Publish(row);
    }
}

}  // namespace qarn
