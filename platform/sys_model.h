// The table of supported server models: which mainboard and backplane each
// model has, the SCSI target behind every drive bay, and the hardware words
// every other layer consults instead of testing model identifiers itself.
// The same rows, in the same order, are built into the driver and into each
// user program, because model identifiers travel between them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qarn {

inline constexpr int32_t kSysModelCount = 35;
inline constexpr int32_t kNoModel = 9999;         // no such model, no backplane, no mainboard
inline constexpr int32_t kNoDrive = 99;           // no drive bay at this position
inline constexpr int32_t kInitialModelIndex = 3;  // FinchC until the first selection
inline constexpr int kBackplanesPerModel = 4;
inline constexpr int kBaysPerBackplane = 6;

// Model identifiers: the rows of the model table, the same in the driver and
// every program.
enum ModelId : int32_t {
    kModelWren = 0,
    kModelFinchA = 1,
    kModelFinchB = 2,
    kModelFinchC = 3,
    kModelHalvor = 4,
    kModelMalvec = 5,
    kModelDorvan = 6,
    kModelKelmo = 7,
    kModelHalvorP = 8,
    kModelMalvecP = 9,
    kModelQB62 = 10,
    kModelBurdanP = 11,
    kModelQB65 = 12,
    kModelClevan = 13,
    kModelFenrow = 14,
    kModelFenrowM = 15,
    kModelQB61 = 16,
    kModelQB64 = 17,
    kModelQB41 = 18,
    kModelBristan = 19,
    kModelBristan2 = 20,
    kModelBristanN = 21,
    kModelBristanN2 = 22,
    kModelFennocN = 23,
    kModelNethro = 24,
    kModelSedmor = 25,
    kModelQB45 = 26,
    kModelQB24 = 27,
    kModelTansel = 28,
    kModelQB44 = 29,
    kModelFenrowM2 = 30,
    kModelSedmorN2 = 31,
    kModelQB51 = 32,
    kModelNethroN2 = 33,
    kModelQB42 = 34,
};
static_assert(kModelQB42 + 1 == kSysModelCount);

// Backplane families (nBPType).
enum BPType : int32_t {
    BP_WREN = 0,
    BP_FINCH_A = 1,
    BP_FINCH_B = 2,
    BP_FINCH_C = 3,
    BP_HERON_1U = 4,
    BP_HERON_2U = 5,
    BP_CRANE = 6,
    BP_EGRET = 7,  // also the Ibis boards
    BP_NONE = kNoModel,
};

// Run-time hardware words 48-84 of a row; all 0 until MODEL_SetModelParameters
// fills the selected row.
struct ModelCaps {
    int32_t bChassisIntrusion;  // 48
    int32_t bBPPlus5V;          // 49
    int32_t bBPPlus12V;         // 50
    int32_t bBPFan1Speed;       // 51
    int32_t bBPFan2Speed;       // 52
    int32_t bBPFanControl;      // 53
    int32_t bBPLEDFan;          // 54
    int32_t bBPFan1Status;      // 55
    int32_t bBPFan2Status;      // 56
    int32_t nBPDriveBays;       // 57
    int32_t nBPFormFactor;      // 58: Heron front panel, 1 = 1U, 2 = 2U
    int32_t nPowerCageType;     // 59: 1-4, 0 none
    int32_t nUnused60;          // 60
    int32_t nMsgLEDType;        // 61: message LED driver 1-4, 0 none
    int32_t nLocatorLED;        // 62
    int32_t bFruMB;             // 63
    int32_t bFruRiser;          // 64
    int32_t bFruBP1;            // 65
    int32_t bFruBP2;            // 66
    int32_t bFru67;             // 67
    int32_t bFru68;             // 68
    int32_t bFruPowerPanel;     // 69
    int32_t bFruPower1;         // 70
    int32_t bFruPower2;         // 71
    int32_t nReserved72;        // 72
    int32_t nReserved73;        // 73
    int32_t nReserved74;        // 74
    int32_t nBPStatusFamily;    // 75: 1 Heron, 2 Crane, 3 Egret, 0 none
    int32_t nReserved76;        // 76
    int32_t nReserved77;        // 77
    int32_t bMBFanSpeedGrade;   // 78
    int32_t nSystemFans;        // 79
    int32_t nFanLayout;         // 80: 0-8
    int32_t nASRType;           // 81: 0 none, 1 monitor chip, 2 PC87417
    int32_t nFanDivisorScheme;  // 82: 0-7
    int32_t nCPUTempSensor;     // 83: 0 standard, 2 by front-side-bus speed
    int32_t bVcore2AsVcore1;    // 84
};
static_assert(sizeof(ModelCaps) == 37 * 4);

struct SysModelInfo {
    int32_t nModelId;  // equals the row index
    int32_t nMBIndex;  // rows with one number share a mainboard; 9999 backplane-only
    int32_t nBPType;   // BPType
    char szModelName[20];
    char szBPName[64];
    int32_t nBPDriveID[kBackplanesPerModel][kBaysPerBackplane];  // SCSI target, 99 none
    ModelCaps SysModelCaps;
};
static_assert(sizeof(SysModelInfo) == 340);
static_assert(offsetof(SysModelInfo, nModelId) == 0);
static_assert(offsetof(SysModelInfo, nMBIndex) == 4);
static_assert(offsetof(SysModelInfo, nBPType) == 8);
static_assert(offsetof(SysModelInfo, szModelName) == 12);
static_assert(offsetof(SysModelInfo, szBPName) == 32);
static_assert(offsetof(SysModelInfo, nBPDriveID) == 96);
static_assert(offsetof(SysModelInfo, SysModelCaps) == 48 * 4);
static_assert(offsetof(SysModelInfo, SysModelCaps) + offsetof(ModelCaps, nBPDriveBays) == 57 * 4);
static_assert(offsetof(SysModelInfo, SysModelCaps) + offsetof(ModelCaps, nBPStatusFamily) ==
              75 * 4);
static_assert(offsetof(SysModelInfo, SysModelCaps) + offsetof(ModelCaps, bMBFanSpeedGrade) ==
              78 * 4);
static_assert(offsetof(SysModelInfo, SysModelCaps) + offsetof(ModelCaps, bVcore2AsVcore1) ==
              84 * 4);

// Readers use the selected row directly: g_SysModel[g_nSysModelIndex].
extern SysModelInfo g_SysModel[kSysModelCount];
extern int32_t g_nSysModelIndex;

// Selects the row of `modelId` (keeping the selection when there is none) and
// fills the selected row's run-time words. Always 1.
int32_t MODEL_SetModelParameters(int32_t modelId);

// The id of the first row whose name equals `name` exactly; 9999 for an
// empty or unknown name.
int32_t MODEL_GetModelIdByModelName(const char* name);

// Bytes before the NUL; the library's own, as the driver build has no C library.
int32_t myStrLen(const char* text);

}  // namespace qarn
