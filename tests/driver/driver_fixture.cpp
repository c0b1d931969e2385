#include "driver_fixture.h"

#include <algorithm>

namespace qarn {

void DriverTest::SetUp() {
    ResetModuleState();
    SetSeamHook([this](const char* seam) {
        std::lock_guard lock(mutex_);
        seams_.push_back(seam);
    });
}

void DriverTest::TearDown() {
    SetSeamHook(nullptr);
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
