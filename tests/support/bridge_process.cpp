/*
 * Runs a child program on pipes and gives a test deadline-bounded access to its output lines, its
 * exit status and what it wrote to stderr. The constructor settles where stderr goes, starts the
 * child and then opens the recordings, whose names need its pid. Events are read through
 * readEventBefore and readLineBefore, which takes lines out of buffered_ and asks fill for more
 * bytes. The public reads turn their timeout into one absolute deadline first, so skipping many
 * lines does not restart the clock. checkStderr runs after the child has ended, from waitExit or
 * the destructor, and fails the test on a sanitizer report.
 */
#include "support/bridge_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace quorvel::test {
namespace {

using Clock = std::chrono::steady_clock;

// A count rather than a flag, so that nested holders work. startRecording looks at it once per
// bridge: a holder made later does not rename a recording already open.
int offProtocolCommandsHeld = 0;  // the test's own thread only

// Clamped at 0 because poll takes a negative timeout as "wait forever". A deadline already past
// thus becomes one poll that does not wait.
int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

std::chrono::milliseconds scaledTimeout(std::chrono::milliseconds timeout) {
  // The environment is read on the first call and the factor kept for the process. Text that is
  // not a number gives 0 from atof, and anything not above 1 counts as 1, so timeouts are never
  // shortened. With a scale of 3, 5000 ms becomes 15000 ms.
  static const double factor = [] {
    const char* text = std::getenv("QUORVEL_TEST_TIME_SCALE");
    const double value = text ? std::atof(text) : 1.0;
    return value > 1.0 ? value : 1.0;
  }();
  const double stretched = static_cast<double>(timeout.count()) * factor;
  return std::chrono::milliseconds(static_cast<int64_t>(stretched));
}

BridgeProcess::BridgeProcess(Options options) {
  if (options.stderrFd >= 0) {
    // A duplicate, so checkStderr can close stderrFd_ while the caller's descriptor stays open.
    // Its contents are the caller's to read: stderrText never reads them.
    stderrFd_ = ::fcntl(options.stderrFd, F_DUPFD_CLOEXEC, 0);
    ownsStderrText_ = false;
  } else if (options.quietStderr) {
    stderrFd_ = ::memfd_create("child-stderr", MFD_CLOEXEC);
    if (stderrFd_ < 0) throw std::runtime_error("memfd_create failed");
  }
  std::vector<std::string> argv = options.prefix;
  argv.push_back(options.program);
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  child_ = std::make_unique<ChildProcess>(ChildProcess::Options{
      .argv = std::move(argv),
      .env = std::move(options.env),
      .unsetEnv = std::move(options.unsetEnv),
      .in = ChildProcess::Stream::kPipe,
      .out = ChildProcess::Stream::kPipe,
      .err = ChildProcess::Stream::kInherit,
      .errFd = stderrFd_,
      .nonBlockingPipes = options.nonBlockingPipes,
      .fileLimit = options.fileLimit,
  });
  pid_ = child_->pid();
  startRecording(options);
  if (options.closedStdin) closeStdin();
}

// Only the real bridge speaks the protocol, and not when asked for its help or version text.
void BridgeProcess::startRecording(const Options& options) {
  const char* dir = std::getenv("QUORVEL_TEST_RECORD_DIR");
  if (dir == nullptr || *dir == '\0' || options.program != QUORVEL_BRIDGE_BINARY) return;
  for (const auto& arg : options.args) {
    if (arg == "--help" || arg == "--version" || arg == "-h" || arg == "-V") return;
  }
  std::string name = "session";
  if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
    name = std::string(test->test_suite_name()) + "." + test->name();
  }
  for (char& c : name) {
    if (c == '/') c = '_';  // parameterised tests
  }
  // The pid keeps apart several bridges started by one test. Test "Reads/0" of suite
  // "Modes/Bridge" with pid 412 gives "Modes_Bridge.Reads_0.412.in"; a slash left in the name
  // would point into another directory.
  const std::string stem = std::string(dir) + "/" + name + "." + std::to_string(pid_);
  recordedIn_.open(stem + (offProtocolCommandsHeld > 0 ? ".in-offprotocol" : ".in"),
                   std::ios::binary);
  recordedOut_.open(stem + ".out", std::ios::binary);
}

BridgeProcess::~BridgeProcess() {
  // The child has to be gone before stderr is read, or a report it writes while ending could be
  // missed.
  child_.reset();  // kills the child if it is still running
  checkStderr();
}

// The first kRecordLimitBytes of each direction, in whole writes or lines: a flood test's
// megabytes would only repeat what its first lines show.
void BridgeProcess::record(std::ofstream& file, std::size_t& recorded, const std::string& bytes) {
  if (recorded + bytes.size() > kRecordLimitBytes) {
    // Marks the recording as full, so a shorter write later on cannot slip in after the gap. With
    // 262000 of 262144 bytes used, a write of 200 is dropped, and so is one of 10 after it.
    recorded = kRecordLimitBytes;
    return;
  }
  recorded += bytes.size();
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size())).flush();
}

void BridgeProcess::write(const std::string& bytes) {
  if (recordedIn_.is_open()) record(recordedIn_, recordedInBytes_, bytes);
  if (!child_->write(bytes)) {
    ADD_FAILURE() << "write to the child's stdin failed: " << std::strerror(errno);
  }
}

void BridgeProcess::closeStdin() { child_->closeStdin(); }

void BridgeProcess::closeStdout() {
  child_->closeStdout();
  stdoutEof_ = true;
}

// Waits for output once and appends one chunk to buffered_. False means no new bytes: the deadline
// passed, or the stream ended or failed, which stdoutEof_ then remembers so that later calls
// return at once.
bool BridgeProcess::fill(Clock::time_point deadline) {
  if (stdoutEof_) return false;
  pollfd pfd{child_->stdoutFd(), POLLIN, 0};
  const int ready = ::poll(&pfd, 1, remainingMs(deadline));
  if (ready <= 0) return false;
  char chunk[65536];
  const ssize_t count = ::read(child_->stdoutFd(), chunk, sizeof chunk);
  if (count <= 0) {
    stdoutEof_ = true;
    return false;
  }
  buffered_.append(chunk, static_cast<std::size_t>(count));
  return true;
}

std::optional<std::string> BridgeProcess::readLine(std::chrono::milliseconds timeout) {
  return readLineBefore(Clock::now() + scaledTimeout(timeout));
}

std::optional<std::string> BridgeProcess::readLineBefore(Clock::time_point deadline) {
  while (true) {
    // The buffer is searched before the deadline matters, so lines already received are still
    // handed out after a timeout or after closeStdout. Bytes without an LF stay in buffered_ and
    // are not returned as a line.
    const auto newline = buffered_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffered_.substr(0, newline);
      buffered_.erase(0, newline + 1);
      if (recordedOut_.is_open()) record(recordedOut_, recordedOutBytes_, line + '\n');
      return line;
    }
    if (!fill(deadline)) return std::nullopt;
  }
}

std::optional<nlohmann::json> BridgeProcess::readEvent(std::chrono::milliseconds timeout) {
  return readEventBefore(Clock::now() + scaledTimeout(timeout));
}

std::optional<nlohmann::json> BridgeProcess::readEventBefore(Clock::time_point deadline) {
  auto line = readLineBefore(deadline);
  if (!line) return std::nullopt;
  // With exceptions turned off, parse returns a discarded value for bad input, which becomes a
  // test failure here instead of a throw.
  auto value = nlohmann::json::parse(*line, nullptr, false);
  if (value.is_discarded()) {
    ADD_FAILURE() << "not a JSON line: " << *line;
    return std::nullopt;
  }
  return value;
}

std::optional<nlohmann::json> BridgeProcess::waitFor(const std::string& type,
                                                     std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + scaledTimeout(timeout);
  // A line that is not JSON ends this loop early too, since readEventBefore returns nothing for
  // it.
  while (auto event = readEventBefore(deadline)) {
    if (event->value("t", "") == type) return event;
    skipped_.push_back(*event);
  }
  return std::nullopt;
}

std::vector<std::string> BridgeProcess::readAll(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + scaledTimeout(timeout);
  std::vector<std::string> lines;
  while (auto line = readLineBefore(deadline)) {
    lines.push_back(*line);
  }
  return lines;
}

std::optional<long> BridgeProcess::statusKb(const std::string& field) const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon keeps a field from matching a longer name that starts with it. stol skips the
    // blanks before the number and stops at the unit: "VmRSS:   5120 kB" gives 5120.
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return std::nullopt;
}

std::optional<int> BridgeProcess::waitExit(std::chrono::milliseconds timeout) {
  const auto status = child_->wait(scaledTimeout(timeout));
  // Not on a timeout: checkStderr closes the file, and a child still running may write more.
  if (status) checkStderr();
  return status;
}

std::string BridgeProcess::stderrText() const {
  if (stderrFd_ < 0 || !ownsStderrText_) return stderrAtExit_;
  std::string text;
  char chunk[65536];
  off_t offset = 0;
  ssize_t count;
  // pread leaves the file offset alone. The child writes through the same open file, so moving the
  // offset here would move where its next output lands.
  while ((count = ::pread(stderrFd_, chunk, sizeof chunk, offset)) > 0) {
    text.append(chunk, static_cast<std::size_t>(count));
    offset += count;
  }
  return text;
}

// Sanitizers end every report with a "SUMMARY: ...Sanitizer" line; UBSan's one-line reports
// say "runtime error:".
void BridgeProcess::checkStderr() {
  if (stderrFd_ < 0) return;
  const std::string text = stderrText();
  ::close(stderrFd_);
  // Makes the second call a no-op when waitExit has already checked and the destructor follows.
  // From here on stderrText answers from stderrAtExit_.
  stderrFd_ = -1;
  stderrAtExit_ = text;
  if (text.find("Sanitizer") != std::string::npos ||
      text.find("runtime error:") != std::string::npos) {
    ADD_FAILURE() << "the child (pid " << pid_ << ") reported a fault on its stderr:\n" << text;
  }
}

OffProtocolCommands::OffProtocolCommands() { ++offProtocolCommandsHeld; }
OffProtocolCommands::~OffProtocolCommands() { --offProtocolCommandsHeld; }

}  // namespace quorvel::test
