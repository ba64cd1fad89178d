#include "posix/terminal_guard.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <span>

#include "posix/descriptor_io.h"
#include "posix/signal_hold.h"

// The registry below is the one piece of global state of the host side. A signal
// handler can reach nothing else, and it may neither allocate nor lock, so the
// registry is a fixed array of plain records, changed only while the signals it
// serves are blocked and read by the handler as it stands. The window's resize is
// noted here too, beside the stop's going on: both are changes of the terminal that
// only a signal tells.

namespace korvade::host {

namespace {

constexpr std::size_t guardSlots = 8;
constexpr std::size_t sequenceBytesMax = 256;  // longer sequences are cut here

struct StoredSequence {
    std::size_t length = 0;
    std::array<char, sequenceBytesMax> bytes{};

    std::string_view view() const { return {bytes.data(), length}; }
};

struct Guard {
    int fd = -1;
    bool hasModes = false;
    termios modes{};
    StoredSequence reset;
    StoredSequence resume;
    // The modes the program had set, kept while it is stopped.
    bool hasProgramModes = false;
    termios programModes{};

    StoredSequence& sequence(GuardedSequence when) {
        return when == GuardedSequence::reset ? reset : resume;
    }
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

// The signals during which the registry must not change: the terminating ones and the
// stop.
void addRegistrySignals(sigset_t& set) {
    for (int signalNumber : terminatingSignals()) sigaddset(&set, signalNumber);
    sigaddset(&set, SIGTSTP);
}

void store(std::string_view bytes, StoredSequence& into) {
    into.length = std::min(bytes.size(), sequenceBytesMax);
    std::memcpy(into.bytes.data(), bytes.data(), into.length);
}

// Async-signal-safe: write and tcsetattr only.
void putBack(const Guard& guard) {
    writeDroppingFailures(guard.fd, guard.reset.view());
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
        writeDroppingFailures(guard.fd, guard.resume.view());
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
        addRegistrySignals(blocked);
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
    addRegistrySignals(action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
}

void installHandlers() {
    if (registry.handlersInstalled) return;
    registry.handlersInstalled = true;
    for (int signalNumber : terminatingSignals()) {
        installHandler(signalNumber, onTerminatingSignal, 0);
    }
    // A read or write under way when the program stops goes on where it stood.
    installHandler(SIGTSTP, onStopSignal, SA_RESTART);
}

// The guards in use, in the order guarded.
std::span<Guard> guardsInUse() {
    return std::span(registry.guards).first(registry.used);
}

// Where the guard of fd stands among the guards in use, or their end.
std::span<Guard>::iterator slotOf(std::span<Guard> used, int fd) {
    return std::find_if(used.begin(), used.end(),
                        [fd](const Guard& guard) { return guard.fd == fd; });
}

Guard* findOrAdd(int fd) {
    const std::span<Guard> used = guardsInUse();
    if (const auto slot = slotOf(used, fd); slot != used.end()) return &*slot;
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

void guardSequence(int fd, GuardedSequence when, std::string_view bytes) {
    const SignalsBlocked blocked;
    installHandlers();
    Guard* guard = findOrAdd(fd);
    if (guard == nullptr) return;
    store(bytes, guard->sequence(when));
}

void releaseGuards(int fd) {
    const SignalsBlocked blocked;
    const std::span<Guard> used = guardsInUse();
    const auto slot = slotOf(used, fd);
    if (slot == used.end()) return;
    putBack(*slot);
    // The guards after it move up one slot, in their order.
    std::copy(slot + 1, used.end(), slot);
    --registry.used;
}

void releaseAllGuards() {
    // A run that guarded no terminal has nothing to put back, and no handler can add a
    // guard, so it needs no second signal mask at its end.
    if (registry.used == 0) return;
    const SignalsBlocked blocked;
    putBackAll();
    registry.used = 0;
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
