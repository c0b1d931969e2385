// In-process driver tests: the module state is reset before each test and
// printk goes to a capture. No port backend is set: the board is an empty
// bus, so every component meets absent hardware here. The
// driver sleeps on a virtual clock, so bus time-outs cost no real time.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "driver/orlo.h"
#include "kernel/printk.h"
#include "kernel/uaccess.h"
#include "platform/sys_model.h"

namespace qarn {

using namespace orlo;

class DriverTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // One command with buf as the caller's whole memory (size bytes of it).
    static int Call(uint32_t cmd, void* buf, size_t size);
    template <typename T>
    static int Call(uint32_t cmd, T* record) {
        return Call(cmd, record, sizeof(T));
    }
    static int CallNull(uint32_t cmd) { return Call(cmd, nullptr, 0); }

    PrintkCapture log_;
    Clock clock_{Clock::Mode::kVirtual};

  private:
    SysModelInfo savedModels_[kSysModelCount];
    int32_t savedModelIndex_ = 0;
};

}  // namespace qarn
