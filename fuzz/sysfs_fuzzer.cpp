// The sysfs walk over a tree built from the input: ttys whose device link leads into a chain of
// directories, any of which may carry idVendor and idProduct as the kernel writes them or as
// any bytes. The walk never fails on such a tree, names only ttys that exist, and where the
// nearest idVendor is one the kernel writes it decides the match.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "host/device/discovery.h"

namespace fs = std::filesystem;

namespace quorvex::fuzz {
namespace {

constexpr std::array<std::string_view, 6> ttyNames = {"ttyACM0", "ttyACM1", "ttyUSB0",
                                                      "ttyS0",   "tty1",    "ttyACM10"};
// Attribute texts as the kernel writes them ("%04x\n"), with the case the walk also accepts.
constexpr std::array<std::string_view, 6> kernelTexts = {"303a\n", "303A\n", "1001\n",
                                                         "0000\n", "05e3\n", "1002\n"};

// One attribute file: absent, a kernel text, or any bytes (whose reading is not predicted).
struct attribute {
  bool present = false;
  bool predictable = true;
  std::string text;
};

attribute readAttribute(input& in, std::uint8_t flags, int shift) {
  attribute a;
  a.present = (flags >> shift & 1) != 0;
  if (!a.present) return a;
  if ((flags >> (shift + 1) & 1) != 0) {
    a.predictable = false;
    a.text = std::string(in.take(in.byte() % 12));
  } else {
    a.text = std::string(kernelTexts[in.byte() % kernelTexts.size()]);
  }
  return a;
}

void put(const fs::path& file, std::string_view content) {
  std::ofstream(file, std::ios::binary) << content;
}

// Builds one tty from the input; returns whether it is a Tolva, when that can be told.
std::optional<bool> buildTty(input& in, const fs::path& root, std::string_view name, int index) {
  const fs::path entry = root / "class" / "tty" / name;
  fs::create_directories(entry);
  const fs::path link = entry / "device";
  switch (in.byte() % 5) {
    case 0:
      return false;  // a virtual console: no device link
    case 1:
      fs::create_directory_symlink(root / "devices" / "absent", link);
      return false;
    case 2:
      fs::create_directory_symlink(entry, link);  // a loop back to its own entry
      return false;
    case 3:
      put(link, "not a link");
      return false;
    default:
      break;
  }
  // A chain of 1 to 4 directories; the deepest is the tty's device.
  fs::path dir = root / "devices" / ("usb" + std::to_string(index));
  std::optional<bool> decided = false;  // no idVendor on the way up: not a Tolva
  const int depth = 1 + in.byte() % 4;
  for (int level = 0; level < depth; ++level) {
    dir /= "l" + std::to_string(level);
    fs::create_directories(dir);
    const std::uint8_t flags = in.byte();
    attribute vendor = readAttribute(in, flags, 0);
    attribute product = readAttribute(in, flags, 2);
    if (vendor.present) put(dir / "idVendor", vendor.text);
    if (product.present) put(dir / "idProduct", product.text);
    if (!vendor.present) continue;  // the levels below decide, or a level above
    if (!vendor.predictable || !product.predictable) {
      decided = std::nullopt;
    } else {
      decided = (vendor.text == "303a\n" || vendor.text == "303A\n") && product.text == "1001\n";
    }
  }
  fs::create_directory_symlink(dir, link);
  return decided;
}

const fs::path& scratch() {
  static const fs::path root = [] {
    std::string pattern = (fs::temp_directory_path() / "quorvex-fuzz-sysfs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) broken("a scratch directory can be made");
    std::atexit([] { fs::remove_all(scratch()); });
    return fs::path(pattern);
  }();
  return root;
}

}  // namespace
}  // namespace quorvex::fuzz

// Input: the number of ttys, then for each its name, the kind of its device link, and for a
// chain its depth and each level's attributes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvex;
  using namespace quorvex::fuzz;
  const fs::path& root = scratch();
  fs::remove_all(root / "class");
  fs::remove_all(root / "devices");
  fs::create_directories(root / "class" / "tty");

  input in(data, size);
  std::map<std::string, std::optional<bool>> ttys;
  const int count = 1 + in.byte() % 4;
  for (int i = 0; i < count; ++i) {
    std::string name(ttyNames[in.byte() % ttyNames.size()]);
    if (ttys.contains(name)) continue;
    ttys[name] = buildTty(in, root, name, i);
  }

  auto found = device::sysfsTtyPaths(root);
  require(found.has_value(), "the walk reads any tree", found ? "" : found.error().text());
  require(std::ranges::adjacent_find(*found, std::ranges::greater_equal()) == found->end(),
          "paths come once each, in ascending order");
  for (const std::string& path : *found) {
    require(path.starts_with("/dev/") && ttys.contains(path.substr(5)), "only ttys are named",
            path);
  }
  for (const auto& [name, tolva] : ttys) {
    if (!tolva) continue;
    const bool named = std::ranges::find(*found, "/dev/" + name) != found->end();
    require(named == *tolva, "the nearest idVendor decides", name);
  }
  return 0;
}
