// A stand-in for /dev/orlo inside the test process: records every command
// with a copy of its record, and fails the commands a test names.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "abi/orlo_ioctl.h"
#include "common/config.h"

namespace qarn::test {

struct DeviceCall {
    uint32_t cmd;
    std::vector<uint8_t> record;

    template <typename T>
    T As() const {
        T value{};
        std::memcpy(&value, record.data(), std::min(record.size(), sizeof value));
        return value;
    }
};

class FakeDevice {
  public:
    DeviceIoctl Ioctl() {
        return [this](unsigned long cmd, void* arg) {
            DeviceCall call{static_cast<uint32_t>(cmd), {}};
            const uint32_t size = IocSize(call.cmd);
            if (arg != nullptr && size > 0) {
                const auto* bytes = static_cast<const uint8_t*>(arg);
                call.record.assign(bytes, bytes + size);
            }
            calls.push_back(call);
            if (failing.count(call.cmd) != 0) {
                errno = failErrno;
                return -1;
            }
            return 0;
        };
    }
    std::vector<uint32_t> Commands() const {
        std::vector<uint32_t> out;
        for (const DeviceCall& c : calls) out.push_back(c.cmd);
        return out;
    }

    std::vector<DeviceCall> calls;
    std::set<uint32_t> failing;
    int failErrno = EAGAIN;  // what a failing command leaves in errno
};

}  // namespace qarn::test
