// Splitting a fuzzer's input into the parts a harness needs: a few control bytes in front, the
// text behind them. Reading past the end gives zeros, so every input is usable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvex::fuzz {

class input {
 public:
  input(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  // The next n bytes, or fewer at the end.
  std::string_view take(std::size_t n) {
    std::string_view part = rest_.substr(0, n);
    rest_.remove_prefix(part.size());
    return part;
  }
  // The text up to the separator (which is dropped), or all that is left.
  std::string_view until(char separator) {
    std::size_t at = rest_.find(separator);
    std::string_view part = rest_.substr(0, at);
    rest_.remove_prefix(at == std::string_view::npos ? rest_.size() : at + 1);
    return part;
  }
  std::string_view rest() const { return rest_; }
  bool empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

}  // namespace quorvex::fuzz
