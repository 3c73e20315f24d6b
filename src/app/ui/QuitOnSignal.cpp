/*
 * Turns a signal into an ordinary event: the handler writes to one end of a socket pair, and a
 * notifier on the other end sets the flag and ends the event loop.
 */
#include "app/ui/QuitOnSignal.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace app::ui {
namespace {

// The handler may only write: the byte wakes the event loop through the
// notifier, which does the rest on the main thread.
int wakeFds[2] = {-1, -1};
bool requested = false;

void OnSignal(int) {
  // The handler can interrupt code that has yet to read errno, so the value is put back.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeFds[0], &byte, 1);
  errno = saved;
}

}  // namespace

void QuitOnTerminationSignals() {
  // A filled pair means an earlier call got this far, so nothing is installed twice.
  if (wakeFds[0] >= 0) return;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, wakeFds) != 0) return;
  // Made before the handlers go in, so no signal finds the pair unset.
  auto* notifier = new QSocketNotifier(wakeFds[1], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, [] {
    char bytes[16];
    while (::read(wakeFds[1], bytes, sizeof bytes) > 0) {
    }
    requested = true;
    QCoreApplication::exit(0);
  });
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    ::sigaction(signal, &action, nullptr);
  }
}

bool TerminationRequested() { return requested; }

}  // namespace app::ui
