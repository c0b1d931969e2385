// The BIOS area of a profile: the F segment with the DMI anchor and table.
#include "sim/board.h"
#include "sim/dmi_image.h"

namespace qarn::sim {

std::vector<MemoryRegion> BuildBiosMemory(const Profile& profile) {
    const DmiStrings& d = profile.dmi;
    DmiImage image;
    image.AddBiosInfo(d.biosVendor, d.biosVersion);
    image.AddSystemInfo(d.systemManufacturer, d.systemProduct, "", d.systemSerial);
    image.AddBaseBoard(d.boardManufacturer, d.boardProduct);
    int socket = 0;
    for (const ProfileCpu& cpu : profile.cpus) {
        image.AddProcessor("CPU" + std::to_string(++socket), cpu.version,
                           static_cast<uint16_t>(cpu.mhz), cpu.status);
    }
    // Modules first, so the controller can name their handles.
    std::vector<int> modules;
    for (const ProfileMemory& m : profile.memory)
        modules.push_back(image.AddMemoryModule(m.socket, DmiImage::MemorySizeCode(m.sizeMb)));
    if (profile.memoryCheck != 0)
        image.AddMemoryController(profile.memoryCheck, modules);
    for (const ProfileSlot& s : profile.slots) image.AddSlot(s.name, s.width, s.usage);
    DmiImageBytes built = image.Build();
    return {MemoryRegion{built.base, std::move(built.bytes)}};
}

}  // namespace qarn::sim
