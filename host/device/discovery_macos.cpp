// macOS discovery: the I/O registry's USB devices with their whole subtrees, as a property list.
#include "host/common/process.h"
#include "host/device/discovery.h"

namespace quorvex::device {

result<std::vector<std::string>> candidates() {
  auto listing = process::output({"/usr/sbin/ioreg", "-a", "-r", "-l", "-c", "IOUSBHostDevice"});
  if (!listing) return std::unexpected(listing.error());
  return ioregCalloutPaths(*listing);
}

}  // namespace quorvex::device
