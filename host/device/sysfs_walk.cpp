// The walk of Linux sysfs from each tty up to its USB device; plain file reads, so it compiles
// and is tested on every platform.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include "host/common/files.h"
#include "host/device/discovery.h"

namespace fs = std::filesystem;

namespace quorvex::device {
namespace {

// A sysfs hex attribute such as idVendor ("303a\n"); none when absent or unreadable.
std::optional<long long> hexAttribute(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text)) return std::nullopt;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 16);
  if (end == text.c_str() || *end != '\0') return std::nullopt;
  return v;
}

// Climbs from a tty's device (a USB interface or a usb-serial port) to the nearest ancestor
// that carries idVendor: the USB device, which decides the match.
bool isTolva(const fs::path& ttyDevice, const fs::path& root) {
  std::error_code ec;
  fs::path dir = fs::canonical(ttyDevice, ec);
  if (ec) return false;
  for (; dir != root && dir != dir.parent_path(); dir = dir.parent_path()) {
    if (!fs::exists(dir / "idVendor", ec)) continue;
    std::optional<long long> product = hexAttribute(dir / "idProduct");
    return hexAttribute(dir / "idVendor") == tolvaVendor && product.value_or(0) == tolvaProduct;
  }
  return false;
}

// Whether the class entry is a link into the virtual devices (the consoles, ptmx), which have no
// device link: read from the entry's own link, relative to the open class directory, in one short
// lookup, where looking through it for a device takes several, for each of the dozens of them
// that a walk meets.
bool linksIntoVirtualDevices(const files::descriptor& classDir, const std::string& name) {
  char target[PATH_MAX];
  ssize_t n = classDir ? ::readlinkat(classDir.get(), name.c_str(), target, sizeof target) : -1;
  return n > 0 && std::string_view(target, static_cast<std::size_t>(n)).find("/devices/virtual/") !=
                      std::string_view::npos;
}

// The virtual ttys' names (the consoles, ptmx: most of a machine's dozens of ttys), read in one
// listing, where telling each apart by its class entry's link takes a lookup apiece.
std::set<std::string> virtualTtys(const fs::path& root) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(root / "devices" / "virtual" / "tty", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

}  // namespace

result<std::vector<std::string>> sysfsTtyPaths(const fs::path& sysRoot) {
  std::error_code ec;
  const fs::path root = fs::canonical(sysRoot, ec);
  if (ec) return std::unexpected(systemError("read " + sysRoot.string(), ec.value()));
  const fs::path ttys = root / "class" / "tty";
  fs::directory_iterator it(ttys, ec);
  if (ec) return std::unexpected(systemError("read " + ttys.string(), ec.value()));
  std::set<std::string> found;  // std::string orders by unsigned bytes
  const files::descriptor classDir(::open(ttys.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::set<std::string> virtuals = virtualTtys(root);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (virtuals.contains(name) || linksIntoVirtualDevices(classDir, name)) continue;
    const fs::path device = it->path() / "device";
    std::error_code ignored;  // a tty without a device link (a virtual console) is skipped
    if (fs::exists(device, ignored) && isTolva(device, root)) {
      found.insert("/dev/" + name);
    }
  }
  if (ec) return std::unexpected(systemError("read " + ttys.string(), ec.value()));
  return std::vector<std::string>(found.begin(), found.end());
}

}  // namespace quorvex::device
