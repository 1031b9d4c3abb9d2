/*
 * Checks both ways of finding the device's serial ports, on made-up input, so no hardware is
 * needed. The ioreg half composes XML property lists from small string builders and compares the
 * callout paths, or the start of the error text, with a table. The sysfs half builds a directory
 * tree with symlinks under a temporary root and passes that root to sysfsTtyPaths. Both halves
 * cover matching by vendor and product, the nearest USB device deciding, byte order of the
 * results, and the difference between finding nothing and failing.
 */
#include "host/device/discovery.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace quorvex::device {
namespace {

using paths = std::vector<std::string>;

// Small builders for ioreg's XML property list.
std::string integer(std::string_view key, long long v) {
  return "<key>" + std::string(key) + "</key><integer>" + std::to_string(v) + "</integer>";
}
std::string text(std::string_view key, std::string_view v) {
  return "<key>" + std::string(key) + "</key><string>" + std::string(v) + "</string>";
}
// The argument is pasted in unchecked, so a case can put elements other than dictionaries among
// the children.
std::string children(std::string dicts) {
  return "<key>IORegistryEntryChildren</key><array>" + dicts + "</array>";
}
std::string dict(std::string body) { return "<dict>" + body + "</dict>"; }
// Gives the inside of a dictionary, without the <dict> tags, so that rest (a callout or children)
// lands in the same node as the two identifiers.
std::string usb(long long vendor, long long product, std::string rest = "") {
  return integer("idVendor", vendor) + integer("idProduct", product) + rest;
}
std::string callout(std::string_view path) { return text("IOCalloutDevice", path); }
// Wraps the top element as a whole document. The caller chooses that element, which lets a case
// put something other than an array at the top level.
std::string listing(std::string top) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n" +
         top + "\n</plist>\n";
}
std::string array(std::string dicts) { return "<array>\n" + dicts + "\n</array>"; }

// The decimal forms of 0x303A and 0x1001, the values of tolvaVendor and tolvaProduct. Being
// written out here, they make the matching cases fail if either constant changes.
const long long vid = 12346, pid = 4097;

// A row expects either paths or an error: once error is non-empty, want is not looked at.
struct ioregCase {
  std::string name;
  std::string output;
  paths want;
  std::string error = "";  // prefix of the error text, when the listing is refused
  friend void PrintTo(const ioregCase& c, std::ostream* os) { *os << c.name; }
};

class IoregWalkTest : public ::testing::TestWithParam<ioregCase> {};

TEST_P(IoregWalkTest, CollectsCalloutPaths) {
  const ioregCase& c = GetParam();
  auto got = ioregCalloutPaths(c.output);
  if (c.error.empty()) {
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.want);
  } else {
    ASSERT_FALSE(got);
    // Only the start of the text is compared, so the malformed XML case does not depend on the
    // parser's own wording or offset.
    EXPECT_EQ(got.error().text().substr(0, c.error.size()), c.error);
  }
}

// The less obvious rows follow from how a decision is passed down. A child with its own integer
// idVendor decides anew, so 0x1a86 below a match is left out, while a text idVendor is no decision
// and the parent's match holds. A vendor without a product counts as product 0 and fails. Paths
// are compared as text, so usbmodem1101 comes before usbmodem201, because "1" sorts before "2".
INSTANTIATE_TEST_SUITE_P(
    Discovery, IoregWalkTest,
    ::testing::Values(
        ioregCase{"GrandchildCallout",
                  listing(array(dict(usb(
                      vid, pid, children(dict(children(dict(callout("/dev/cu.usbmodem101"))))))))),
                  {"/dev/cu.usbmodem101"}},
        ioregCase{"HubDuplicateListedOnce",
                  listing(array(
                      dict(usb(vid, pid, callout("/dev/cu.usbmodem101"))) +
                      dict(usb(0x05e3, 0x0610,
                               children(dict(usb(vid, pid, callout("/dev/cu.usbmodem101")))))))),
                  {"/dev/cu.usbmodem101"}},
        ioregCase{"ChildWithOtherVendorExcluded",
                  listing(array(dict(usb(vid, pid,
                                         children(dict(callout("/dev/cu.usbmodem101")) +
                                                  dict(usb(0x1a86, pid,
                                                           callout("/dev/cu.wchusbserial1")))))))),
                  {"/dev/cu.usbmodem101"}},
        ioregCase{"VendorOnlyDoesNotMatch",
                  listing(array(dict(integer("idVendor", vid) + callout("/dev/cu.usbmodem101")))),
                  {}},
        ioregCase{"TextVendorInheritsParent",
                  listing(array(dict(usb(vid, pid,
                                         children(dict(text("idVendor", "0") +
                                                       callout("/dev/cu.usbmodem101"))))))),
                  {"/dev/cu.usbmodem101"}},
        ioregCase{"OtherDeviceIgnored",
                  listing(array(dict(usb(vid, 0x1002, callout("/dev/cu.usbmodem9"))))),
                  {}},
        ioregCase{"TwoDevicesInByteOrder",
                  listing(array(dict(usb(vid, pid, callout("/dev/cu.usbmodem201"))) +
                                dict(usb(vid, pid, callout("/dev/cu.usbmodem1101"))))),
                  {"/dev/cu.usbmodem1101", "/dev/cu.usbmodem201"}},
        ioregCase{
            "NonDictionaryChildrenSkipped",
            listing(array(dict(usb(
                vid, pid, children("<string>x</string>" + dict(callout("/dev/cu.usbmodem3"))))))),
            {"/dev/cu.usbmodem3"}},
        ioregCase{"EmptyOutputIsNoDevice", "", {}},
        ioregCase{"EmptyArray", listing("<array/>"), {}},
        ioregCase{"MalformedXml", "<plist><array><dict>", {}, "read ioreg listing: "},
        ioregCase{"TopLevelNotAnArray",
                  listing(dict(usb(vid, pid))),
                  {},
                  "read ioreg listing: top level is not an array"},
        ioregCase{"TopLevelEntryNotADictionary",
                  listing(array("<string>x</string>")),
                  {},
                  "read ioreg listing: top-level entry is not a dictionary"}),
    [](const auto& info) { return info.param.name; });

// Far deeper than any registry, and than a recursive walk's stack would hold.
TEST(IoregWalk, ReadsAListingNestedBeyondTheStack) {
  // The outer dictionaries carry no idVendor, so "no match" is handed down through all 200000 of
  // them until the innermost one decides for itself. The walk has to keep its pending nodes on the
  // heap to get that far.
  constexpr int levels = 200000;
  std::string open, close;
  for (int i = 0; i < levels; ++i) {
    open += "<dict><key>IORegistryEntryChildren</key><array>";
    close += "</array></dict>";
  }
  std::string inner = dict(usb(vid, pid, callout("/dev/cu.usbmodem7")));
  // The opening tags, the device and the closing tags must be joined in this order; each level's
  // close ends its array before its dictionary, mirroring open.
  auto got = ioregCalloutPaths(listing(array(open + inner + close)));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, paths{"/dev/cu.usbmodem7"});
}

namespace fs = std::filesystem;

// A fake sysfs: USB devices with their interfaces and ttys, linked from class/tty.
class SysfsWalkTest : public ::testing::Test {
 protected:
  // Each test gets a fresh tree. mkdtemp replaces the XXXXXX in place, which is why the pattern is
  // a named, writable string and root is taken from it only after the call. An empty class/tty is
  // created here, so a test that adds nothing still has a readable root.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvex-sysfs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    fs::create_directories(root / "class" / "tty");
  }
  // remove_all deletes symlinks without following them, so the links that point back up the tree
  // cause no loop.
  void TearDown() override { fs::remove_all(root); }

  static void put(const fs::path& file, std::string_view content) {
    fs::create_directories(file.parent_path());
    // The unnamed stream is closed at the end of the statement, so the content is on disk before
    // the code under test reads it.
    std::ofstream(file) << content;
  }
  // An empty vendor or product leaves that file out, which is how a case gets a device with
  // incomplete identifiers. The newline matches how sysfs ends its attribute files.
  fs::path usbDevice(std::string_view name, std::string_view vendor, std::string_view product) {
    fs::path dir = root / "devices" / "pci0000:00" / "usb1" / name;
    fs::create_directories(dir);
    if (!vendor.empty()) put(dir / "idVendor", std::string(vendor) + "\n");
    if (!product.empty()) put(dir / "idProduct", std::string(product) + "\n");
    return dir;
  }
  // class/tty/<name> with its device link pointing at deviceDir.
  void tty(std::string_view name, const fs::path& deviceDir) {
    fs::path entry = root / "class" / "tty" / name;
    fs::create_directories(entry);
    // The target is created before the link to it, so the device link does not dangle.
    fs::create_directories(deviceDir);
    fs::create_directory_symlink(deviceDir, entry / "device");
  }

  fs::path root;
};

// Four ttys should be found; the others each miss for their own reason, such as a wrong or missing
// identifier, or no USB device above them.
TEST_F(SysfsWalkTest, FindsTolvaTtys) {
  fs::path tolva = usbDevice("1-1", "303a", "1001");
  tty("ttyACM2", tolva / "1-1:1.0");
  // Upper-case hex digits must match as well, so the identifiers have to be compared as numbers or
  // without regard to case.
  fs::path second = usbDevice("1-2", "303A", "1001");
  tty("ttyACM10", second / "1-2:1.0");
  fs::path serialAdapter = usbDevice("1-3", "303a", "1001");
  tty("ttyUSB0", serialAdapter / "1-3:1.0" / "ttyUSB0");  // usb-serial port level
  tty("ttyUSB1", usbDevice("1-4", "10c4", "ea60") / "1-4:1.0" / "ttyUSB1");
  // The vendor is right but there is no idProduct file; this must count as no match and must not
  // fail the whole search.
  tty("ttyACM3", usbDevice("1-5", "303a", "") / "1-5:1.0");
  tty("ttyACM4", usbDevice("1-6", "303a", "1002") / "1-6:1.0");
  // Has a device link like the USB ttys, but no directory above its target holds USB identifiers.
  tty("ttyS0", root / "devices" / "platform" / "serial8250");
  fs::create_directories(root / "class" / "tty" / "tty0");  // a console, no device link
  // As the kernel lays them out: class entries are links into the device tree, a console's
  // into the virtual devices, a USB tty's below its interface, beside the device link.
  fs::create_directories(root / "devices" / "virtual" / "tty" / "tty1");
  // A relative target is resolved from the directory that holds the link, so ../../ leads from
  // class/tty back to root.
  fs::create_directory_symlink("../../devices/virtual/tty/tty1", root / "class" / "tty" / "tty1");
  fs::path interface = usbDevice("1-9", "303a", "1001") / "1-9:1.0";
  fs::create_directories(interface / "tty" / "ttyACM7");
  // This link points at a directory that contains it, so following links downwards would go round
  // without end.
  fs::create_directory_symlink(interface, interface / "tty" / "ttyACM7" / "device");
  fs::create_directory_symlink("../../devices/pci0000:00/usb1/1-9/1-9:1.0/tty/ttyACM7",
                               root / "class" / "tty" / "ttyACM7");

  auto got = sysfsTtyPaths(root);
  ASSERT_TRUE(got) << got.error().text();
  // Byte order again: ttyACM10 precedes ttyACM2, and the ACM names precede the USB one.
  EXPECT_EQ(*got, (paths{"/dev/ttyACM10", "/dev/ttyACM2", "/dev/ttyACM7", "/dev/ttyUSB0"}));
}

TEST_F(SysfsWalkTest, NearestUsbDeviceDecides) {
  // A Tolva behind a hub of another vendor matches; a foreign device behind a Tolva-like
  // parent does not.
  fs::path hub = usbDevice("1-7", "05e3", "0610");
  // Nested inside the hub's directory, so both the device and the hub lie above the tty. The
  // search must stop at 1-7.1 with 303a:1001 and not go on to the hub's 05e3:0610.
  fs::path behindHub = hub / "1-7.1";
  put(behindHub / "idVendor", "303a\n");
  put(behindHub / "idProduct", "1001\n");
  tty("ttyACM5", behindHub / "1-7.1:1.0");
  fs::path tolvaLike = usbDevice("1-8", "303a", "1001");
  fs::path foreign = tolvaLike / "1-8.1";
  put(foreign / "idVendor", "1a86\n");
  put(foreign / "idProduct", "7523\n");
  // The reverse case: 1a86:7523 is met first and settles it, although the parent one level up
  // would match.
  tty("ttyUSB7", foreign / "1-8.1:1.0" / "ttyUSB7");

  auto got = sysfsTtyPaths(root);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, paths{"/dev/ttyACM5"});
}

// The class/tty directory exists but is empty, which is a success without paths, unlike the
// missing root in the next test.
TEST_F(SysfsWalkTest, NoTtysIsAnEmptyList) {
  auto got = sysfsTtyPaths(root);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_TRUE(got->empty());
}

TEST_F(SysfsWalkTest, MissingRootIsAnError) {
  auto got = sysfsTtyPaths(root / "absent");
  ASSERT_FALSE(got);
  // The error has to name the path that could not be read; the rest of its wording is left open.
  EXPECT_NE(got.error().text().find("absent"), std::string::npos) << got.error().text();
}

}  // namespace
}  // namespace quorvex::device
