/*
 * Supplies the driver's one DmiReader, built on first use over BIOS memory that each read maps,
 * copies and unmaps again, so Open and Close have nothing to do.
 */
#include "driver/dmi_memory.h"

#include <cstring>
#include <memory>

#include "kernel/iomem.h"
#include "kernel/printk.h"

namespace qarn::orlo {

namespace {

class IoremapMemory : public PhysMemory {
  public:
    int32_t Open() override { return 0; }
    bool Read(uint32_t address, uint8_t* out, std::size_t length) override {
        const void* mapped = ioremap(address, length);
        if (!mapped)
            return false;
        std::memcpy(out, mapped, length);
        iounmap(const_cast<void*>(mapped));
        return true;
    }
    void Close() override {}
};

void PrintDmiMessage(const char* message) {
    printk("<1>%s", message);
}

IoremapMemory g_biosMemory;
std::unique_ptr<DmiReader> g_dmi;

}  // namespace

DmiReader& DriverDmi() {
    if (!g_dmi)
        g_dmi = std::make_unique<DmiReader>(DmiBuild::kKernel, g_biosMemory, PrintDmiMessage);
    return *g_dmi;
}

void ReleaseDriverDmi() {
    // References handed out earlier dangle from here on; a later DriverDmi call builds a new
    // reader.
    g_dmi.reset();
}

}  // namespace qarn::orlo
