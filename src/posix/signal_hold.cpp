#include "posix/signal_hold.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvade::host {

namespace {

constexpr std::array terminating{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

using KernelMask = std::array<std::uint64_t, 2>;
// The C library counts one signal more than the kernel has: signal 0.
constexpr std::size_t kernelMaskBytes = (_NSIG - 1) / 8;
static_assert(kernelMaskBytes <= sizeof(KernelMask));

// The kernel's own call: the C library's sigprocmask keeps two real-time signals of its
// threads (32 and 33) out of every mask it sets, and their default ends the process as
// any other's does. The kernel leaves SIGKILL and SIGSTOP out by itself.
void setKernelMask(int how, const KernelMask* mask, KernelMask* before) {
    ::syscall(SYS_rt_sigprocmask, how, mask, before, kernelMaskBytes);
}

}  // namespace

std::span<const int> terminatingSignals() {
    return terminating;
}

SignalHold holdSignals() {
    constexpr KernelMask every{~std::uint64_t{0}, ~std::uint64_t{0}};
    SignalHold hold;
    setKernelMask(SIG_BLOCK, &every, &hold.maskBefore);
    return hold;
}

void letGoSignals(SignalHold hold) {
    setKernelMask(SIG_SETMASK, &hold.maskBefore, nullptr);
}

}  // namespace korvade::host
