/*
 * Turns an RFC 3339 text into a UTC instant in one pass from left to right. A single cursor is
 * handed by reference through the date and time, the fraction and the offset, so these must be
 * read in that order. Each step answers nullopt on bad input, and the entry point turns that into
 * one fixed error.
 */
#include "host/common/rfc3339.h"

#include <optional>

namespace quorvex {
namespace {

constexpr const char* invalidTime = "time: not an RFC 3339 date and time";

// A cursor over the text that reads fixed-width digit groups and separators.
struct reader {
  std::string_view text;
  // Never passes text.size(), so the subtraction in digits cannot wrap around.
  std::size_t at = 0;

  // Moves the cursor only when all n characters are digits. Callers ask for at most four, so v
  // cannot overflow.
  std::optional<int> digits(std::size_t n) {
    if (text.size() - at < n) return std::nullopt;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      char c = text[at + i];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    at += n;
    return v;
  }
  // Accepts one character out of the set any, not the whole string: "Tt" matches either letter.
  bool take(std::string_view any) {
    if (at >= text.size() || any.find(text[at]) == std::string_view::npos) return false;
    ++at;
    return true;
  }
  char peek() const { return at < text.size() ? text[at] : '\0'; }
};

// "YYYY-MM-DDTHH:MM:SS", a real date and time of day; nullopt for anything else.
std::optional<std::chrono::sys_seconds> readDateTime(reader& r) {
  using namespace std::chrono;
  auto year = r.digits(4);
  if (!year || !r.take("-")) return std::nullopt;
  auto month = r.digits(2);
  if (!month || !r.take("-")) return std::nullopt;
  auto day = r.digits(2);
  if (!day || !r.take("Tt")) return std::nullopt;
  auto hour = r.digits(2);
  if (!hour || !r.take(":")) return std::nullopt;
  auto minute = r.digits(2);
  if (!minute || !r.take(":")) return std::nullopt;
  auto second = r.digits(2);
  if (!second) return std::nullopt;
  year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                      std::chrono::day(static_cast<unsigned>(*day))};
  // ok() knows month lengths and leap years, so February 30 is refused. So is a leap second
  // written as :60.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  return sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second);
}

// The optional ".digits" after the seconds: nothing read is no fraction, a point without digits
// is nullopt.
std::optional<std::chrono::nanoseconds> readFraction(reader& r) {
  std::chrono::nanoseconds fraction{0};
  if (!r.take(".")) return fraction;
  // The first digit counts 100000000 ns, so ".25" gives 200000000 + 50000000. After nine digits
  // scale is 0: further digits are consumed but add nothing.
  long long scale = 100000000;
  std::size_t first = r.at;
  while (r.peek() >= '0' && r.peek() <= '9') {
    fraction += std::chrono::nanoseconds((r.peek() - '0') * scale);
    scale /= 10;
    ++r.at;
  }
  if (r.at == first) return std::nullopt;
  return fraction;
}

// "Z", or "+HH:MM" / "-HH:MM": how far the local time is ahead of UTC.
std::optional<std::chrono::minutes> readOffset(reader& r) {
  using namespace std::chrono;
  if (r.take("Zz")) return minutes{0};
  // Kept before take moves the cursor past it.
  char sign = r.peek();
  if (!r.take("+-")) return std::nullopt;
  auto oh = r.digits(2);
  if (!oh || !r.take(":")) return std::nullopt;
  auto om = r.digits(2);
  if (!om || *oh > 23 || *om > 59) return std::nullopt;
  minutes offset = hours(*oh) + minutes(*om);
  return sign == '-' ? -offset : offset;
}

}  // namespace

result<std::chrono::system_clock::time_point> parseRFC3339(std::string_view text) {
  using namespace std::chrono;
  reader r{text};
  auto local = readDateTime(r);
  if (!local) return fail(invalidTime);
  auto fraction = readFraction(r);
  if (!fraction) return fail(invalidTime);
  auto offset = readOffset(r);
  // Text left over after the offset makes the whole input invalid.
  if (!offset || r.at != text.size()) return fail(invalidTime);
  // The offset is subtracted because local time is ahead of UTC by it: 18:40:55+01:00 becomes
  // 17:40:55 UTC. The cast is needed where the clock ticks more coarsely than nanoseconds.
  return time_point_cast<system_clock::duration>(*local - *offset + *fraction);
}

}  // namespace quorvex
