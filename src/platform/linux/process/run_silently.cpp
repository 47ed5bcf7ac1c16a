#include "platform/linux/process/run_silently.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

namespace quorvel::platform {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(5);
constexpr const char* kNullDevice = "/dev/null";

// Spawn settings that leave the child nothing of ours but the environment.
class SilentSpawn {
 public:
  SilentSpawn() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, kNullDevice, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, kNullDevice, O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, kNullDevice, O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    // Signals the caller's threads block or ignore are the child's own business again.
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SilentSpawn() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SilentSpawn(const SilentSpawn&) = delete;
  SilentSpawn& operator=(const SilentSpawn&) = delete;

  bool start(const std::string& program, std::vector<char*>& argv, pid_t& child) const {
    return posix_spawn(&child, program.c_str(), &actions_, &attributes_, argv.data(), environ) == 0;
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// waitpid, carried on through signals.
pid_t reap(pid_t child, int& status, int options) {
  pid_t reaped;
  do {
    reaped = ::waitpid(child, &status, options);
  } while (reaped < 0 && errno == EINTR);
  return reaped;
}

}  // namespace

ChildOutcome runSilently(const std::string& program, const std::vector<std::string>& arguments,
                         std::chrono::milliseconds limit) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t child = 0;
  if (!SilentSpawn().start(program, argv, child)) return ChildOutcome::notStarted;

  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const pid_t reaped = reap(child, status, WNOHANG);
    if (reaped == child) {
      const bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      return succeeded ? ChildOutcome::succeeded : ChildOutcome::failed;
    }
    if (reaped < 0) return ChildOutcome::failed;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPollInterval);
  }
  ::kill(child, SIGKILL);
  reap(child, status, 0);
  return ChildOutcome::timedOut;
}

}  // namespace quorvel::platform
