// Physical memory as user programs reach it: /dev/mem (under QARN_ROOT in
// tests, where a fixture file stands in for it).
#pragma once

#include "platform/dmi.h"
#include "platform/unique_fd.h"

namespace qarn {

class DevMem : public PhysMemory {
  public:
    // The descriptor of /dev/mem opened read-only, or -1.
    int32_t Open() override;
    bool Read(uint32_t address, uint8_t* out, std::size_t length) override;
    void Close() override;

  private:
    UniqueFd fd_;
};

}  // namespace qarn
