// The driver of the child programs gives up on a child that stops answering or never ends,
// so that a hang fails its test: the child is killed, and the failure tells what the child
// was asked and said last.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "ChildProcess.h"

namespace acr::test {
namespace {

using ::testing::HasSubstr;

TEST(ChildProcess, AChildThatHangsIsKilledAndTheWaitFailsWithWhatItSaidLast) {
  const struct {
    const char* awaited;
    std::function<void(ChildProcess&)> wait;
  } cases[] = {
      {"gave no answer", [](ChildProcess& c) { c.Read(); }},
      {"did not end", [](ChildProcess& c) { c.Wait(); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.awaited);
    // cat answers a line with itself and ends only with its input.
    ChildProcess cat({"/bin/cat"});
    ASSERT_EQ(cat.Ask("first"), "first");
    cat.Send("second");
    ASSERT_EQ(cat.Read(), "second");
    cat.SetPatience(ChildProcess::Milliseconds(100));
    try {
      k.wait(cat);
      ADD_FAILURE() << "the wait returned";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(k.awaited));
      EXPECT_THAT(e.what(), HasSubstr("asked last \"second\", said last \"second\""));
    }
    // Killed and reaped: its output is at an end, and there is nothing left to wait for.
    cat.SetPatience(ChildProcess::Milliseconds(60000));
    EXPECT_EQ(cat.Read(), "<eof>");
    EXPECT_EQ(cat.Wait(), 0);
  }
}

}  // namespace
}  // namespace acr::test
