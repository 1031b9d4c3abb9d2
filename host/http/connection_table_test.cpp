#include "host/http/connection_table.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <vector>

namespace quorvex::http {
namespace {

// Each case opens connections (positive descriptors) and closes them (negative ones) in order;
// after each close, whether it ended a burst of at least three connections open at once.
struct burstCase {
  const char* name;
  std::vector<int> steps;
  std::vector<bool> burstEnds;  // one per close
};

TEST(ConnectionTable, ReportsTheEndOfABurstOnceWhenTheLastConnectionCloses) {
  const burstCase cases[] = {
      {"belowTheBurst", {1, 2, -1, -2}, {false, false}},
      {"aBurst", {1, 2, 3, -2, -1, -3}, {false, false, true}},
      {"reportedOnce", {1, 2, 3, -1, -2, -3, 4, -4}, {false, false, true, false}},
      {"notYetEmpty", {1, 2, 3, -1, -2, 4, -3, -4}, {false, false, false, true}},
      {"peakCountsNotTotal", {1, -1, 2, -2, 3, -3}, {false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Never more than ten open: no connection is cut.
    connectionTable t(10, 10);
    std::vector<bool> ends;
    for (int step : c.steps) {
      if (step > 0) {
        ASSERT_EQ(t.opened(step), admission::open);
      } else {
        ends.push_back(t.closed(-step, 3));
      }
    }
    EXPECT_EQ(ends, c.burstEnds);
  }
}

TEST(ConnectionTable, RefusesBeyondTheCapAndWhileStopping) {
  connectionTable t(2, 2);
  EXPECT_EQ(t.opened(1), admission::open);
  EXPECT_EQ(t.opened(2), admission::open);
  EXPECT_EQ(t.opened(3), admission::full);
  t.closed(1, 10);
  EXPECT_EQ(t.opened(3), admission::open);
  t.beginShutdown();
  EXPECT_EQ(t.opened(4), admission::stopping);
}

// Connected socket pairs: the table holds one end of each, and the other end tells whether the
// table cut it (it reads the end of the stream at once).
class socketPairs {
 public:
  explicit socketPairs(int count) {
    for (int i = 0; i < count; ++i) {
      int fds[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair");
      ours_.push_back(fds[0]);
      peers_.push_back(fds[1]);
    }
  }
  ~socketPairs() {
    for (int fd : ours_) ::close(fd);
    for (int fd : peers_) ::close(fd);
  }
  int fd(int i) const { return ours_[static_cast<std::size_t>(i)]; }
  std::set<int> cut() const {
    std::set<int> out;
    for (std::size_t i = 0; i < peers_.size(); ++i) {
      char byte;
      if (::recv(peers_[i], &byte, 1, MSG_DONTWAIT) == 0) out.insert(static_cast<int>(i));
    }
    return out;
  }

 private:
  std::vector<int> ours_;
  std::vector<int> peers_;
};

enum class act { opens, waitsFirst, waitsLater, starts, waitsForMore, headers, closes };
struct step {
  act what;
  int conn;
};

void apply(connectionTable& t, const socketPairs& s, step st) {
  int fd = s.fd(st.conn);
  switch (st.what) {
    case act::opens:
      ASSERT_EQ(t.opened(fd), admission::open);
      break;
    case act::waitsFirst:
      EXPECT_TRUE(t.awaitingRequest(fd, true));
      break;
    case act::waitsLater:
      EXPECT_TRUE(t.awaitingRequest(fd, false));
      break;
    case act::starts:
      t.requestStarted(fd);
      break;
    case act::waitsForMore:
      t.waitingForHeaders(fd);
      break;
    case act::headers:
      t.headersRead(fd);
      break;
    case act::closes:
      t.closed(fd, 100);
      break;
  }
}

struct readerCase {
  const char* name;
  std::vector<step> steps;
  std::set<int> cut;  // the connections cut, by their number in the steps
};

// At most two connections reading headers at once, beyond them the ones that have waited for
// more of their headers are cut.
TEST(ConnectionTable, CutsTheReaderThatWaitedLongestWhenTooManyReadHeaders) {
  using enum act;
  constexpr act more = waitsForMore;
  const readerCase cases[] = {
      {"theLongestGoes", {{opens, 0}, {more, 0}, {opens, 1}, {more, 1}, {opens, 2}}, {0}},
      {"noneIsCutUntilOneWaits", {{opens, 0}, {opens, 1}, {opens, 2}}, {}},
      {"oneWhoseRequestMayBeAllThereStays", {{opens, 0}, {opens, 1}, {more, 1}, {opens, 2}}, {1}},
      {"aCutOneNoLongerCounts",
       {{opens, 0}, {more, 0}, {opens, 1}, {more, 1}, {opens, 2}, {more, 2}, {opens, 3}},
       {0, 1}},
      {"waitingForTheFirstByteCounts",
       {{opens, 0}, {waitsFirst, 0}, {more, 0}, {opens, 1}, {opens, 2}},
       {0}},
      {"headersReadNoLongerCount",
       {{opens, 0}, {more, 0}, {headers, 0}, {opens, 1}, {more, 1}, {opens, 2}, {more, 2}},
       {}},
      {"anIdleKeptAliveOneIsNoReader",
       {{opens, 0}, {headers, 0}, {waitsLater, 0}, {opens, 1}, {more, 1}, {opens, 2}, {more, 2}},
       {}},
      {"aLibraryErrorReplyEndsTheReading",  // headers never reached the handler
       {{opens, 0},
        {starts, 0},
        {more, 0},
        {waitsLater, 0},
        {opens, 1},
        {more, 1},
        {opens, 2},
        {more, 2}},
       {}},
      {"aKeptAliveOneReadsAgainAsTheNewest",
       {{opens, 0},
        {headers, 0},
        {waitsLater, 0},
        {opens, 1},
        {more, 1},
        {starts, 0},
        {more, 0},
        {opens, 2}},
       {1}},
      {"aNewRequestHasNotWaitedYet",
       {{opens, 0},
        {more, 0},
        {headers, 0},
        {waitsLater, 0},
        {starts, 0},
        {opens, 1},
        {more, 1},
        {opens, 2}},
       {1}},
      {"aCutOneDoesNotReadAgain",
       {{opens, 0},
        {more, 0},
        {opens, 1},
        {more, 1},
        {opens, 2},
        {starts, 0},
        {opens, 3},
        {more, 2},
        {more, 3}},
       {0, 1}},
      {"closedOnesNoLongerCount",
       {{opens, 0}, {more, 0}, {opens, 1}, {more, 1}, {closes, 0}, {opens, 2}, {more, 2}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    socketPairs s(4);
    connectionTable t(10, 2);
    for (step st : c.steps) apply(t, s, st);
    EXPECT_EQ(s.cut(), c.cut);
  }
}

// Shutdown cuts the connections waiting for a request, whether their first or a later one, and
// lets those working on one finish; at the deadline every one is cut.
TEST(ConnectionTable, ShutdownCutsTheIdleAtOnceAndTheRestOnlyAtTheEnd) {
  using enum act;
  socketPairs s(4);
  connectionTable t(10, 10);
  for (step st : {step{opens, 0}, step{waitsFirst, 0}, step{opens, 1}, step{headers, 1},
                  step{waitsLater, 1}, step{opens, 2}, step{opens, 3}, step{headers, 3}}) {
    apply(t, s, st);
  }
  t.beginShutdown();
  EXPECT_EQ(s.cut(), (std::set<int>{0, 1}));
  EXPECT_FALSE(t.awaitingRequest(s.fd(3), false));  // it ends instead of waiting again
  t.cutAll();
  EXPECT_EQ(s.cut(), (std::set<int>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace quorvex::http
