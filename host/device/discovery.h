// Finding the Tolva's serial ports among the USB devices of the machine.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/error.h"

namespace quorvex::device {

// USB identifiers of the Tolva; a device matches only when both are equal.
inline constexpr long long tolvaVendor = 0x303A;
inline constexpr long long tolvaProduct = 0x1001;

// The serial ports of every connected Tolva, without duplicates, in ascending byte order. No
// device is an empty list, not an error. macOS asks the I/O registry (callout paths
// /dev/cu.*); Linux walks sysfs (/dev/ttyACM*, /dev/ttyUSB*).
result<std::vector<std::string>> candidates();

// The callout paths of matching devices in an `ioreg -a -r -l` XML property list: each node
// with an integer idVendor decides the match for itself and its subtree. Empty text is read as
// no devices (a Mac without any USB device of the class prints nothing).
result<std::vector<std::string>> ioregCalloutPaths(std::string_view plist);

// The /dev paths of ttys under sysRoot/class/tty whose USB device ancestor has the Tolva's
// idVendor and idProduct.
result<std::vector<std::string>> sysfsTtyPaths(const std::filesystem::path& sysRoot);

}  // namespace quorvex::device
