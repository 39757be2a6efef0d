#include "tty_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "monotonic_clock.h"
#include "renderer.h"

namespace console {
namespace {

// How output reaches the terminal, and how signals reach the program.
//
// Frames are written whole: a frame the terminal shows cut inside an escape
// sequence would leave it in a state nobody asked for. Yet a terminal may stop
// taking output (a stalled ssh, a window nobody reads), and a signal must
// still end or stop the program at once. So no write ever waits in the
// kernel: output goes out on a non-blocking descriptor, and when the terminal
// is full the write waits in poll() beside the wake pipe.
//
// A signal that a person or another program sends (SIGINT, SIGTERM, SIGHUP,
// SIGUSR1, ..., SIGTSTP, SIGCONT, SIGWINCH) is only recorded by its handler,
// which writes a byte to the wake pipe; the console acts on it in the main
// code, at the end of the next write or key read. Once a signal has asked the
// program to end, every write gives a terminal that takes nothing only the
// grace kEndGraceMs, all of them together; a stop asked for ends a wait for
// room at once. Only a signal that a fault raises (SIGSEGV, SIGABRT, ...) acts
// inside its handler: the code that raised it cannot be returned to. It
// sends a fixed hand-back within the grace, restores the modes and ends the
// process the way the signal does.
//
// No signal mask is changed on the normal path: a key costs a read() and a
// frame a write().

constexpr int kInputFd = STDIN_FILENO;
constexpr int kOutputFd = STDOUT_FILENO;

// The most that output waits for a terminal that takes nothing once the
// program is ending (or stopping).
constexpr int kEndGraceMs = 100;
// CAN: ends an escape sequence that was cut short; ignored otherwise.
constexpr char kCancel = 0x18;
constexpr std::string_view kCancelByte(&kCancel, 1);

// Signals that a person or another program sends to end the program; their
// default action ends the process. SIGPIPE and SIGXFSZ cannot come from a
// terminal write, but a kill can send them. (The real-time signals too.)
constexpr int kEndingSignals[] = {
    SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
    SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPIPE, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
// Signals that a fault raises; the code that raised one cannot be returned to.
constexpr int kFaultSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

static_assert(std::atomic<uint32_t>::is_always_lock_free, "used by signal handlers");

// The state of the terminal, shared with the signal handlers: set before the
// handlers are installed, or changed only in ways a handler can find
// consistent.
struct TtyState {
  termios saved_modes;  // as found at start
  termios raw_modes;
  int wake_pipe[2] = {-1, -1};  // a handler writes a byte to end a wait
  std::atomic<uint32_t> events{0};
  sigset_t handler_mask;  // the signals held off while a handler runs
  // Output goes through a description of the terminal of our own, opened
  // non-blocking. When the terminal cannot be opened again (owned by another
  // user), standard output's description, which the shell shares, is made
  // non-blocking for each write only.
  int out_fd = kOutputFd;
  bool out_shared = true;
  int out_flags = 0;                        // standard output's flags as found
  volatile sig_atomic_t ending_signal = 0;  // the first signal that asked for the end
  volatile sig_atomic_t cut = 0;            // output may have stopped inside a sequence
  volatile sig_atomic_t handed_back = 0;    // the console has given the terminal back
  // The modes found at start are back for good: nothing may set raw mode
  // again, not even a SIGCONT that comes while the program ends.
  volatile sig_atomic_t modes_given_back = 0;
  // A signal asked the program to end (SIGINT too), or the keyboard failed:
  // a terminal that takes no output is given only the grace.
  volatile sig_atomic_t ending = 0;
};

TtyState g;

// Writes what the terminal takes now, without waiting; advances `rest`. False
// when the terminal refuses output for good. Async-signal-safe.
bool WriteWhatFits(std::string_view& rest) {
  while (!rest.empty()) {
    ssize_t n;
    if (g.out_shared) {
      fcntl(g.out_fd, F_SETFL, g.out_flags | O_NONBLOCK);
      n = write(g.out_fd, rest.data(), rest.size());
      const int error = errno;
      fcntl(g.out_fd, F_SETFL, g.out_flags);
      errno = error;
    } else {
      n = write(g.out_fd, rest.data(), rest.size());
    }
    if (n > 0) {
      rest.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return true;
    } else {
      return false;
    }
  }
  return true;
}

// Where poll() itself fails (a sandbox that forbids it), a wait for room in
// the terminal becomes a short sleep before the write is tried again, rather
// than a spin. Async-signal-safe.
void PauseBeforeRetry() {
  const timespec pause = {0, 1000000};  // 1 ms
  nanosleep(&pause, nullptr);
}

enum class Sent { kAll, kTimedOut, kRefused };

// Sends `rest` as far as the terminal takes it by `deadline_ms`.
// Async-signal-safe.
Sent SendBefore(std::string_view rest, uint64_t deadline_ms) {
  g.cut = 1;
  for (;;) {
    if (!WriteWhatFits(rest)) {
      return Sent::kRefused;
    }
    if (rest.empty()) {
      g.cut = 0;
      return Sent::kAll;
    }
    const uint64_t now = MonotonicMs();
    if (now >= deadline_ms) {
      return Sent::kTimedOut;
    }
    pollfd p = {g.out_fd, POLLOUT, 0};
    if (poll(&p, 1, static_cast<int>(deadline_ms - now)) < 0 && errno != EINTR) {
      PauseBeforeRetry();
    }
  }
}

// Sends `hand_back` by `deadline_ms`, led by CAN when output may have stopped
// inside a sequence. Async-signal-safe.
void SendHandBack(std::string_view hand_back, uint64_t deadline_ms) {
  if (g.cut && SendBefore(kCancelByte, deadline_ms) != Sent::kAll) {
    return;
  }
  SendBefore(hand_back, deadline_ms);
}

// The modes found at start; keys typed but never read are dropped, rather
// than handed to the shell. tcflush() drops them all, also those still in the
// kernel's buffers on their way to the line discipline (TCSAFLUSH would drop
// only the line discipline's, and would first wait for output to drain).
// Async-signal-safe; never waits for the terminal.
void RestoreSavedModes() {
  tcflush(kInputFd, TCIFLUSH);
  tcsetattr(kInputFd, TCSANOW, &g.saved_modes);
}

// Raw mode again after a stop, unless the program has begun to end: its
// modes are then the user's for good. A fault's handler that runs between the
// check and the call gives them back after it, since it sets the flag first.
void ResumeRawMode() {
  if (g.modes_given_back == 0) {
    tcsetattr(kInputFd, TCSANOW, &g.raw_modes);
  }
}

// The modes found at start, for good. Async-signal-safe.
void GiveModesBack() {
  g.modes_given_back = 1;
  RestoreSavedModes();
}

void SetAction(int sig, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_mask = g.handler_mask;  // one handler at a time
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

// Ends the process the way `sig` ends it by default. Async-signal-safe.
[[noreturn]] void ReRaise(int sig) {
  sigprocmask(SIG_BLOCK, &g.handler_mask, nullptr);  // no handler runs from here on
  SetAction(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_BLOCK, &only, nullptr);
  raise(sig);  // held until the unblock, so that it lands there
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  _exit(128 + sig);  // not reached
}

void DrainWakePipe() {
  char drain[64];
  while (read(g.wake_pipe[0], drain, sizeof drain) > 0) {
  }
}

// What each signal that a person or another program sends asks for.
uint32_t EventOf(int sig) {
  switch (sig) {
    case SIGWINCH:
      return kEventResized;
    case SIGCONT:
      return kEventContinued;
    case SIGINT:
      return kEventBreak;
    case SIGTSTP:
      return kEventStop;
    default:
      return kEventEnd;
  }
}

// Records the signal and wakes the main code, which acts on it.
void OnSignal(int sig) {
  const int saved = errno;
  const uint32_t event = EventOf(sig);
  if (event == kEventEnd && g.ending_signal == 0) {
    g.ending_signal = sig;
  }
  if (event == kEventEnd || event == kEventBreak) {
    g.ending = 1;
  }
  g.events.fetch_or(event);
  const char byte = 0;
  [[maybe_unused]] const ssize_t ignored = write(g.wake_pipe[1], &byte, 1);
  errno = saved;
}

// Async-signal-safe.
void OnFault(int sig) {
  sigprocmask(SIG_BLOCK, &g.handler_mask, nullptr);  // one end only
  if (!g.handed_back) {
    SendHandBack(FaultHandBack(), MonotonicMs() + kEndGraceMs);
  }
  GiveModesBack();
  ReRaise(sig);
}

// A signal ignored when the program starts (as under nohup) stays ignored.
void InstallUnlessIgnored(int sig, void (*handler)(int)) {
  struct sigaction found = {};
  if (sigaction(sig, nullptr, &found) == 0 && found.sa_handler == SIG_IGN) {
    return;
  }
  SetAction(sig, handler);
}

void InstallHandlers() {
  constexpr int kOtherSignals[] = {SIGINT, SIGTSTP, SIGCONT, SIGWINCH};
  sigemptyset(&g.handler_mask);
  for (const int sig : kEndingSignals) {
    sigaddset(&g.handler_mask, sig);
  }
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    sigaddset(&g.handler_mask, sig);
  }
  for (const int sig : kOtherSignals) {
    sigaddset(&g.handler_mask, sig);
  }
  for (const int sig : kEndingSignals) {
    InstallUnlessIgnored(sig, OnSignal);
  }
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    InstallUnlessIgnored(sig, OnSignal);
  }
  for (const int sig : kFaultSignals) {
    InstallUnlessIgnored(sig, OnFault);
  }
  for (const int sig : kOtherSignals) {
    SetAction(sig, OnSignal);
  }
}

// A description of the terminal on standard output of the program's own,
// non-blocking; -1 when it cannot be had.
int OpenPrivateOutput() {
  struct stat out = {};
  if (fstat(kOutputFd, &out) != 0) {
    return -1;
  }
  const int fd = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  struct stat opened = {};
  if (fstat(fd, &opened) != 0 || opened.st_rdev != out.st_rdev) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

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
  // Reads return at once with what is there, 0 bytes when nothing is; waiting
  // is done in poll().
  modes.c_cc[VMIN] = 0;
  modes.c_cc[VTIME] = 0;
  return modes;
}

namespace {

class TtyTerminal final : public Terminal {
 public:
  bool Write(std::string_view bytes) override {
    if (g.cut && !SendWhole(kCancelByte)) {
      return false;
    }
    return g.cut || SendWhole(bytes);  // still cut: the terminal took nothing in time
  }

  int Read(uint8_t* dest, int capacity) override {
    if (hung_up_) {
      return kHungUp;
    }
    // No poll() first: in raw mode with VMIN and VTIME 0 the read itself
    // returns 0 at once when nothing was typed.
    for (;;) {
      const ssize_t n = read(kInputFd, dest, static_cast<size_t>(capacity));
      if (n >= 0) {
        return static_cast<int>(n);
      }
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN) {
        return 0;
      }
      const int error = errno;
      if (HungUp()) {
        return kHungUp;
      }
      // The keyboard failed but the screen may still take output (a job that
      // lost its terminal to the shell reads EIO): the program ends, and a
      // terminal that takes no output then gets only the grace.
      g.ending = 1;
      return -error;
    }
  }

  int Wait(int timeout_ms) override {
    if (g.events.load() != 0) {
      return 0;  // the wake byte may have been taken by a Write
    }
    pollfd fds[2] = {{kInputFd, POLLIN, 0}, {g.wake_pipe[0], POLLIN, 0}};
    const int n = poll(fds, 2, timeout_ms);
    if (n < 0) {
      return errno == EINTR ? 0 : errno;
    }
    if (n > 0) {
      if (fds[1].revents & POLLIN) {
        DrainWakePipe();
      }
      // A hung-up terminal reads as empty: the next Read says it is gone.
      if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        hung_up_ = true;
      }
    }
    return 0;
  }

  uint32_t TakeEvents() override {
    const uint32_t events = g.events.load() == 0 ? 0 : g.events.exchange(0);
    if (events & kEventContinued) {
      ResumeRawMode();  // a stop by SIGSTOP, or by the shell, may have changed them
    }
    return events;
  }

  int EndingSignal() override { return g.ending_signal; }

  TerminalSize Size() override {
    winsize ws = {};
    if (ioctl(kOutputFd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) {
      return {80, 25};  // size unknown: assume the screen fits
    }
    return {ws.ws_col, ws.ws_row};
  }

  uint64_t NowMs() override { return MonotonicMs(); }

  void Sleep(int ms) override {
    timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }

  void Suspend(std::string_view hand_back) override {
    SendHandBack(hand_back, MonotonicMs() + kEndGraceMs);
    RestoreSavedModes();
    SetAction(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    // Continued (or never stopped: a process group nobody watches is not).
    SetAction(SIGTSTP, OnSignal);
    ResumeRawMode();
    g.events.fetch_or(kEventContinued);
  }

  void RestoreModes() override {
    g.handed_back = 1;
    GiveModesBack();
  }

  void EndAsSignal(int sig) override { ReRaise(sig); }

 private:
  // Sends all of `rest`, waiting in poll() while the terminal is full. A
  // stop asked for ends the wait, the rest unsent: continuing draws the whole
  // screen again. Once the program is ending, a terminal that takes no output
  // is given only the grace, counted from the first write that had to wait.
  // False when the terminal is gone.
  bool SendWhole(std::string_view rest) {
    if (stalled_) {
      return SendBefore(rest, stall_deadline_ms_) != Sent::kRefused;
    }
    g.cut = 1;
    for (;;) {
      if (!WriteWhatFits(rest)) {
        return false;
      }
      if (rest.empty()) {
        g.cut = 0;
        return true;
      }
      if (g.ending) {
        stalled_ = true;
        stall_deadline_ms_ = MonotonicMs() + kEndGraceMs;
        return SendBefore(rest, stall_deadline_ms_) != Sent::kRefused;
      }
      if (g.events.load() & kEventStop) {
        return true;
      }
      pollfd fds[2] = {{g.out_fd, POLLOUT, 0}, {g.wake_pipe[0], POLLIN, 0}};
      const int n = poll(fds, 2, -1);
      if (n < 0 && errno != EINTR) {
        PauseBeforeRetry();
      } else if (n > 0 && (fds[1].revents & POLLIN)) {
        DrainWakePipe();  // a signal: the checks above say what it asks for
      }
    }
  }

  // Whether the terminal has hung up, as poll() tells it. Pre: a read failed.
  static bool HungUp() {
    pollfd p = {kInputFd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLNVAL)) != 0;
  }

  bool hung_up_ = false;  // poll() saw the terminal hang up
  bool stalled_ = false;  // the program is ending, and the terminal took no output
  uint64_t stall_deadline_ms_ = 0;
};

}  // namespace

Terminal* OpenProcessTerminal(OpenFailure& failure) {
  failure = {};
  if (!isatty(kInputFd) || !isatty(kOutputFd)) {
    failure.what = "standard input and output must be an interactive terminal";
    return nullptr;
  }
  if (tcgetattr(kInputFd, &g.saved_modes) != 0) {
    failure = {"cannot read the terminal's modes (tcgetattr)", errno};
    return nullptr;
  }
  if (pipe2(g.wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    failure = {"cannot make the wake-up pipe (pipe2)", errno};
    return nullptr;
  }
  g.out_fd = OpenPrivateOutput();
  g.out_shared = g.out_fd < 0;
  if (g.out_shared) {
    g.out_fd = kOutputFd;
    g.out_flags = fcntl(kOutputFd, F_GETFL);
  }
  g.raw_modes = RawModes(g.saved_modes);
  InstallHandlers();
  // A job that has lost its terminal to the shell (in an orphaned process
  // group) gets EIO here: it must not draw over the shell.
  if (tcsetattr(kInputFd, TCSANOW, &g.raw_modes) != 0) {
    failure = {"cannot put the terminal in raw mode (tcsetattr)", errno};
    g.modes_given_back = 1;  // no SIGCONT may try again
    tcsetattr(kInputFd, TCSANOW, &g.saved_modes);
    return nullptr;
  }
  static TtyTerminal terminal;
  return &terminal;
}

}  // namespace console
