// A RAID monitor test: a model root with SCSI disks, the monitor back at its
// program-start state, and the messages it logs.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "abi/host_ioctl.h"
#include "hostio/device_model.h"
#include "raid/md_monitor.h"
#include "raid/raid_values.h"
#include "tests/support/model_root.h"
#include "tests/support/program_runner.h"
#include "tests/support/scoped_env.h"
#include "tests/support/sys_log_capture.h"

namespace qarn::test {

inline constexpr int32_t kUp = kMdDiskActive | kMdDiskSync;
inline constexpr int64_t kDiskSectors = 16771860;

// Disks sda.. at scsi1 ids 0.., each with partitions 1-4 of 2096577 sectors.
inline void AddDisks(DeviceModel& m, int count) {
    for (int32_t id = 0; id < count; ++id) {
        ModelDisk& d = m.AddDisk(1, 0, id, 0, kDiskSectors);
        for (int32_t p = 1; p <= 4; ++p)
            d.partitions.push_back({p, 63 + (p - 1) * 2096577, 2096577, "fd", p == 1});
    }
}

inline ModelArray& AddArray(DeviceModel& m, int32_t minor, int32_t level, int32_t raidDisks) {
    ModelArray a;
    a.minor = minor;
    a.level = level;
    a.raidDisks = raidDisks;
    a.layout = level == 5 ? 2 : 0;
    a.size = level == 5 ? 1048192 * (raidDisks - 1) : 1048192;
    m.arrays.push_back(a);
    return m.arrays.back();
}

// A member in the next slot of the array.
inline void AddMember(DeviceModel& m, int32_t minor, const std::string& disk, int32_t part,
                      int32_t raidDisk, int32_t state = kUp) {
    m.AddMember(minor, disk, part, raidDisk);
    m.FindArray(minor)->members.back().state = state;
}

class RaidTest : public ::testing::Test {
  public:
    // The stand-ins come first on PATH: the recovery runs sfdisk.
    explicit RaidTest(MdstatForm form = MdstatForm::k24)
        : root_(form), path_("PATH", (StandInsDir() + ":" + std::getenv("PATH")).c_str()) {
        ResetRaidMonitor();
    }
    ~RaidTest() override { ResetRaidMonitor(); }

    const ModelRoot& model() const { return root_; }
    const TestRoot& root() const { return root_.root(); }
    std::vector<std::string> Logged() const { return log_.Texts(); }
    bool LoggedPrefix(const std::string& prefix) const {
        for (const std::string& t : log_.Texts())
            if (t.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    static std::string Info(int index, int selector, int count = 0) {
        char text[kRaidInfoTextSize] = "?";
        GetRaidInfo(index, selector, text, count);
        return text;
    }

  private:
    ModelRoot root_;
    ScopedEnv path_;
    SysLogCapture log_;
};

}  // namespace qarn::test
