// The hardware inventory: the host's devices by category with an information
// text each, built from lspci, the PCI id table and /proc, written to
// /etc/qarn/hw-inventory/information and read back by category.
#pragma once

#include <cstdint>
#include <string>

namespace qarn {

inline constexpr char kInventoryFile[] = "/etc/qarn/hw-inventory/information";
inline constexpr int kInventoryCategories = 19;  // 0-18
inline constexpr int kPciDeviceList = 18;        // asked for as 256
inline constexpr int kPciDeviceListAlias = 256;

// HwInventory functions.
inline constexpr int kHwCategories = 0;
inline constexpr int kHwCategoryDevices = 1;
inline constexpr int kHwDeviceInfo = 2;
inline constexpr int kHwCompare = 254;
inline constexpr int kHwRescan = 255;

// Rebuilds the information file; 1 on success, else 0.
int RescanInventory();

// The query functions; `out` is emptied first. The result as each function
// gives it (1 found or done, 0 not).
int HwInventory(int function, std::string* out, int category, int device);

}  // namespace qarn
