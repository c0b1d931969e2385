#include "driver_fixture.h"

#include <algorithm>
#include <iterator>

namespace qarn {

void DriverTest::SetUp() {
    std::copy(std::begin(g_SysModel), std::end(g_SysModel), savedModels_);
    savedModelIndex_ = g_nSysModelIndex;
    ResetModuleState();
    SetSystemClock(&clock_);
    SetSeamHook([this](const char* seam) {
        std::lock_guard lock(mutex_);
        seams_.push_back(seam);
    });
}

void DriverTest::TearDown() {
    SetSeamHook(nullptr);
    SetSystemClock(nullptr);
    std::copy(std::begin(savedModels_), std::end(savedModels_), g_SysModel);
    g_nSysModelIndex = savedModelIndex_;
}

int DriverTest::Call(uint32_t cmd, void* buf, size_t size) {
    UserSpaceScope scope(buf, size);
    return orlo_ioctl(nullptr, nullptr, cmd, reinterpret_cast<unsigned long>(buf));
}

std::vector<std::string> DriverTest::Seams() {
    std::lock_guard lock(mutex_);
    return seams_;
}

void DriverTest::ClearSeams() {
    std::lock_guard lock(mutex_);
    seams_.clear();
}

int DriverTest::SeamCount(const std::string& name) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(seams_.begin(), seams_.end(), name));
}

}  // namespace qarn
