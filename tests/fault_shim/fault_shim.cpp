// A library preloaded into kvreader by the end-to-end tests to make chosen
// system calls fail, so that the tests can show what the program does when
// its terminal or its system misbehaves. KVFAULT in the environment says what
// to do, as a comma-separated list:
//
//   tcsetattr=N  pipe2=N  poll=N   every such call fails with errno N
//   read0=N                        every read of descriptor 0 fails with N
//   cont-at-end                    a SIGCONT arrives just before the process
//                                  ends: in exit(), and in raise() of a
//                                  signal that ends it
//
// Nothing else changes: every other call goes to the C library.

// The C library's fortified builds define read() and poll() inline as
// checking wrappers; this library defines the functions themselves.
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

struct Faults {
  int tcsetattr_error = 0;
  int pipe2_error = 0;
  int poll_error = 0;
  int read0_error = 0;
  bool cont_at_end = false;
};

// "name=N" at the start of `item`: N, else 0.
int ErrorFor(const char* item, const char* name) {
  const size_t length = std::strlen(name);
  if (std::strncmp(item, name, length) != 0 || item[length] != '=') {
    return 0;
  }
  return std::atoi(item + length + 1);
}

Faults ReadFaults() {
  struct Call {
    const char* name;
    int Faults::*error;
  };
  constexpr Call kCalls[] = {{"tcsetattr", &Faults::tcsetattr_error},
                             {"pipe2", &Faults::pipe2_error},
                             {"poll", &Faults::poll_error},
                             {"read0", &Faults::read0_error}};
  Faults f;
  const char* item = std::getenv("KVFAULT");
  while (item != nullptr && *item != '\0') {
    for (const Call& call : kCalls) {
      if (const int error = ErrorFor(item, call.name); error != 0) {
        f.*call.error = error;
      }
    }
    if (std::strncmp(item, "cont-at-end", 11) == 0) {
      f.cont_at_end = true;
    }
    const char* comma = std::strchr(item, ',');
    item = comma != nullptr ? comma + 1 : nullptr;
  }
  return f;
}

const Faults& Active() {
  static const Faults faults = ReadFaults();
  return faults;
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int Fail(int error) {
  errno = error;
  return -1;
}

void ContinueNow() {
  if (Active().cont_at_end) {
    kill(getpid(), SIGCONT);
  }
}

}  // namespace

extern "C" {

int tcsetattr(int fd, int action, const struct termios* modes) {
  if (Active().tcsetattr_error != 0) {
    return Fail(Active().tcsetattr_error);
  }
  static const auto next = Next<int (*)(int, int, const struct termios*)>("tcsetattr");
  return next(fd, action, modes);
}

int pipe2(int fds[2], int flags) {
  if (Active().pipe2_error != 0) {
    return Fail(Active().pipe2_error);
  }
  static const auto next = Next<int (*)(int*, int)>("pipe2");
  return next(fds, flags);
}

int poll(struct pollfd* fds, nfds_t count, int timeout) {
  if (Active().poll_error != 0) {
    return Fail(Active().poll_error);
  }
  static const auto next = Next<int (*)(struct pollfd*, nfds_t, int)>("poll");
  return next(fds, count, timeout);
}

ssize_t read(int fd, void* dest, size_t count) {
  if (fd == 0 && Active().read0_error != 0) {
    return Fail(Active().read0_error);
  }
  static const auto next = Next<ssize_t (*)(int, void*, size_t)>("read");
  return next(fd, dest, count);
}

int raise(int sig) {
  if (sig != SIGCONT) {
    ContinueNow();
  }
  static const auto next = Next<int (*)(int)>("raise");
  return next(sig);
}

// Declared noreturn by the C library already.
void exit(int status) noexcept {
  ContinueNow();
  static const auto next = Next<void (*)(int)>("exit");
  next(status);
  _exit(status);
}

}  // extern "C"
