// Linux discovery: the kernel's sysfs tells which ttys belong to which USB device.
#include "host/device/discovery.h"

namespace quorvex::device {

result<std::vector<std::string>> candidates() { return sysfsTtyPaths("/sys"); }

}  // namespace quorvex::device
