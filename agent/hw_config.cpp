/*
 * Loads the board's hardware description into the segment, from orlo_hw.conf when it opens and
 * from driver ioctls when it is missing, and publishes backplane rows from it. Probe results land
 * first in ProbedMBConf and BackPlaneState; LM78ReConfigure and BPReConfigure copy them on into
 * the segment, while ReConfigureNoSM writes the file from them without touching the segment. The
 * model has to be selected with MODEL_SetModelParameters before sensor flags or backplane texts
 * are set, because those steps read the selected g_SysModel row. A failed ioctl ends the process.
 */
#include "agent/hw_config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "agent/polling_list.h"
#include "agent/traps.h"
#include "common/config.h"
#include "common/exec_command.h"
#include "common/message.h"
#include "common/shared_segment.h"
#include "common/sys_log.h"
#include "common/sys_path.h"
#include "platform/sys_model.h"

namespace qarn {

MBConfData ProbedMBConf;
BPConf BackPlaneState[kBackplaneCount];

namespace {

constexpr char kMibBase[] = ".1.3.6.1.4.1.32473.1";
constexpr char kBackPlaneSummaryOid[] = ".1.3.6.1.4.1.32473.1.8.1.0";
constexpr char kWebManagementScript[] = "/etc/init.d/httpd_vesk";

// The models that lack some of the ten sensors; 0 marks a missing one.
struct SensorConnectException {
    int32_t modelId;
    SensorConnectRow row;
};
//                     3V 5V 12V CMOS 2.5 1.5 NVRAM 5VSB 3VSB SysTemp
constexpr SensorConnectException kSensorConnectExceptions[] = {
    {13, {{1, 1, 1, 0, 0, 0, 0, 1, 1, 1}}},  // Clevan
    {14, {{1, 1, 1, 0, 0, 0, 0, 1, 1, 1}}},  // Fenrow
    {15, {{1, 1, 1, 1, 0, 0, 0, 1, 0, 0}}},  // Fenrow-M
    {30, {{1, 1, 1, 1, 0, 0, 0, 1, 0, 1}}},  // Fenrow-M2
};

// MBConfData words of the flags, in the table's order.
constexpr int kSensorConnectWords[kSensorConnectFlags] = {
    k3VConnect,     k5VConnect,           k12VConnect,  kCMOSBatteryConnect, k2dot5VConnect,
    k1dot5VConnect, kNVRAMBatteryConnect, k5VSBConnect, k3VSBConnect,        kSysTempConnect,
};

// Columns of a backplane group .8.m: bay j's plug and power rows, its SCSI id.
constexpr int kBayPlugColumn[kBPBays] = {31, 34, 37, 40, 43, 52};
// The first five bays step by three columns, but the sixth jumps from 42 and 45 on to 54, so the
// columns are looked up and not computed.
constexpr int kBayPowerColumn[kBPBays] = {33, 36, 39, 42, 45, 54};
constexpr int kBayScsiIdColumn[kBPBays] = {32, 35, 38, 41, 44, 53};

// Indexed like the backplane table. Each text carries its own separator at the end, so they can be
// appended one after another.
constexpr const char* kBackPlaneOnline[kBackplaneCount] = {
    "<BackPlaneOne> is on-line; ",
    "<BackPlaneTwo> is on-line; ",
    "<BackPlaneThree> is on-line; ",
    "<BackPlaneFour> is on-line; ",
};

// unique_ptr calls its deleter for non-null pointers only, so a failed open does not reach fclose.
struct FileCloser {
    void operator()(std::FILE* fp) const { std::fclose(fp); }
};

// A view of the segment's words, not a copy: a write through the reference changes the segment at
// once.
MBConfData& SegmentMBConf() {
    return *reinterpret_cast<MBConfData*>(Segment().hwConf);
}

BPConf* SegmentBackPlanes() {
    return reinterpret_cast<BPConf*>(Segment().backplaneTable);
}

// Treats the record as an array of 32-bit words, so that keys and loops can address fields by
// number. The word number is not checked; callers must keep it inside the record.
int32_t& BPConfWord(BPConf& record, int word) {
    return reinterpret_cast<int32_t*>(&record)[word];
}

// Just the lowest bit of each argument counts, which keeps the result in 0..3. IDSEL1 = 1 with
// IDSEL0 = 0 gives 2, the third backplane.
int BackPlaneIndex(int32_t idsel1, int32_t idsel0) {
    return (idsel1 & 1) * 2 + (idsel0 & 1);
}

std::string BackPlaneOid(int index, int column) {
    char oid[64];
    std::snprintf(oid, sizeof oid, "%s.8.%d.%d.0", kMibBase, index + 2, column);
    return oid;
}

// Needed beside SensorConnectTable, which answers an unknown id with all ten sensors present.
bool ModelIdNamesRow(int32_t modelId) {
    return modelId >= 0 && modelId < kSysModelCount;
}

// The presence value of a MIB row: a configured part reads 2, else 0.
int32_t PresenceValue(int32_t connect) {
    // 1 becomes 2; 0 and every other value, such as 2 or -1, become 0.
    return connect == 1 ? connect + 1 : 0;
}

// Stores one orlo_hw.conf line into the word its writer takes it from.
void StoreHwConfLine(const ConfLine& line) {
    // The key table decides the destination. An unknown key ends the process, so a misspelt line
    // cannot pass unnoticed.
    const HwConfKey* key = FindHwConfKey(line.key);
    if (key == nullptr)
        ExitWithMessage(
            kIdentAgent,
            ComposeNamedMessage("Error #9(ReadMBConfig): No such tag(%s) in orlo_hw.conf!",
                                "Error #8(ReadMBConfig): No such tag(%-80s) in orlo_hw.conf!",
                                line.key),
            PassReplyOnExit::kNone);
    const int32_t value = ConfValueToInt(line.value);
    // A negative backplane number marks a board key; any other value is the index into the
    // backplane table.
    if (key->backplane < 0) {
        SetMBConfWord(SegmentMBConf(), key->word, value);
        // The model is selected as soon as its line is read, so that later steps find its row in
        // g_SysModel.
        if (key->word == kSystemModel)
            MODEL_SetModelParameters(value);
        return;
    }
    BPConfWord(SegmentBackPlanes()[key->backplane], key->word) = value;
    if (key->word == 0)
        SetOIDValue(BackPlaneOid(key->backplane, 1).c_str(), value);
}

// The segment's rows of backplane i from its configuration words.
void PublishBackPlaneRows(int i) {
    const BPConf& bp = SegmentBackPlanes()[i];
    SetOIDValue(BackPlaneOid(i, 1).c_str(), bp.Connect);
    SetOIDValue(BackPlaneOid(i, 28).c_str(), PresenceValue(bp.LEDFanConnect));
    SetOIDValue(BackPlaneOid(i, 29).c_str(), PresenceValue(bp.CoolingFan1Connect));
    SetOIDValue(BackPlaneOid(i, 30).c_str(), PresenceValue(bp.CoolingFan2Connect));
    // A bay's plug and power rows start from the same value: DriveConnect 1 sets both to 2,
    // anything else sets both to 0.
    for (int bay = 0; bay < kBPBays; ++bay) {
        const int32_t value = PresenceValue(bp.DriveConnect[bay]);
        SetOIDValue(BackPlaneOid(i, kBayPlugColumn[bay]).c_str(), value);
        SetOIDValue(BackPlaneOid(i, kBayPowerColumn[bay]).c_str(), value);
    }
}

// A re-probed backplane's presence rows report afresh; its temperature,
// start and voltage rows keep their state.
void ClearPresenceAlarms(int i) {
    // The rows lie in blocks of kBackPlaneRows per backplane, so backplane 2 starts two blocks
    // after the first.
    const int first = kRowBackPlane1 + kBackPlaneRows * i;
    for (int offset = kBPRowLEDFan; offset < kBackPlaneRows; ++offset) {
        // Both ends of the skipped range are included. Offsets below the LED fan row are left
        // alone too, as the loop starts there.
        if (offset >= kBPRowRMTStart && offset <= kBPRowPlus12V)
            continue;
        LM78Data[first + offset].LastEvent = 0;
        LM78Data[first + offset].LastEventTime = 0;
    }
}

}  // namespace

// Searches the exception list first and falls back to all ones, so a new model needs an entry only
// if it lacks a sensor.
SensorConnectRow SensorConnectTable(int32_t modelId) {
    for (const SensorConnectException& e : kSensorConnectExceptions)
        if (e.modelId == modelId)
            return e.row;
    SensorConnectRow all;
    for (int32_t& flag : all.Flag) flag = 1;
    return all;
}

// Runs one of two paths to fill the segment, then does the steps common to both. An open failure
// other than a missing file exits, so a file that exists but cannot be opened is not replaced by
// probe results.
void ReadMBConfig() {
    LoadSnmpdBinPath();
    const std::string path = std::string(ReadConfPath("ConfPath")) + "/orlo_hw.conf";
    std::unique_ptr<std::FILE, FileCloser> fp(OpenConfFile(SysPath(path)));
    if (fp != nullptr) {
        const ConfLineErrors errors = {
            kIdentAgent,
            "Error #11(ReadMBConfig): Can't find '=' in 80 column!",
            "Error #10(ReadMBConfig): Can't find ending symbol in 80 column!",
            false,
        };
        ForEachConfLine(fp.get(), errors, StoreHwConfLine);
        fp.reset();
        // StoreHwConfLine does not build the summary text, so it is made once here, after all
        // lines are in. On the probe path BPReConfigure makes it.
        SetBackPlaneOnlineString();
    } else if (errno == ENOENT) {
        // The board comes first because it stores SystemModel, which SetModelSensorConnects reads
        // below. The file is created last, once the block and the backplane table are filled.
        LM78ReConfigure();
        BPReConfigure(0, 0);
        BPReConfigure(0, 1);
        BPReConfigure(1, 0);
        BPReConfigure(1, 1);
        SetModelSensorConnects();
        CreateHWConfFile();
    } else {
        ExitWithMessage(kIdentAgent,
                        ComposeNamedMessage("Error #13(ReadMBConfig): Can't open %s!",
                                            "Error #12(ReadMBConfig): Can't open %-80s!", path),
                        PassReplyOnExit::kNone);
    }

    // The ioctl takes its argument from ProbedMBConf, so the segment's intrusion setting,
    // whichever path supplied it, must be copied there before the call.
    ProbedMBConf.LM78ChassisIntrusionExist = SegmentMBConf().LM78ChassisIntrusionExist;
    if (PollingIoctl(PassChassisConfIoctl, &ProbedMBConf) < 0)
        ExitWithMessage(
            kIdentAgent,
            ComposeMessage("Error #14(ReadMBConfig): PassChassisConfIoctl ioctl error!"),
            PassReplyOnExit::kNone);
    SetBackPlaneModelInfo();
}

void LM78ReConfigureNoSM() {
    if (PollingIoctl(CheckMBConfIoctl, &ProbedMBConf) < 0)
        ExitWithMessage(
            kIdentAgent,
            ComposeMessage("Error #52(LM78ReConfigureNoSM): CheckMBConfIoctl ioctl error!"),
            PassReplyOnExit::kNone);
}

// Copies field by field and not as a whole block: words it does not name, such as the sensor
// flags, keep their segment values.
void LM78ReConfigure() {
    LM78ReConfigureNoSM();
    MBConfData& conf = SegmentMBConf();
    conf.WBLM78Connect = ProbedMBConf.WBLM78Connect;
    // The intrusion input is a setting of the trap file, not something the
    // driver detects; it stays as it was when the file does not name it.
    ReadChassisIntrusionType();
    conf.CPU1Vcore = ProbedMBConf.CPU1Vcore;
    conf.CPU2Vcore = ProbedMBConf.CPU2Vcore;
    conf.SystemModel = ProbedMBConf.SystemModel;
    // Selects the g_SysModel row that SetModelSensorConnects and SetBackPlaneModelInfo read
    // afterwards.
    MODEL_SetModelParameters(conf.SystemModel);
    for (int fan = 0; fan < kMBConfFans; ++fan)
        conf.LM78FanConnect[fan] = ProbedMBConf.LM78FanConnect[fan];
    conf.LM78VCORE1Connect = ProbedMBConf.LM78VCORE1Connect;
    conf.LM78VCORE2Connect = ProbedMBConf.LM78VCORE2Connect;
    conf.IsaPath = ProbedMBConf.IsaPath;
    conf.PowerModuleConnect = ProbedMBConf.PowerModuleConnect;
}

// The state record is both request and reply: the command and the two select values go in, and the
// driver's findings are read back from the same record.
void BPReConfigureNoSM(int32_t idsel1, int32_t idsel0) {
    BPConf& state = BackPlaneState[BackPlaneIndex(idsel1, idsel0)];
    state.Command = BACKPLANE_RECONFIGURE;
    state.IDSEL1 = idsel1;
    state.IDSEL0 = idsel0;
    if (PollingIoctl(CtlBackPlaneFromIDSELIoctl, &state) < 0)
        ExitWithMessage(
            kIdentAgent,
            ComposeMessage(
                "Error #51(BPReConfigureNoSM): CtlBackPlaneFromIDSELIoctl ioctl error (%d)!",
                errno),
            PassReplyOnExit::kNone);
    // An absent backplane gets words 1 to 9 zeroed, so nothing from an earlier probe of that
    // position stays behind.
    if (state.Connect == 0)
        for (int word = 1; word < 10; ++word) BPConfWord(state, word) = 0;
}

void BPReConfigure(int32_t idsel1, int32_t idsel0) {
    const int i = BackPlaneIndex(idsel1, idsel0);
    BPReConfigureNoSM(idsel1, idsel0);
    BPConf& published = SegmentBackPlanes()[i];
    // The copy must come before publishing, because the row and summary functions read the
    // segment's table, not BackPlaneState.
    for (int word = 0; word < 10; ++word)
        BPConfWord(published, word) = BPConfWord(BackPlaneState[i], word);
    PublishBackPlaneRows(i);
    SetBackPlaneOnlineString();
    ClearPresenceAlarms(i);
}

// Counts entries whose Connect is exactly 1 and joins their texts in table order. With the first
// and third on-line the count is 2, followed by the texts of One and Three; with none it is 0 and
// no text follows.
void SetBackPlaneOnlineString() {
    std::string online;
    int count = 0;
    for (std::size_t i = 0; i < kBackplaneCount; ++i) {
        if (SegmentBackPlanes()[i].Connect == 1) {
            online += kBackPlaneOnline[i];
            ++count;
        }
    }
    const std::string text =
        ComposeMessage("Having %d BackPlane on-line totally. %s", count, online.c_str());
    SetOIDString(kBackPlaneSummaryOid, text.c_str());
}

// Writes the rows for each position of the model, whether or not a backplane is connected there.
void SetBackPlaneModelInfo() {
    const SysModelInfo& model = g_SysModel[g_nSysModelIndex];
    for (int i = 0; i < kBackplanesPerModel; ++i) {
        for (int bay = 0; bay < kBaysPerBackplane; ++bay)
            SetOIDValue(BackPlaneOid(i, kBayScsiIdColumn[bay]).c_str(), model.nBPDriveID[i][bay]);
        SetOIDString(BackPlaneOid(i, 6).c_str(), model.szBPName);
    }
}

// The sensor flags follow conf.SystemModel, but ASRConnect follows the currently selected model.
// Callers must therefore have selected the same model first.
void SetModelSensorConnects(MBConfData& conf) {
    if (!ModelIdNamesRow(conf.SystemModel)) {
        for (int word : kSensorConnectWords) SetMBConfWord(conf, word, 0);
        conf.ASRConnect = 0;
        return;
    }
    const SensorConnectRow row = SensorConnectTable(conf.SystemModel);
    for (int i = 0; i < kSensorConnectFlags; ++i)
        SetMBConfWord(conf, kSensorConnectWords[i], row.Flag[i]);
    // nASRType may hold different non-zero types; the flag keeps just whether there is one, as 0
    // or 1.
    conf.ASRConnect = g_SysModel[g_nSysModelIndex].SysModelCaps.nASRType != 0 ? 1 : 0;
}

void SetModelSensorConnects() {
    SetModelSensorConnects(SegmentMBConf());
}

// stat follows symbolic links, so a link to an executable file counts. A path that cannot be
// examined gives 0, the same as a file without the bit.
int IsExecutableFile(const char* path) {
    struct stat st {};
    if (stat(path, &st) != 0)
        return 0;
    return S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0 ? 1 : 0;
}

// Compares the model in the segment with a fresh probe, so the segment must be filled first. It
// returns only when they match.
void JudgeSameModel() {
    if (PollingIoctl(CheckMBConfIoctl, &ProbedMBConf) < 0)
        ExitWithMessage(kIdentAgent,
                        ComposeMessage("Error #78(JudgeSameModel): CheckMBConfIoctl ioctl error!"),
                        PassReplyOnExit::kNone);
    if (SegmentMBConf().SystemModel == ProbedMBConf.SystemModel)
        return;
    // Logged before the script is looked for, so the mismatch is on record whichever way the
    // process ends.
    WriteSysLog(
        kIdentAgent,
        "Error #79(JudgeSameModel): Stop ORLO because of the different model between configuration file and current running machine!");
    const std::string script = SysPath(kWebManagementScript);
    if (IsExecutableFile(script.c_str())) {
        ExecProgram({script, "stop"});
        ExitWithMessage(
            kIdentAgent,
            "Error #80(JudgeSameModel): Stop VESK because of the different model between configuration file and current running machine!",
            PassReplyOnExit::kNone);
    }
    std::fflush(nullptr);
    std::exit(1);
}

void ReConfigureNoSM() {
    LM78ReConfigureNoSM();
    BPReConfigureNoSM(0, 0);
    BPReConfigureNoSM(0, 1);
    BPReConfigureNoSM(1, 0);
    BPReConfigureNoSM(1, 1);
    // The settings below go into a copy, which leaves ProbedMBConf as the driver filled it.
    MBConfData conf = ProbedMBConf;
    ReadChassisIntrusionType(&conf.LM78ChassisIntrusionExist);
    // Must precede the next call, which reads ASRConnect from the selected model.
    MODEL_SetModelParameters(conf.SystemModel);
    SetModelSensorConnects(conf);
    CreateNoSMHWConfFile(conf, BackPlaneState);
}

}  // namespace qarn
