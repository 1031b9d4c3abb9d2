// The walk of ioreg's XML property list: any text is read or refused without a crash, and the
// callout paths found come out once each, in ascending byte order, the same on every reading.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "host/device/discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvex;
  using namespace quorvex::fuzz;
  const std::string_view plist(reinterpret_cast<const char*>(data), size);
  auto paths = device::ioregCalloutPaths(plist);
  if (!paths) {
    require(paths.error().text().starts_with("read ioreg listing: "), "refusals name the listing",
            paths.error().text());
    return 0;
  }
  require(std::ranges::adjacent_find(*paths, std::ranges::greater_equal()) == paths->end(),
          "callout paths come once each, in ascending order");
  auto again = device::ioregCalloutPaths(plist);
  require(again && *again == *paths, "the same listing gives the same paths");
  return 0;
}
