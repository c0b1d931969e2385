// The backplane families over simulated boards: the driver loaded in
// process on a board profile, the commands of /dev/orlo called directly,
// the SMBus transfers read back as a short transcript.
#pragma once

#include <string>
#include <vector>

#include "abi/orlo_ioctl.h"
#include "tests/boardconf/boardconf_fixture.h"

namespace qarn {

class BackplaneTest : public BoardConfTest {
  protected:
    // Loads the driver over a profile of sim/boards.
    void LoadBoard(const std::string& name);

    // One command with the record as the caller's memory.
    template <typename T>
    static int Ioctl(uint32_t cmd, T* record) {
        return IoctlBytes(cmd, record, sizeof(T));
    }
    static int IoctlBytes(uint32_t cmd, void* record, size_t size);

    // A backplane control record for the select code of `position`.
    static BPConf Conf(int32_t position, int32_t command, int32_t slot = 0, int32_t parameter = 0);
    // A status request for the select code of `position`.
    static LM78Attr Status(int32_t position, int32_t command);

    // Reconfigure of `position`, from a record whose words 0-9 are 7.
    BPConf Reconfigure(int32_t position);
    static std::vector<int32_t> Words0To9(const BPConf& conf);

    // The SMBus transfers since the last call, one a line: "w4C 9F" a byte
    // sent to 8-bit address 0x4C, "r4F" a byte received, "r9F.00" a register
    // read, "w4C.05 9F" a register written; a "!" marks one not acknowledged,
    // a leading channel other than 3 is shown as "c2 ".
    std::vector<std::string> Transcript();

    // The value of an output of the board as orlo-sim lists it.
    std::string Output(const std::string& name);
    // The device at an 8-bit address of channel 3 misses its next transfers.
    void Silence(uint8_t address8, int transfers) {
        board_->smbus().Silence(3, address8 >> 1, transfers);
    }
    // Sets a chip input by its name, declared by the profile or not.
    void SetChipInput(const std::string& name, double value);
};

}  // namespace qarn
