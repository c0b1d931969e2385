// A test root whose host devices are the fixture model: QARN_PROC points at
// the root's proc directory, where the model renders mdstat, scsi/scsi and
// mounts, and this process's device back-end is chosen again. Header only:
// for test programs that link hostio.
#pragma once

#include <functional>
#include <string>

#include "hostio/device_model.h"
#include "hostio/host_devices.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_root.h"

namespace qarn::test {

class ModelRoot {
  public:
    explicit ModelRoot(MdstatForm form = MdstatForm::k24)
        : proc_("QARN_PROC", (root_.path() + "/proc").c_str()) {
        root_.MakeDir("/proc/scsi");
        DeviceModel model;
        model.form = form;
        SaveDeviceModel(model);
        ResetDevices();
    }
    ~ModelRoot() { ResetDevices(); }
    ModelRoot(const ModelRoot&) = delete;
    ModelRoot& operator=(const ModelRoot&) = delete;

    const TestRoot& root() const { return root_; }
    void Edit(const std::function<void(DeviceModel&)>& change) const { EditDeviceModel(change); }
    DeviceModel Model() const { return LoadDeviceModel(); }
    std::string Proc(const std::string& name) const { return root_.ReadFile("/proc/" + name); }

  private:
    TestRoot root_;
    ScopedEnv proc_;
};

}  // namespace qarn::test
