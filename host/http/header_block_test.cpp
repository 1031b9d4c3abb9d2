#include "host/http/header_block.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvex::http {
namespace {

using fields = std::vector<std::pair<std::string, std::string>>;

TEST(HeadersAsSent, KeepTheValuesAsTheClientSentThem) {
  struct {
    const char* name;
    std::string block;
    fields want;  // in the order of the header map: by name, then as sent
  } cases[] = {
      {"plain", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", {{"Host", "x"}}},
      {"emptyValues", "GET / HTTP/1.1\r\nOrigin:\r\nA: \t \r\n\r\n", {{"A", ""}, {"Origin", ""}}},
      {"notDecoded",
       "GET / HTTP/1.1\r\nOrigin: http://%31%32\r\n\r\n",
       {{"Origin", "http://%31%32"}}},
      {"trimmed", "GET / HTTP/1.1\r\nA:\t b c \t\r\n\r\n", {{"A", "b c"}}},
      {"repeatsInOrder",
       "GET / HTTP/1.1\r\nHost: a\r\nB: 1\r\nhost: b\r\n\r\n",
       {{"B", "1"}, {"Host", "a"}, {"host", "b"}}},
      // As the library reads them: a line without CR before its LF and one without a colon are
      // skipped, a blank before the colon belongs to the name.
      {"bareLineFeed", "GET / HTTP/1.1\r\nHost: x\nOrigin: y\r\n\r\n", {{"Origin", "y"}}},
      {"noColon", "GET / HTTP/1.1\r\nNoColon\r\nA: b\r\n\r\n", {{"A", "b"}}},
      {"blankBeforeColon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", {{"Host ", "x"}}},
      {"endsAtTheBlankLine", "GET / HTTP/1.1\r\nA: b\r\n\r\nC: d\r\n\r\n", {{"A", "b"}}},
      {"requestLineOnly", "GET / HTTP/1.1\r\n\r\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto headers = headersAsSent(c.block);
    EXPECT_EQ(fields(headers.begin(), headers.end()), c.want);
  }
}

}  // namespace
}  // namespace quorvex::http
