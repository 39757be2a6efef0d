#include "tty_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "renderer.h"

namespace console {
namespace {

constexpr int kInputFd = STDIN_FILENO;
constexpr int kOutputFd = STDOUT_FILENO;

// Shared with the signal handlers: set before the handlers are installed.
termios g_saved_modes;  // as found at start
termios g_raw_modes;
int g_wake_pipe[2] = {-1, -1};  // a handler writes a byte to end a wait
volatile sig_atomic_t g_events = 0;

// The signals that end or stop the program; held off while a frame is written,
// so that the hand-back never lands inside an escape sequence.
sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGINT}) {
    sigaddset(&set, sig);
  }
  return set;
}

// Writes all of `bytes`; false when the terminal refuses them. Async-signal-safe.
bool WriteRaw(std::string_view bytes) {
  const char* data = bytes.data();
  size_t length = bytes.size();
  while (length > 0) {
    const ssize_t n = write(kOutputFd, data, length);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Async-signal-safe: the bytes and the modes that give the terminal back.
void HandBackFromHandler() {
  WriteRaw(HandBackSequence());
  tcsetattr(kInputFd, TCSANOW, &g_saved_modes);
}

void Wake(uint32_t event) {
  g_events = static_cast<sig_atomic_t>(g_events | static_cast<sig_atomic_t>(event));
  const char byte = 0;
  [[maybe_unused]] const ssize_t ignored = write(g_wake_pipe[1], &byte, 1);
}

void OnEndingSignal(int sig) {
  HandBackFromHandler();
  _exit(128 + sig);
}

void OnBreak(int) {
  const int saved = errno;
  Wake(kEventBreak);
  errno = saved;
}

void OnResize(int) {
  const int saved = errno;
  Wake(kEventResized);
  errno = saved;
}

void OnContinue(int) {
  const int saved = errno;
  tcsetattr(kInputFd, TCSANOW, &g_raw_modes);
  Wake(kEventContinued);
  errno = saved;
}

void Install(int sig, void (*handler)(int));

// Stop: give the terminal back, stop for real, and take it again on continue.
void OnStop(int) {
  const int saved = errno;
  HandBackFromHandler();
  signal(SIGTSTP, SIG_DFL);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  raise(SIGTSTP);
  // Continued.
  Install(SIGTSTP, OnStop);
  tcsetattr(kInputFd, TCSANOW, &g_raw_modes);
  Wake(kEventContinued);
  errno = saved;
}

void Install(int sig, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // While one handler runs, the others that touch the terminal wait.
  const sigset_t ending = EndingSignals();
  action.sa_mask = ending;
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

// Raw mode: every key reaches the program as it is typed, nothing is echoed or
// translated, and no key raises a signal.
termios RawModes(termios modes) {
  // Input: no break-to-SIGINT, no CR-to-NL or NL-to-CR, no parity checks, keep
  // the 8th bit, no XON/XOFF flow control (Ctrl-S and Ctrl-Q are plain keys).
  modes.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON |
                                          IXOFF | PARMRK);
  // Output: no post-processing; the console sends exactly the bytes it means.
  modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // 8-bit characters.
  modes.c_cflag |= CS8;
  // Local: no echo, no line editing, no Ctrl-V, no signal keys (Ctrl-C arrives as
  // 03h and is handled as Ctrl-Break by the console).
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  // Reads return at once with what is there; waiting is done in poll().
  modes.c_cc[VMIN] = 0;
  modes.c_cc[VTIME] = 0;
  return modes;
}

class TtyTerminal final : public Terminal {
 public:
  bool Write(std::string_view bytes) override {
    const sigset_t ending = EndingSignals();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &ending, &previous);
    const bool ok = WriteRaw(bytes);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return ok;
  }

  int Read(uint8_t* dest, int capacity) override {
    // Asking first costs one call when nothing is there, the common case.
    pollfd p = {kInputFd, POLLIN, 0};
    int ready;
    do {
      ready = poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
      return 0;
    }
    if ((p.revents & POLLIN) == 0) {
      return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 ? -1 : 0;
    }
    for (;;) {
      const ssize_t n = read(kInputFd, dest, static_cast<size_t>(capacity));
      if (n > 0) {
        return static_cast<int>(n);
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && errno == EAGAIN) {
        return 0;
      }
      return -1;  // readable yet nothing to read, or EIO: the terminal hung up
    }
  }

  bool Wait(int timeout_ms) override {
    pollfd fds[2] = {{kInputFd, POLLIN, 0}, {g_wake_pipe[0], POLLIN, 0}};
    const int n = poll(fds, 2, timeout_ms);
    if (n > 0 && (fds[1].revents & POLLIN)) {
      char drain[64];
      while (read(g_wake_pipe[0], drain, sizeof drain) > 0) {
      }
    }
    return n != 0;
  }

  uint32_t TakeEvents() override {
    if (g_events == 0) {
      return 0;
    }
    sigset_t all;
    sigfillset(&all);
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &all, &previous);
    const auto events = static_cast<uint32_t>(g_events);
    g_events = 0;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return events;
  }

  TerminalSize Size() override {
    winsize ws = {};
    if (ioctl(kOutputFd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) {
      return {80, 25};  // size unknown: assume the screen fits
    }
    return {ws.ws_col, ws.ws_row};
  }

  uint64_t NowMs() override {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
  }

  void Sleep(int ms) override {
    timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }

  // Keys typed but never read are dropped, rather than handed to the shell.
  void RestoreModes() override { tcsetattr(kInputFd, TCSAFLUSH, &g_saved_modes); }
};

}  // namespace

Terminal* OpenProcessTerminal() {
  if (!isatty(kInputFd) || !isatty(kOutputFd) || tcgetattr(kInputFd, &g_saved_modes) != 0) {
    return nullptr;
  }
  if (pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    return nullptr;
  }
  g_raw_modes = RawModes(g_saved_modes);
  Install(SIGTERM, OnEndingSignal);
  Install(SIGHUP, OnEndingSignal);
  Install(SIGQUIT, OnEndingSignal);
  Install(SIGINT, OnBreak);
  Install(SIGWINCH, OnResize);
  Install(SIGCONT, OnContinue);
  Install(SIGTSTP, OnStop);
  tcsetattr(kInputFd, TCSANOW, &g_raw_modes);
  static TtyTerminal terminal;
  return &terminal;
}

}  // namespace console
