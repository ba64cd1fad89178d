#include "host/exit_guard.h"

#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>

#include "host/descriptor_io.h"

// The registry below is the one piece of global state of the host side. A signal
// handler can reach nothing else, and it may neither allocate nor lock, so the
// registry is a fixed array of plain records, changed only while the signals it
// serves are blocked and read by the handler as it stands.

namespace korvade::host {

namespace {

constexpr std::size_t guardSlots = 8;
constexpr std::size_t resetBytesMax = 256;  // longer reset sequences are cut here

struct Guard {
    int fd = -1;
    bool hasModes = false;
    termios modes{};
    std::size_t resetBytes = 0;
    std::array<char, resetBytesMax> reset{};
    std::size_t resumeBytes = 0;
    std::array<char, resetBytesMax> resume{};
    // The modes the program had set, kept while it is stopped.
    bool hasProgramModes = false;
    termios programModes{};
};

// In the order guarded, so that putting back runs from the last to the first and the
// state found first on a terminal is the one it is left in.
struct Registry {
    std::array<Guard, guardSlots> guards{};
    std::size_t used = 0;
    bool handlersInstalled = false;
    bool watchingWindow = false;
    // Lock-free, so that a handler may set them while the program reads them.
    std::atomic<bool> resized{false};
    std::atomic<bool> resumed{false};
};

constinit Registry registry;

constexpr std::array guardedSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// The signals during which the registry must not change.
constexpr std::array registrySignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

void copyBytes(std::string_view bytes, std::array<char, resetBytesMax>& into, std::size_t& length) {
    length = bytes.size() < resetBytesMax ? bytes.size() : resetBytesMax;
    std::memcpy(into.data(), bytes.data(), length);
}

// Async-signal-safe: write and tcsetattr only.
void putBack(const Guard& guard) {
    writeDroppingFailures(guard.fd, std::string_view(guard.reset.data(), guard.resetBytes));
    if (guard.hasModes) ::tcsetattr(guard.fd, TCSANOW, &guard.modes);
}

void putBackAll() {
    for (std::size_t index = registry.used; index > 0; --index) putBack(registry.guards[index - 1]);
}

extern "C" void onTerminatingSignal(int signalNumber) {
    const int savedErrno = errno;
    putBackAll();
    registry.used = 0;
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signalNumber, &defaultAction, nullptr);
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, signalNumber);
    ::sigprocmask(SIG_UNBLOCK, &self, nullptr);
    ::raise(signalNumber);
    errno = savedErrno;
}

// A stop puts the terminal back as found and keeps the program's own modes; going on
// sets them and the resume bytes again. The default action of the signal, raised
// again here, does the stop, so that a process group that no shell can go on with
// (an orphaned one) is not stopped at all, as the system decides.
extern "C" void onStopSignal(int signalNumber) {
    const int savedErrno = errno;
    for (std::size_t index = registry.used; index > 0; --index) {
        Guard& guard = registry.guards[index - 1];
        guard.hasProgramModes = guard.hasModes && ::tcgetattr(guard.fd, &guard.programModes) == 0;
        putBack(guard);
    }
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    struct sigaction ours {};
    ::sigaction(signalNumber, &defaultAction, &ours);
    ::raise(signalNumber);  // held until unblocked below
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, signalNumber);
    ::sigprocmask(SIG_UNBLOCK, &self, nullptr);
    // Here the program has gone on.
    ::sigprocmask(SIG_BLOCK, &self, nullptr);
    ::sigaction(signalNumber, &ours, nullptr);
    for (std::size_t index = 0; index < registry.used; ++index) {
        const Guard& guard = registry.guards[index];
        if (guard.hasProgramModes) ::tcsetattr(guard.fd, TCSANOW, &guard.programModes);
        writeDroppingFailures(guard.fd, std::string_view(guard.resume.data(), guard.resumeBytes));
    }
    registry.resumed = true;
    errno = savedErrno;
}

extern "C" void onWindowResized(int) {
    registry.resized = true;
}

// Keeps the handlers out while the registry changes.
class SignalsBlocked {
  public:
    SignalsBlocked() {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (int signalNumber : registrySignals) sigaddset(&blocked, signalNumber);
        ::sigprocmask(SIG_BLOCK, &blocked, &previous_);
    }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;
    ~SignalsBlocked() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

  private:
    sigset_t previous_{};
};

// A signal that the process was started ignoring (nohup) stays ignored.
void installHandler(int signalNumber, void (*handler)(int), int flags) {
    struct sigaction current {};
    if (::sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    for (int other : registrySignals) sigaddset(&action.sa_mask, other);
    ::sigaction(signalNumber, &action, nullptr);
}

void installHandlers() {
    if (registry.handlersInstalled) return;
    registry.handlersInstalled = true;
    for (int signalNumber : guardedSignals) installHandler(signalNumber, onTerminatingSignal, 0);
    // A read or write under way when the program stops goes on where it stood.
    installHandler(SIGTSTP, onStopSignal, SA_RESTART);
}

Guard* find(int fd) {
    for (std::size_t index = 0; index < registry.used; ++index) {
        if (registry.guards[index].fd == fd) return &registry.guards[index];
    }
    return nullptr;
}

Guard* findOrAdd(int fd) {
    if (Guard* guard = find(fd)) return guard;
    if (registry.used == guardSlots) return nullptr;
    Guard& guard = registry.guards[registry.used++];
    guard = Guard{};
    guard.fd = fd;
    return &guard;
}

}  // namespace

// The first save of a terminal is kept until it is released: a later save would only
// record modes that the program itself has set.
void guardTerminalModes(int fd) {
    termios modes{};
    if (::tcgetattr(fd, &modes) != 0) return;
    const SignalsBlocked blocked;
    installHandlers();
    Guard* guard = findOrAdd(fd);
    if (guard == nullptr || guard->hasModes) return;
    guard->modes = modes;
    guard->hasModes = true;
}

void guardResetSequence(int fd, std::string_view bytes) {
    const SignalsBlocked blocked;
    installHandlers();
    Guard* guard = findOrAdd(fd);
    if (guard == nullptr) return;
    copyBytes(bytes, guard->reset, guard->resetBytes);
}

void guardResumeSequence(int fd, std::string_view bytes) {
    const SignalsBlocked blocked;
    installHandlers();
    Guard* guard = findOrAdd(fd);
    if (guard == nullptr) return;
    copyBytes(bytes, guard->resume, guard->resumeBytes);
}

void releaseGuards(int fd) {
    const SignalsBlocked blocked;
    Guard* guard = find(fd);
    if (guard == nullptr) return;
    putBack(*guard);
    const std::size_t index = static_cast<std::size_t>(guard - registry.guards.data());
    for (std::size_t next = index + 1; next < registry.used; ++next) {
        registry.guards[next - 1] = registry.guards[next];
    }
    --registry.used;
}

void releaseAllGuards() {
    const SignalsBlocked blocked;
    putBackAll();
    registry.used = 0;
}

SignalHold holdTerminatingSignals() {
    sigset_t held;
    sigemptyset(&held);
    for (int signalNumber : guardedSignals) sigaddset(&held, signalNumber);
    sigset_t previous;
    sigemptyset(&previous);
    ::sigprocmask(SIG_BLOCK, &held, &previous);
    SignalHold hold;
    for (std::size_t index = 0; index < guardedSignals.size(); ++index) {
        if (sigismember(&previous, guardedSignals[index]) == 1) {
            hold.heldBefore = static_cast<std::uint8_t>(hold.heldBefore | (1U << index));
        }
    }
    return hold;
}

void letGoTerminatingSignals(SignalHold hold) {
    sigset_t letGo;
    sigemptyset(&letGo);
    for (std::size_t index = 0; index < guardedSignals.size(); ++index) {
        if ((hold.heldBefore & (1U << index)) == 0) sigaddset(&letGo, guardedSignals[index]);
    }
    ::sigprocmask(SIG_UNBLOCK, &letGo, nullptr);
}

void watchWindowSize() {
    if (registry.watchingWindow) return;
    registry.watchingWindow = true;
    installHandler(SIGWINCH, onWindowResized, SA_RESTART);
}

TerminalChanges takeTerminalChanges() {
    return TerminalChanges{registry.resized.exchange(false), registry.resumed.exchange(false)};
}

}  // namespace korvade::host
