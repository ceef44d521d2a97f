#include "platform/files.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <random>
#include <string>

namespace morvane::platform {
namespace {

// Temporary files of saves under way, removed when a termination signal (SIGTERM, SIGINT, SIGHUP) ends
// the process in the middle of a save. Each save registers its temporary file's path in a slot before
// creating the file and frees the slot once the file is renamed or removed. The signal handler only
// reads slots, unlinks paths, sleeps and re-raises: async-signal-safe calls and lock-free atomics, and
// the paths live in preallocated buffers.
//
// A slot moves kFree -> kFilling (the saver copies the path) -> kOpening (the saver creates the file)
// -> kArmed (the file exists) -> kFree, or from kOpening back to kFree when the file was not created. The
// handler takes a slot that is kOpening or kArmed (-> kTaken, for good: the process is ending) and unlinks
// its path. A saver that finds the process ending before it creates its file gives up; one that created its
// file while the handler took the slot removes it itself. More saves at once than slots: the extra ones are
// not registered, and what they leave is removed at the next start, as after a power loss.
enum SlotState : int { kFree, kFilling, kOpening, kArmed, kTaken };

struct PendingSlot {
  std::atomic<int> state{kFree};
  std::atomic<pthread_t> owner{};  // the saving thread while kOpening
  char path[PATH_MAX] = {};        // open() takes no longer path
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pthread_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

constexpr int kCleanupSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr std::size_t kSlots = 8;
// How long the handler waits for another thread that is creating its temporary file: 100 x 1 ms.
constexpr int kOpeningWaits = 100;

PendingSlot pending_slots[kSlots];
std::atomic<bool> process_ending{false};
// Each signal's disposition before ours; read by the handler only for a signal it was installed for.
struct sigaction previous_actions[std::size(kCleanupSignals)];

void remove_pending_temp_files() {
  process_ending.store(true);
  const pthread_t self = ::pthread_self();
  for (PendingSlot& slot : pending_slots) {
    int state = slot.state.load();
    for (int waited = 0; state == kOpening || state == kArmed; state = slot.state.load()) {
      // A saver on another thread that is creating its file right now: the file is there in a moment.
      // (On this thread the saver is stopped here and never creates it.)
      if (state == kOpening && waited < kOpeningWaits && !::pthread_equal(slot.owner.load(), self)) {
        ++waited;
        struct timespec pause = {0, 1000 * 1000};
        ::nanosleep(&pause, nullptr);
        continue;
      }
      if (slot.state.compare_exchange_strong(state, kTaken)) {
        ::unlink(slot.path);
        break;
      }
    }
  }
}

void call_previous(const struct sigaction& previous, int signal_number, siginfo_t* info, void* context) {
  if (previous.sa_flags & SA_SIGINFO) {
    previous.sa_sigaction(signal_number, info, context);
  } else {
    previous.sa_handler(signal_number);
  }
}

void set_default_action(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

void on_termination_signal(int signal_number, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  std::size_t index = 0;
  while (kCleanupSignals[index] != signal_number) ++index;
  const struct sigaction& previous = previous_actions[index];
  if ((previous.sa_flags & SA_SIGINFO) || previous.sa_handler != SIG_DFL) {
    // A handler that was there first decides what the signal does; the program may end in order and let
    // the save finish, so nothing is removed under it.
    if (previous.sa_flags & SA_RESETHAND) set_default_action(signal_number);
    call_previous(previous, signal_number, info, context);
  } else {
    remove_pending_temp_files();
    // Ends the process as the signal would have: the default action, and the signal again. It stays
    // pending while this handler blocks it and is delivered when the handler returns.
    set_default_action(signal_number);
    ::raise(signal_number);
  }
  errno = saved_errno;
}

// Installs the handler for each termination signal that is not ignored, once, before the first save
// registers a file. An ignored signal stays ignored; a handler installed before ours is called by ours.
void install_cleanup_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) {
      struct sigaction current {};
      if (::sigaction(kCleanupSignals[i], nullptr, &current) != 0) continue;
      if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
      previous_actions[i] = current;
      const bool default_action = !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL;
      struct sigaction ours {};
      ours.sa_sigaction = on_termination_signal;
      // A handler called through ours keeps its own flags and blocked signals.
      ours.sa_flags =
          SA_SIGINFO | (default_action ? SA_RESTART : current.sa_flags & (SA_RESTART | SA_ONSTACK));
      ours.sa_mask = current.sa_mask;
      for (int signal_number : kCleanupSignals) sigaddset(&ours.sa_mask, signal_number);
      ::sigaction(kCleanupSignals[i], &ours, nullptr);
    }
  });
}

// One save's registration: a slot holding its temporary file's path while the file may exist.
class PendingTemp {
 public:
  explicit PendingTemp(const std::string& path) {
    if (path.size() >= sizeof(PendingSlot::path)) return;
    for (PendingSlot& candidate : pending_slots) {
      int expected = kFree;
      if (candidate.state.compare_exchange_strong(expected, kFilling)) {
        slot_ = &candidate;
        std::memcpy(slot_->path, path.c_str(), path.size() + 1);
        slot_->owner.store(::pthread_self());
        return;
      }
    }
  }
  PendingTemp(const PendingTemp&) = delete;
  PendingTemp& operator=(const PendingTemp&) = delete;
  ~PendingTemp() {
    if (slot_ == nullptr) return;
    int state = slot_->state.load();
    // A slot the handler took stays taken.
    if (state != kTaken) slot_->state.compare_exchange_strong(state, kFree);
  }

  // Announces that the file is about to be created; false when the process is ending, in which case
  // it must not be.
  bool may_create() {
    if (slot_ != nullptr) slot_->state.store(kOpening);
    return !process_ending.load();
  }

  // After the attempt to create the file (`opened`: it was created); a failed attempt frees the slot, so
  // that a file of that name which is not ours is never removed. False when the handler took the slot
  // meanwhile, in which case the saver removes a file it created itself.
  bool created(bool opened) {
    if (slot_ == nullptr) return true;
    int expected = kOpening;
    if (!slot_->state.compare_exchange_strong(expected, opened ? kArmed : kFree)) return false;
    if (!opened) slot_ = nullptr;
    return true;
  }

 private:
  PendingSlot* slot_ = nullptr;
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool append_to_file(const std::filesystem::path& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // O_APPEND makes each write land at the current end atomically; a regular file takes a whole
  // line in one write, so lines from concurrent writers stay whole.
  bool ok = write_all(fd, data);
  ok = (::close(fd) == 0) && ok;
  return ok;
}

bool replace_file(const std::filesystem::path& path, std::string_view data) {
  std::random_device rd;
  std::filesystem::path temp = path;
  temp += replace_temp_suffix(static_cast<std::uint32_t>(::getpid()), rd());
  // A termination signal during the save removes the temporary file before the process ends.
  install_cleanup_handlers();
  PendingTemp pending(temp.native());
  if (!pending.may_create()) return false;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (!pending.created(fd >= 0)) {
    if (fd >= 0) {
      ::close(fd);
      ::unlink(temp.c_str());
    }
    return false;
  }
  if (fd < 0) return false;
  bool ok = write_all(fd, data) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO without a writer, or a device, returns at once instead of waiting.
  // O_NOCTTY: a terminal at the path never becomes our controlling terminal.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
      static_cast<std::uintmax_t>(info.st_size) <= max_bytes) {
    std::string text;
    // One byte more than allowed tells a file that grew past the bound since fstat.
    const std::size_t limit = max_bytes < SIZE_MAX ? max_bytes + 1 : max_bytes;
    text.resize(std::min(limit, static_cast<std::size_t>(info.st_size) + 1));
    std::size_t got = 0;
    bool failed = false;
    while (got < limit) {
      if (got == text.size()) text.resize(std::min(limit, text.size() * 2 + 64));
      ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (!failed && got <= max_bytes) {
      text.resize(got);
      out = std::move(text);
    }
  }
  ::close(fd);
  return out;
}

}  // namespace morvane::platform
