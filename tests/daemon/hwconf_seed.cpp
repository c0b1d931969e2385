/*
 * Reads the board record from the driver, sets the model from it, then adds the sensor flags and
 * writes the file; a failed open or request returns before anything is written.
 */
#include "tests/daemon/hwconf_seed.h"

#include "agent/hw_config.h"
#include "common/config.h"
#include "common/orlo_device.h"
#include "platform/sys_model.h"

namespace qarn::test {

bool SeedHwConfFile() {
    OrloDevice device;
    if (!device.Open("/dev/orlo"))
        return false;
    MBConfData conf{};
    if (device.Ioctl(CheckMBConfIoctl, &conf) != 0)
        return false;
    MODEL_SetModelParameters(conf.SystemModel);
    SetModelSensorConnects(conf);
    const BPConf none[kBackplaneCount] = {};
    CreateNoSMHWConfFile(conf, none);
    return true;
}

}  // namespace qarn::test
