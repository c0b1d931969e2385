// The backplane family tests: a loaded driver over a board profile, the
// family's entries called as the dispatcher calls them, and the SMBus
// transcript of one device.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/backplane_frame.h"
#include "tests/boardconf/boardconf_fixture.h"

namespace qarn {

class BackplaneFamilyTest : public BoardConfTest {
  protected:
    void LoadBoard(const std::string& profile) {
        UseBoard(profile);
        ASSERT_TRUE(Load());
    }
    void Set(const std::string& input, int64_t value) {
        ASSERT_TRUE(board_->inputs().Set(input, value)) << input;
    }

    // What a status request gave: its result and the Raw it left.
    struct Status {
        int32_t result;
        int32_t raw;
    };
    static constexpr int32_t kRawBefore = 0x5AA5;
    Status GetStatus(int32_t command, int32_t position = 0) {
        LM78Attr attr{};
        attr.Command = command;
        attr.Raw = kRawBefore;
        int32_t result = orlo::RunningBackPlaneOps().GetBackPlaneStatusFromIDSEL(&attr, position);
        return {result, attr.Raw};
    }
    int32_t Control(BPConf* conf, int32_t command, int32_t position = 0) {
        conf->Command = command;
        return orlo::RunningBackPlaneOps().CtlBackPlaneFromIDSEL(conf, position);
    }

    // The transfers since the trace started to one device (8-bit address),
    // as "r4A" and "w4A=13"; other devices' as "@ch/addr ..." when `all`.
    std::vector<std::string> Ops(uint8_t address8, bool all = false) {
        std::vector<std::string> out;
        for (const sim::SmbusTransfer& t : SmbusTrace()) {
            char text[32];
            bool write = t.protocol == sim::SmbusProtocol::kWriteByteData ||
                         t.protocol == sim::SmbusProtocol::kSendByte;
            if (write)
                std::snprintf(text, sizeof text, "w%02X=%02X", t.command, t.data & 0xFF);
            else
                std::snprintf(text, sizeof text, "r%02X", t.command);
            if ((t.address << 1) == (address8 & 0xFE)) {
                out.push_back(text);
            } else if (all) {
                char other[48];
                std::snprintf(other, sizeof other, "@%d/%02X %s", t.channel, t.address << 1, text);
                out.push_back(other);
            }
        }
        return out;
    }
    // Every transfer as "channel/address8".
    std::vector<std::string> Places() {
        std::vector<std::string> out;
        for (const sim::SmbusTransfer& t : SmbusTrace()) {
            char text[16];
            std::snprintf(text, sizeof text, "%d/%02X", t.channel, t.address << 1);
            out.push_back(text);
        }
        return out;
    }
};

}  // namespace qarn
