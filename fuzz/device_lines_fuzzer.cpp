// The device line framing: a Board reads a device's byte stream in pieces of any size, with
// empty reads between them, and each command takes the first line that judgeLine takes for
// its word; lines past over stay consumed, the rest stays buffered for the next command, and a
// line longer than the buffer limit fails the command instead of growing the buffer.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "host/common/json.h"
#include "host/device/board.h"
#include "host/device/commands.h"

namespace quorvex::fuzz {
namespace {

constexpr std::string_view endOfStream = "fuzz: end of the device stream";
// The largest piece the port hands over; empty reads come in between.
constexpr std::size_t largestPiece = 96;

// A port that plays the stream in pieces whose sizes follow from a seed, then fails.
class streamPort final : public device::serialPort {
 public:
  streamPort(std::string_view stream, std::uint8_t seed, std::vector<std::string>& writes)
      : stream_(stream), seed_(seed), writes_(writes) {}

  result<> write(std::string_view bytes) override {
    writes_.emplace_back(bytes);
    return {};
  }
  result<std::size_t> read(char* into, std::size_t capacity) override {
    if (at_ == stream_.size()) return fail(std::string(endOfStream));
    std::size_t piece = (seed_ * 31u + reads_++ * 17u) % (largestPiece + 1);
    std::size_t n = std::min({piece, capacity, stream_.size() - at_});
    std::copy_n(stream_.data() + at_, n, into);
    at_ += n;
    return n;
  }
  void close() override {}

 private:
  std::string_view stream_;
  std::size_t seed_;
  std::size_t at_ = 0;
  std::size_t reads_ = 0;
  std::vector<std::string>& writes_;
};

constexpr std::array<std::string_view, 6> words = {
    device::cmd::hello,       device::cmd::status,    device::cmd::pairStart,
    device::cmd::packageList, device::cmd::configGet, device::cmd::unbind,
};

// What a command starting at `from` in the stream must come to, line by line.
struct expectation {
  std::optional<result<json::value>> judged;  // the first line taken, if any
  std::size_t next = 0;                       // just past that line
  std::size_t longest = 0;                    // the longest line up to there (or the end)
};

expectation expect(std::string_view word, std::string_view stream, std::size_t from) {
  expectation e;
  for (std::size_t at = from; at < stream.size();) {
    std::size_t lf = stream.find('\n', at);
    std::size_t end = lf == std::string_view::npos ? stream.size() : lf;
    e.longest = std::max(e.longest, end - at);
    if (lf == std::string_view::npos) break;
    if (auto taken = device::judgeLine(word, stream.substr(at, end - at))) {
      e.judged = std::move(taken);
      e.next = lf + 1;
      return e;
    }
    at = lf + 1;
  }
  return e;
}

std::string outcome(const result<json::value>& r) {
  return r ? json::write(*r) : "error: " + r.error().text();
}

// Checks one command's outcome; returns where the next command starts, or nothing when the
// stream is used up or the buffer limit was reached.
std::optional<std::size_t> check(const result<json::value>& got, const expectation& e) {
  const bool overLimit = !got && got.error().text() == "invalid device response size";
  if (overLimit) {
    // The buffer holds at most one unfinished line and one piece.
    require(e.longest + largestPiece > device::largestBuffered, "the limit fails only long lines");
    return std::nullopt;
  }
  require(e.longest <= device::largestBuffered, "a line over the limit fails the command",
          outcome(got));
  if (!e.judged) {
    require(!got && got.error().text() == endOfStream, "without a line taken the stream runs out",
            outcome(got));
    return std::nullopt;
  }
  require(outcome(got) == outcome(*e.judged), "the command takes the first line judged",
          outcome(got) + "\nwanted " + outcome(*e.judged));
  return e.next;
}

}  // namespace
}  // namespace quorvex::fuzz

// Input: the first command's word, the second's, the seed of the piece sizes, then the stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvex;
  using namespace quorvex::fuzz;
  input in(data, size);
  const std::string_view first = words[in.byte() % words.size()];
  const std::string_view second = words[in.byte() % words.size()];
  const std::uint8_t seed = in.byte();
  const std::string_view stream = in.rest();

  std::vector<std::string> writes;
  device::Board board(std::make_unique<streamPort>(stream, seed, writes));
  std::size_t from = 0;
  for (std::string_view word : {first, second}) {
    auto got = board.command(context::background(), word);
    require(writes.back() == std::string(word) + "\n", "the command goes out as one line");
    auto next = check(got, expect(word, stream, from));
    if (!next) break;
    from = *next;
  }
  return 0;
}
