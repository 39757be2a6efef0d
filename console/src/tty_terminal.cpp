#include "tty_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "monotonic_clock.h"

namespace console {
namespace {

// How output reaches the terminal, and how the program ends on a signal.
//
// Frames are written whole on the normal path: a frame the terminal shows cut
// inside an escape sequence would leave it in a state nobody asked for. Yet a
// terminal may stop taking output (a stalled ssh, a window nobody reads) and a
// signal must still end the program at once. So no write ever waits in the
// kernel: output goes out on a non-blocking descriptor, and when the terminal
// is full the write waits in poll() beside the wake pipe that every handler
// writes to.
//
// Signals that a person or another program sends to end the program (SIGTERM,
// SIGHUP, SIGUSR1, ...) and SIGTSTP do not act inside a Write: their handler
// notes them and wakes the write, which finishes the frame and then acts, or
// acts at once when the terminal is not taking output. Outside a Write the
// handler acts itself. Signals raised by a fault (SIGSEGV, SIGABRT, ...) act at
// once wherever they strike. Either way the end sends the hand-back only as far
// as the terminal takes it within kEndGraceMs, led by CAN when output may have
// stopped inside a sequence, restores the modes with tcsetattr, and ends the
// way the signal ends by default (re-raised, so a core dump and the shell's
// report stay right).
//
// No signal mask is changed on the normal path: a key costs a read() and a
// frame a write().

constexpr int kInputFd = STDIN_FILENO;
constexpr int kOutputFd = STDOUT_FILENO;

// The most an end caused by a signal, or by Ctrl-Break while the terminal
// takes no output, waits for the terminal to take the last bytes.
constexpr int kEndGraceMs = 100;
// CAN: ends an escape sequence that was cut short; ignored otherwise.
constexpr char kCancel = 0x18;
constexpr std::string_view kCancelByte(&kCancel, 1);

// State shared with the signal handlers. Set before the handlers are
// installed, or changed only in ways a handler can find consistent.
termios g_saved_modes;  // as found at start
termios g_raw_modes;
int g_wake_pipe[2] = {-1, -1};  // a handler writes a byte to end a wait
std::atomic<uint32_t> g_events{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "used by signal handlers");
sigset_t g_handler_mask;  // the signals held off while a handler runs

// Output goes through a description of the terminal of our own, opened
// non-blocking. When the terminal cannot be opened again (owned by another
// user), standard output's description, which the shell shares, is made
// non-blocking for each write only.
int g_out_fd = kOutputFd;
bool g_out_shared = true;
int g_out_flags = 0;  // standard output's flags as found

// The hand-back for an end the console does not see, in two buffers: the
// console fills the one not in use and then switches, so a handler always
// finds a whole one.
struct HandBackBuffer {
  char bytes[128];
  size_t length;
};
HandBackBuffer g_hand_back[2];
volatile sig_atomic_t g_hand_back_current = 0;

volatile sig_atomic_t g_in_write = 0;         // a Write is under way
volatile sig_atomic_t g_deferred_signal = 0;  // an ending signal that came during it
volatile sig_atomic_t g_deferred_stop = 0;    // a SIGTSTP that came during it
volatile sig_atomic_t g_cut = 0;              // output may have stopped inside a sequence
volatile sig_atomic_t g_handed_back = 0;      // the console has given the terminal back
// The modes found at start are back for good: nothing may set raw mode again,
// not even a SIGCONT that comes while the program ends.
volatile sig_atomic_t g_modes_given_back = 0;
// SIGINT came, or the keyboard failed: the program is ending, so a terminal
// that takes no output is given only the grace.
volatile sig_atomic_t g_ending = 0;

// Asynchronous signals whose default action ends the process; they wait for a
// frame under way. SIGPIPE and SIGXFSZ cannot come from a terminal write, but a
// kill can send them.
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
// Signals a fault raises; the code that raised one cannot be returned to.
constexpr int kFaultSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

// Writes what the terminal takes now, without waiting; advances `rest`. False
// when the terminal refuses output for good. Async-signal-safe.
bool WriteNow(std::string_view& rest) {
  while (!rest.empty()) {
    ssize_t n;
    if (g_out_shared) {
      fcntl(g_out_fd, F_SETFL, g_out_flags | O_NONBLOCK);
      n = write(g_out_fd, rest.data(), rest.size());
      const int error = errno;
      fcntl(g_out_fd, F_SETFL, g_out_flags);
      errno = error;
    } else {
      n = write(g_out_fd, rest.data(), rest.size());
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

enum class Sent { kAll, kTimedOut, kRefused };

// Where poll() itself fails (a sandbox that forbids it), a wait for room in
// the terminal becomes a short sleep before the write is tried again, rather
// than a spin. Async-signal-safe.
void PauseBeforeRetry() {
  const timespec pause = {0, 1000000};  // 1 ms
  nanosleep(&pause, nullptr);
}

// Sends `rest` as far as the terminal takes it by `deadline_ms`.
// Async-signal-safe.
Sent SendUntil(std::string_view rest, uint64_t deadline_ms) {
  g_cut = 1;
  for (;;) {
    if (!WriteNow(rest)) {
      return Sent::kRefused;
    }
    if (rest.empty()) {
      g_cut = 0;
      return Sent::kAll;
    }
    const uint64_t now = MonotonicMs();
    if (now >= deadline_ms) {
      return Sent::kTimedOut;
    }
    pollfd p = {g_out_fd, POLLOUT, 0};
    if (poll(&p, 1, static_cast<int>(deadline_ms - now)) < 0 && errno != EINTR) {
      PauseBeforeRetry();
    }
  }
}

// The hand-back bytes, unless the console has sent its own. Async-signal-safe.
void SendHandBack(uint64_t deadline_ms) {
  if (g_handed_back) {
    return;
  }
  if (g_cut && SendUntil(kCancelByte, deadline_ms) != Sent::kAll) {
    return;
  }
  const HandBackBuffer& hand_back = g_hand_back[g_hand_back_current];
  SendUntil(std::string_view(hand_back.bytes, hand_back.length), deadline_ms);
}

// The modes found at start; keys typed but never read are dropped, rather
// than handed to the shell. tcflush() drops them all, also those still in the
// kernel's buffers on their way to the line discipline (TCSAFLUSH would drop
// only the line discipline's, and would first wait for output to drain).
// Async-signal-safe; never waits for the terminal.
void RestoreSavedModes() {
  tcflush(kInputFd, TCIFLUSH);
  tcsetattr(kInputFd, TCSANOW, &g_saved_modes);
}

// Raw mode again after a stop, unless the program has begun to end: its
// modes are then the user's for good. A handler that runs between the check
// and the call finds the same answer, since the flag is set before the modes
// are restored. Async-signal-safe.
void ResumeRawMode() {
  if (g_modes_given_back == 0) {
    tcsetattr(kInputFd, TCSANOW, &g_raw_modes);
  }
}

// The modes found at start, for good. Async-signal-safe.
void GiveModesBack() {
  g_modes_given_back = 1;
  RestoreSavedModes();
}

void SetAction(int sig, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_mask = g_handler_mask;  // one handler at a time
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

// Ends the process the way `sig` ends it by default. Async-signal-safe.
[[noreturn]] void ReRaise(int sig) {
  SetAction(sig, SIG_DFL);
  raise(sig);  // held while its handler runs: it lands on the unblock
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  _exit(128 + sig);  // not reached
}

// Async-signal-safe.
[[noreturn]] void EndBySignal(int sig, std::string_view frame_rest) {
  sigprocmask(SIG_BLOCK, &g_handler_mask, nullptr);  // one end only
  const uint64_t deadline = MonotonicMs() + kEndGraceMs;
  if (!frame_rest.empty()) {
    SendUntil(frame_rest, deadline);  // the frame whole, if the terminal takes it in time
  }
  SendHandBack(deadline);
  GiveModesBack();
  ReRaise(sig);
}

void Wake(uint32_t event) {
  g_events.fetch_or(event);
  const char byte = 0;
  [[maybe_unused]] const ssize_t ignored = write(g_wake_pipe[1], &byte, 1);
}

void DrainWakePipe() {
  char drain[64];
  while (read(g_wake_pipe[0], drain, sizeof drain) > 0) {
  }
}

void OnStop(int);

// Gives the terminal back, stops for real, and takes it again on continuing;
// the console then draws the whole screen. Async-signal-safe.
void StopNow() {
  g_deferred_stop = 0;
  SendHandBack(MonotonicMs() + kEndGraceMs);
  RestoreSavedModes();
  SetAction(SIGTSTP, SIG_DFL);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  raise(SIGTSTP);
  // Continued (or never stopped: a process group nobody watches is not).
  SetAction(SIGTSTP, OnStop);
  ResumeRawMode();
  Wake(kEventContinued);
}

void OnEndingSignal(int sig) {
  if (g_in_write) {
    if (g_deferred_signal == 0) {
      g_deferred_signal = sig;
    }
    const int saved = errno;
    Wake(0);
    errno = saved;
    return;
  }
  EndBySignal(sig, {});
}

void OnFault(int sig) {
  EndBySignal(sig, {});
}

void OnStop(int) {
  const int saved = errno;
  if (g_in_write) {
    g_deferred_stop = 1;
    Wake(0);
  } else {
    StopNow();
  }
  errno = saved;
}

void OnBreak(int) {
  const int saved = errno;
  g_ending = 1;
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
  ResumeRawMode();
  Wake(kEventContinued);
  errno = saved;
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
  sigemptyset(&g_handler_mask);
  for (const int sig : kEndingSignals) {
    sigaddset(&g_handler_mask, sig);
  }
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    sigaddset(&g_handler_mask, sig);
  }
  for (const int sig : {SIGTSTP, SIGINT}) {
    sigaddset(&g_handler_mask, sig);
  }
  for (const int sig : kEndingSignals) {
    InstallUnlessIgnored(sig, OnEndingSignal);
  }
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    InstallUnlessIgnored(sig, OnEndingSignal);
  }
  for (const int sig : kFaultSignals) {
    InstallUnlessIgnored(sig, OnFault);
  }
  SetAction(SIGINT, OnBreak);
  SetAction(SIGWINCH, OnResize);
  SetAction(SIGCONT, OnContinue);
  SetAction(SIGTSTP, OnStop);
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
    g_in_write = 1;
    bool ok = true;
    if (g_cut) {
      ok = Send(kCancelByte);
    }
    if (ok && !g_cut) {
      ok = Send(bytes);
    }
    g_in_write = 0;
    // A signal that came during the write acts now that the frame is whole.
    if (g_deferred_signal != 0) {
      EndBySignal(g_deferred_signal, {});
    }
    if (g_deferred_stop != 0) {
      StopNow();
    }
    return ok;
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
      g_ending = 1;
      return -error;
    }
  }

  int Wait(int timeout_ms) override {
    if (g_events.load() != 0) {
      return 0;  // the wake byte may have been taken by a Write
    }
    pollfd fds[2] = {{kInputFd, POLLIN, 0}, {g_wake_pipe[0], POLLIN, 0}};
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

  uint32_t TakeEvents() override { return g_events.load() == 0 ? 0 : g_events.exchange(0); }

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

  void RestoreModes() override {
    g_handed_back = 1;
    GiveModesBack();
  }

  void SetHandBack(std::string_view bytes) override {
    const int next = 1 - g_hand_back_current;
    HandBackBuffer& buffer = g_hand_back[next];
    buffer.length = std::min(bytes.size(), sizeof buffer.bytes);
    if (buffer.length > 0) {  // an empty view may have no data at all
      std::memcpy(buffer.bytes, bytes.data(), buffer.length);
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_hand_back_current = next;
  }

 private:
  // Sends all of `rest`, waiting in poll() while the terminal is full. A
  // handler's wake ends the wait: an ending signal ends the program here, and
  // a stop stops it (continuing draws the whole screen again, so the rest is
  // not needed). After a SIGINT the program is ending, so a terminal that
  // takes no output is given only the grace, also when the break came before
  // this write. False when the terminal is gone.
  bool Send(std::string_view rest) {
    if (stalled_) {
      return SendUntil(rest, stall_deadline_ms_) != Sent::kRefused;
    }
    g_cut = 1;
    for (;;) {
      if (!WriteNow(rest)) {
        return false;
      }
      if (rest.empty()) {
        g_cut = 0;
        return true;
      }
      if (g_ending) {
        stalled_ = true;
        stall_deadline_ms_ = MonotonicMs() + kEndGraceMs;
        return SendUntil(rest, stall_deadline_ms_) != Sent::kRefused;
      }
      pollfd fds[2] = {{g_out_fd, POLLOUT, 0}, {g_wake_pipe[0], POLLIN, 0}};
      const int n = poll(fds, 2, -1);
      if (n < 0 && errno != EINTR) {
        PauseBeforeRetry();
        continue;
      }
      const bool woken = n < 0 || (fds[1].revents & POLLIN);
      if (!woken) {
        continue;  // room, or an error the next write reports
      }
      DrainWakePipe();
      if (g_deferred_signal != 0) {
        EndBySignal(g_deferred_signal, rest);
      }
      if (g_deferred_stop != 0) {
        StopNow();
        return true;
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
  if (tcgetattr(kInputFd, &g_saved_modes) != 0) {
    failure = {"cannot read the terminal's modes (tcgetattr)", errno};
    return nullptr;
  }
  if (pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    failure = {"cannot make the wake-up pipe (pipe2)", errno};
    return nullptr;
  }
  g_out_fd = OpenPrivateOutput();
  g_out_shared = g_out_fd < 0;
  if (g_out_shared) {
    g_out_fd = kOutputFd;
    g_out_flags = fcntl(kOutputFd, F_GETFL);
  }
  g_raw_modes = RawModes(g_saved_modes);
  InstallHandlers();
  // A job that has lost its terminal to the shell (in an orphaned process
  // group) gets EIO here: it must not draw over the shell.
  if (tcsetattr(kInputFd, TCSANOW, &g_raw_modes) != 0) {
    failure = {"cannot put the terminal in raw mode (tcsetattr)", errno};
    g_modes_given_back = 1;  // no SIGCONT may try again
    tcsetattr(kInputFd, TCSANOW, &g_saved_modes);
    return nullptr;
  }
  static TtyTerminal terminal;
  return &terminal;
}

}  // namespace console
