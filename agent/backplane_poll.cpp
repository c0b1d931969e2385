/*
 * Fetches backplane and power-cage status bytes from the driver, decodes them and publishes the
 * results to the status rows. PollBackPlane walks the polling rows in order: a row with Item 1
 * gets the byte, BPTranslation decodes it into BackPlaneState or PowerStatus, and RowValue then
 * serves that row and its siblings from the decoded state. Item 1 therefore has to come before its
 * siblings, and for the listed plug families the plug command before the drive-power command. The
 * segment's configuration decides whether a part reads 0 or a live state. CheckPowerModuleConnect
 * later carries newly seen supplies back into that configuration.
 */
#include "agent/backplane_poll.h"

#include <cstring>

#include "abi/segment.h"
#include "agent/bay_ring.h"
#include "agent/hw_config.h"
#include "agent/intrusion_kick.h"
#include "agent/polling_list.h"
#include "agent/requests.h"
#include "common/config.h"
#include "common/message.h"
#include "common/shared_segment.h"
#include "common/sys_log.h"
#include "platform/sys_model.h"

namespace qarn {

int32_t PowerStatus[kPowerStatuses];
int32_t DetectedPowerModules = 0;

namespace {

// Plug-sense families (nBPStatusFamily): bays and bit sense.
struct PlugFamily {
    int32_t family;
    int bays;         // bays 1..bays read bits 0..bays-1
    bool lowIsDrive;  // a bit of 0 means a drive
};
// clang-format off
constexpr PlugFamily kPlugFamilies[] = {
    {1, 3, true},
    {2, 6, true},
    {3, 4, true},
};
// Stands for every family not listed above. IsPlugFamily recognises it by address, so PlugFamilyOf
// must go on returning references to these objects; a copy would make an unknown family look like
// a listed one.
constexpr PlugFamily kOtherPlugFamily = {0, 5, false};
// clang-format on

constexpr uint8_t kLedFanBit = 0x04;
constexpr uint8_t kDelayStartBit = 0x08;
constexpr uint8_t kRemoteStartBit = 0x10;

// The voltage scales are thousandths of a result unit per count: a byte of 186 gives 186 * 26896 /
// 1000 = 5002 on the 5 V input. The largest product, 255 * 60800 = 15504000, stays well inside
// int32.
constexpr int32_t kPlus5VScale = 26896;
constexpr int32_t kPlus12VScale = 60800;
constexpr int32_t kMilli = 1000;
constexpr int32_t kFanClock = 1350000;
constexpr int32_t kCraneFanDivisor = 4;
constexpr int32_t kFanDivisor = 2;

constexpr int kPowerRetries = 2;
constexpr int32_t kNoPowerCage = 0;
// The cages whose presence expander gives a status byte.
constexpr int32_t kCageExpander43 = 1;
constexpr int32_t kCageExpander41 = 3;

// PowerStatus entries.
enum PowerItem : int {
    kSupply1Plug = 0,
    kSupply1DC = 1,
    kSupply1AC = 2,
    kSupply2Plug = 3,
    kSupply2DC = 4,
    kSupply2AC = 5,
    kPowerFan = 6,
};

const SysModelInfo& Model() {
    return g_SysModel[g_nSysModelIndex];
}

int32_t Index(int32_t idsel1, int32_t idsel0) {
    // The select pairs (0,0), (0,1), (1,0) and (1,1) become 0, 1, 2 and 3.
    return idsel1 * 2 + idsel0;
}

// The daemon's state record of a backplane; a select code outside 0-3 has
// none, and its decode goes to a scratch record.
BPConf& State(int32_t idsel1, int32_t idsel0) {
    static BPConf scratch;
    int32_t index = Index(idsel1, idsel0);
    if (index < 0 || index >= static_cast<int32_t>(kBackplaneCount))
        return scratch;
    return BackPlaneState[index];
}

int32_t Bit(uint8_t b, int n) {
    return (b >> n) & 1;
}

// A state that counts only where the part is configured: bit + 1, else 0.
int32_t Configured(int32_t flag, int32_t bit) {
    // A configured part reads 1 for a clear bit and 2 for a set one, which keeps 0 free for a part
    // that is not configured. Only a flag of exactly 1 counts as configured.
    return flag == 1 ? bit + 1 : 0;
}

const PlugFamily& PlugFamilyOf(int32_t family) {
    for (const PlugFamily& f : kPlugFamilies) {
        if (f.family == family)
            return f;
    }
    return kOtherPlugFamily;
}

bool IsPlugFamily(int32_t family) {
    return &PlugFamilyOf(family) != &kOtherPlugFamily;
}

int32_t PowerModuleConnect() {
    int32_t* conf = Segment().hwConf;
    // Without a configuration the answer is 0, which makes PowerStatusTranslate report every
    // supply as not installed.
    return conf ? conf[kPowerModuleConnect] : 0;
}

// The value a row publishes, from the state its command's first row decoded.
int32_t RowValue(const LM78Attr& row) {
    const BPConf& s = State(row.IDSEL1, row.IDSEL0);
    const int item = row.Item;
    // Item counts from 1 and the state arrays from 0, so this check keeps item - 1 inside them; a
    // bay row outside the range publishes 0.
    const bool bayItem = item >= 1 && item <= kBPBays;
    switch (row.Command) {
        case BP_TEMPERATURE:
            return s.Temperature;
        case BP_DRIVE_PLUG:
            return bayItem ? s.DriveConnect[item - 1] : 0;
        case BP_DRIVE_POWER:
            return bayItem ? s.DriveBayPower[item - 1] : 0;
        case BP_CONFIG:
            return item == 1 ? s.LEDFanConnect : item == 2 ? s.RMTStart : s.DLYStart;
        case BP_FAN_STATUS:
            return item == 1 ? s.CoolingFan1Connect : s.CoolingFan2Connect;
        case BP_FAN1_SPEED:
            return s.CoolingFan1Speed;
        case BP_FAN2_SPEED:
            return s.CoolingFan2Speed;
        case BP_PLUS12V:
            return s.Plus12V;
        case BP_PLUS5V:
            return s.Plus5V;
        case BP_POWER_STATUS:
            return item >= 1 && item <= kPowerStatuses ? PowerStatus[item - 1] : 0;
        default:
            return 0;
    }
}

int32_t FanSpeed(int32_t enabled, uint8_t b) {
    // A zero byte would divide by zero below; it and 0xFF both read as speed 0. Otherwise speed
    // falls as the byte grows: 100 gives 1350000 / (100 * 4) = 3375 on BP_CRANE and 1350000 / (100
    // * 2) = 6750 elsewhere.
    if (enabled == 0 || b == 0 || b == 0xFF)
        return 0;
    int32_t divisor = Model().nBPType == BP_CRANE ? kCraneFanDivisor : kFanDivisor;
    return kFanClock / (b * divisor);
}

// The first row of a command asks the driver: 1 when the row got its byte.
bool CageHasStatusByte() {
    const int32_t cage = Model().SysModelCaps.nPowerCageType;
    return cage == kCageExpander43 || cage == kCageExpander41;
}

bool AskDriver(LM78Attr& row) {
    // The power command gets up to three attempts, other commands one. Each failed attempt raises
    // IoctlErrorCount, so a single pass can add three to it.
    const int tries = row.Command == BP_POWER_STATUS ? 1 + kPowerRetries : 1;
    for (int i = 0; i < tries; ++i) {
        if (PollingIoctl(GetBackPlaneStatusFromIDSELIoctl, &row) == 0)
            return true;
        ++row.IoctlErrorCount;
    }
    return false;
}

}  // namespace

BPConf SegmentBackPlane(int32_t index) {
    BPConf conf{};
    const char* table = Segment().backplaneTable;
    // Returns a copy, so callers keep one consistent record while they decode. If the table is
    // absent the record stays zero, and its Connect of 0 makes the polls skip the backplane.
    if (table && index >= 0 && index < static_cast<int32_t>(kBackplaneCount))
        std::memcpy(&conf, table + index * kBPConfSize, sizeof conf);
    return conf;
}

void ResetBackPlanePoll() {
    std::memset(PowerStatus, 0, sizeof PowerStatus);
    // At 0, CheckPowerModuleConnect leaves the configuration alone until a power byte has been
    // decoded again.
    DetectedPowerModules = 0;
}

void TransBPTemperature(int32_t idsel1, int32_t idsel0, uint8_t b, int32_t* value) {
    State(idsel1, idsel0).Temperature = b;
    *value = b;
}

void TransBPDrivePlug(int32_t idsel1, int32_t idsel0, uint8_t b) {
    const PlugFamily& f = PlugFamilyOf(Model().SysModelCaps.nBPStatusFamily);
    BPConf& s = State(idsel1, idsel0);
    for (int bay = 0; bay < kBPBays; ++bay) {
        // Bays the family lacks get the bit level that means no drive, so they come out as 0. For
        // family 1, byte 0x05 has bit 1 clear: only the second bay holds a drive, and bays from
        // the fourth on are filled with 1 and inverted to 0.
        int32_t bit = bay < f.bays ? Bit(b, bay) : (f.lowIsDrive ? 1 : 0);
        s.DriveConnect[bay] = f.lowIsDrive ? 1 - bit : bit;
    }
    // Must run while DriveConnect still holds plain 0 or 1. The tracker counts any nonzero word as
    // a drive, so after the recoding below an empty configured bay, then 1, would look occupied.
    TrackBayPlugChanges(idsel1, idsel0, Index(idsel1, idsel0));
    const BPConf conf = SegmentBackPlane(Index(idsel1, idsel0));
    // Final plug words: 0 not configured, 1 configured but empty, 2 drive present.
    for (int bay = 0; bay < kBPBays; ++bay)
        s.DriveConnect[bay] = Configured(conf.DriveConnect[bay], s.DriveConnect[bay]);
}

void TransBPDrivePower(int32_t idsel1, int32_t idsel0, uint8_t b) {
    const int32_t family = Model().SysModelCaps.nBPStatusFamily;
    const PlugFamily& f = PlugFamilyOf(family);
    BPConf& s = State(idsel1, idsel0);
    const BPConf conf = SegmentBackPlane(Index(idsel1, idsel0));
    for (int bay = 0; bay < kBPBays; ++bay) {
        int32_t powered = bay < f.bays ? Bit(b, bay) : 0;
        // Listed families have no power reading of their own here: the bay repeats its plug word,
        // which must already have been recoded by TransBPDrivePlug. For other families the bit
        // itself counts, giving 1 for off and 2 for on.
        if (conf.DriveConnect[bay] != 1)
            s.DriveBayPower[bay] = 0;
        else if (!IsPlugFamily(family))
            s.DriveBayPower[bay] = powered + 1;
        else  // the bay's final plug state, where the family has the bay
            s.DriveBayPower[bay] = bay < f.bays ? s.DriveConnect[bay] : 0;
    }
}

void TransBPLedFan(int32_t idsel1, int32_t idsel0, uint8_t b) {
    const int32_t type = Model().nBPType;
    const bool hasModule = type == BP_WREN || type == BP_FINCH_C;
    BPConf& s = State(idsel1, idsel0);
    // The remote-start and delay-start flags stay plain 0 or 1, while the module bit passes
    // through Configured and ends as 0, 1 or 2.
    int32_t module = hasModule && (b & kLedFanBit) ? 1 : 0;
    s.RMTStart = hasModule && (b & kRemoteStartBit) ? 1 : 0;
    s.DLYStart = hasModule && (b & kDelayStartBit) ? 1 : 0;
    s.LEDFanConnect = Configured(SegmentBackPlane(Index(idsel1, idsel0)).LEDFanConnect, module);
}

void TransBPCoolingFan(int32_t idsel1, int32_t idsel0, uint8_t b) {
    const int32_t type = Model().nBPType;
    // On other backplane types the byte is ignored, and a configured fan then reads 1, the same as
    // for a clear bit.
    const bool hasBits =
        type == BP_WREN || type == BP_FINCH_C || type == BP_CRANE || type == BP_EGRET;
    BPConf& s = State(idsel1, idsel0);
    const BPConf conf = SegmentBackPlane(Index(idsel1, idsel0));
    s.CoolingFan1Connect = Configured(conf.CoolingFan1Connect, hasBits ? Bit(b, 0) : 0);
    s.CoolingFan2Connect = Configured(conf.CoolingFan2Connect, hasBits ? Bit(b, 1) : 0);
}

void TransBPFan1Speed(int32_t idsel1, int32_t idsel0, uint8_t b, int32_t* value) {
    int32_t rpm = FanSpeed(Model().SysModelCaps.bBPFan1Speed, b);
    State(idsel1, idsel0).CoolingFan1Speed = rpm;
    *value = rpm;
}

void TransBPFan2Speed(int32_t idsel1, int32_t idsel0, uint8_t b, int32_t* value) {
    int32_t rpm = FanSpeed(Model().SysModelCaps.bBPFan2Speed, b);
    State(idsel1, idsel0).CoolingFan2Speed = rpm;
    *value = rpm;
}

void TransBPPlus12V(int32_t idsel1, int32_t idsel0, uint8_t b, int32_t* value) {
    // A model without this input reports 0 whatever the byte. A byte of 197 gives 197 * 60800 /
    // 1000 = 11977, the fraction being dropped.
    int32_t mv = Model().SysModelCaps.bBPPlus12V ? b * kPlus12VScale / kMilli : 0;
    State(idsel1, idsel0).Plus12V = mv;
    *value = mv;
}

void TransBPPlus5V(int32_t idsel1, int32_t idsel0, uint8_t b, int32_t* value) {
    int32_t mv = Model().SysModelCaps.bBPPlus5V ? b * kPlus5VScale / kMilli : 0;
    State(idsel1, idsel0).Plus5V = mv;
    *value = mv;
}

void PowerStatusTranslate(uint8_t b) {
    int32_t* p = PowerStatus;
    const int32_t cage = Model().SysModelCaps.nPowerCageType;
    // The plug and AC bits are active low and the DC and fan bits active high. Byte 0x30 means
    // both supplies plugged with AC and DC good and the fan bit clear; with both supplies
    // configured the entries become 2 and the fan 1.
    if (cage == kCageExpander43) {
        p[kSupply1Plug] = 1 - Bit(b, 0);
        p[kSupply2Plug] = 1 - Bit(b, 1);
        p[kSupply1AC] = 1 - Bit(b, 2);
        p[kSupply2AC] = 1 - Bit(b, 3);
        p[kSupply1DC] = Bit(b, 4);
        p[kSupply2DC] = Bit(b, 5);
        p[kPowerFan] = Bit(b, 6);
        // The shift binds tighter than the OR, so supply 1 lands in bit 0 and supply 2 in bit 1;
        // both present gives 3. This is taken before the configuration is applied, so a supply not
        // yet configured is still detected.
        DetectedPowerModules = (1 - Bit(b, 0)) | (1 - Bit(b, 1)) << 1;
    } else if (cage == kCageExpander41) {
        p[kSupply1Plug] = 1 - Bit(b, 7);
        p[kSupply2Plug] = 1 - Bit(b, 6);
        p[kSupply1AC] = 0;
        p[kSupply2AC] = 0;
        p[kSupply1DC] = Bit(b, 5);
        p[kSupply2DC] = Bit(b, 4);
        p[kPowerFan] = 0;
        DetectedPowerModules = (1 - Bit(b, 7)) | (1 - Bit(b, 6)) << 1;
    } else {
        std::memset(PowerStatus, 0, sizeof PowerStatus);
        return;
    }
    // The configured supplies are coded like the detected ones: 1, 2, or 3 for both. A supply seen
    // for the first time still reads 0 in this decode and shows its state once
    // CheckPowerModuleConnect has recorded it and another byte is decoded.
    const int32_t pm = PowerModuleConnect();
    for (int i : {kSupply1Plug, kSupply1DC, kSupply1AC}) p[i] = pm == 1 || pm == 3 ? p[i] + 1 : 0;
    for (int i : {kSupply2Plug, kSupply2DC, kSupply2AC}) p[i] = pm == 2 || pm == 3 ? p[i] + 1 : 0;
    p[kPowerFan] = pm != 0 ? p[kPowerFan] + 1 : 0;
    // This cage's byte gives no AC or fan state. The step above raised those zeros to 1, which
    // would read as failed, so they are put back to 0.
    if (cage == kCageExpander41) {
        p[kSupply1AC] = 0;
        p[kSupply2AC] = 0;
        p[kPowerFan] = 0;
    }
}

void BPTranslation(int32_t command, int32_t idsel1, int32_t idsel0, uint8_t b, int32_t* value) {
    switch (command) {
        case BP_TEMPERATURE:
            return TransBPTemperature(idsel1, idsel0, b, value);
        case BP_DRIVE_PLUG:
            return TransBPDrivePlug(idsel1, idsel0, b);
        case BP_DRIVE_POWER:
            return TransBPDrivePower(idsel1, idsel0, b);
        case BP_CONFIG:
            return TransBPLedFan(idsel1, idsel0, b);
        case BP_FAN_STATUS:
            return TransBPCoolingFan(idsel1, idsel0, b);
        // Accepted without decoding, so that it does not reach the default case and end the
        // daemon; RowValue gives 0 for it.
        case 34:
            return;
        case BP_FAN1_SPEED:
            return TransBPFan1Speed(idsel1, idsel0, b, value);
        case BP_FAN2_SPEED:
            return TransBPFan2Speed(idsel1, idsel0, b, value);
        case BP_PLUS12V:
            return TransBPPlus12V(idsel1, idsel0, b, value);
        case BP_PLUS5V:
            return TransBPPlus5V(idsel1, idsel0, b, value);
        case BP_POWER_STATUS:
            return PowerStatusTranslate(b);
        default:
            ExitWithMessage(kIdentAgent,
                            ComposeMessage("Error #37(Translation): No such Command(%d)!", command),
                            PassReplyOnExit::kNone);
    }
}

void PollBackPlane() {
    ApplyResetToDefault();
    if (Model().SysModelCaps.nLocatorLED != 0)
        GetLocatorLEDStatus();
    for (int i = kRowBackPlane1; i < kRowPower1Plug + kPowerRows; ++i) {
        LM78Attr& row = LM78Data[i];
        if (SegmentBackPlane(Index(row.IDSEL1, row.IDSEL0)).Connect == 0)
            continue;
        if (row.Item == 1) {
            // Only cages 1 and 3 have a status byte to decode; the others
            // would turn any answer into zeros, and a cage without an
            // expander costs three failed transfers a pass.
            if (row.Command == BP_POWER_STATUS && !CageHasStatusByte())
                continue;
            // A failed read skips only this row's publication. Its siblings carry on below and
            // publish the state left by the last good decode.
            if (!AskDriver(row))
                continue;
            // Only the low byte of Raw is status. Plug, configuration, fan-status and power
            // decoders leave row.Value alone; their results reach the status rows through
            // RowValue.
            BPTranslation(row.Command, row.IDSEL1, row.IDSEL0, static_cast<uint8_t>(row.Raw & 0xFF),
                          &row.Value);
        }
        if (LM78Link[i].StatusRow != nullptr)
            LM78Link[i].StatusRow->Value = RowValue(row);
    }
}

void CheckPowerModuleConnect() {
    int32_t* conf = Segment().hwConf;
    if (!conf)
        return;
    int32_t& pm = conf[kPowerModuleConnect];
    // The configuration only grows: 0 takes whatever was detected, and 1 or 2 becomes 3 when both
    // supplies are seen. With 1 configured and only supply 2 detected nothing changes, and a
    // supply pulled out stays configured and so reads as failed. The file is written only after a
    // change.
    if (DetectedPowerModules == 3 && pm != 3)
        pm = 3;
    else if (DetectedPowerModules != 0 && pm == 0)
        pm = DetectedPowerModules;
    else
        return;
    CreateHWConfFile();
}

}  // namespace qarn
