#include "tools/replacing_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <utility>

#include "tools/file_io.h"

namespace velk::pack {
namespace {

constexpr size_t kBufferSize = 1 << 20;

// The signals that end a build from outside: the temporary file must not
// outlive them (a large build leaves hundreds of megabytes).
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kSignalCount = std::size(kEndingSignals);

// What the handlers may touch: a handler can call unlink() but nothing that
// allocates, so the temporary file's path waits in a fixed buffer. velk-pack
// writes one output at a time; a second one at once goes unguarded.
char g_temporary[PATH_MAX];
volatile sig_atomic_t g_guarding = 0;
struct sigaction g_previous[kSignalCount];
bool g_handled[kSignalCount];

extern "C" void remove_temporary_and_resignal(int signal) {
  int saved_errno = errno;
  if (g_guarding) ::unlink(g_temporary);
  g_guarding = 0;
  // With the action there was before (the default: the process ends), the
  // signal raised again does what it would have done without us.
  for (size_t i = 0; i < kSignalCount; ++i)
    if (kEndingSignals[i] == signal) ::sigaction(signal, &g_previous[i], nullptr);
  ::raise(signal);
  errno = saved_errno;
}

// Keeps the ending signals waiting while the temporary file and the buffer
// are brought into step, so that a handler never sees one without the other.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal : kEndingSignals) sigaddset(&ending, signal);
    ::sigprocmask(SIG_BLOCK, &ending, &previous_);
  }
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Hands `path` to the handlers; false when another output holds them or the
// path does not fit. Called with the signals held.
bool guard(const std::string& path) {
  if (g_guarding || path.size() >= sizeof g_temporary) return false;
  std::memcpy(g_temporary, path.c_str(), path.size() + 1);
  g_guarding = 1;
  struct sigaction action = {};
  action.sa_handler = remove_temporary_and_resignal;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < kSignalCount; ++i) {
    ::sigaction(kEndingSignals[i], nullptr, &g_previous[i]);
    // An ignored signal (SIGHUP under nohup) stays ignored: it ends nothing.
    g_handled[i] = g_previous[i].sa_handler != SIG_IGN;
    if (g_handled[i]) ::sigaction(kEndingSignals[i], &action, nullptr);
  }
  return true;
}

// Puts the actions back as they were. Called with the signals held.
void unguard() {
  g_guarding = 0;
  for (size_t i = 0; i < kSignalCount; ++i)
    if (g_handled[i]) ::sigaction(kEndingSignals[i], &g_previous[i], nullptr);
}

// An error when something other than a regular file stands at `output`.
Status check_replaceable(const std::filesystem::path& output) {
  struct stat info;
  if (::lstat(output.c_str(), &info) != 0) {
    if (errno == ENOENT) return success();
    return system_error(output.string(), "cannot write");
  }
  if (S_ISREG(info.st_mode)) return success();
  return Error{output.string() + ": cannot replace it: it is " +
               describe_file_type(info.st_mode) + ", not a regular file"};
}

}  // namespace

Result<ReplacingFile> ReplacingFile::create(
    const std::filesystem::path& output) {
  Status replaceable = check_replaceable(output);
  if (!replaceable) return Error{replaceable.error()};
  // Beside the output, so that the rename stays on one file system.
  std::filesystem::path folder = output.parent_path();
  std::string pattern =
      (folder / ("." + output.filename().string() + ".XXXXXX")).string();
  SignalsHeld held;
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0)
    return system_error(output.string(),
                        "cannot create a temporary file beside it");
  bool guarded = guard(pattern);
  return ReplacingFile(output, std::move(pattern), UniqueFd(fd), guarded);
}

ReplacingFile::ReplacingFile(std::filesystem::path output,
                             std::string temporary, UniqueFd fd, bool guarded)
    : output_(std::move(output)),
      temporary_(std::move(temporary)),
      fd_(std::move(fd)),
      guarded_(guarded) {}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : output_(std::move(other.output_)),
      temporary_(std::exchange(other.temporary_, {})),
      fd_(std::move(other.fd_)),
      guarded_(std::exchange(other.guarded_, false)),
      pending_(std::move(other.pending_)) {}

ReplacingFile::~ReplacingFile() { remove_temporary(); }

void ReplacingFile::remove_temporary() {
  if (temporary_.empty()) return;
  SignalsHeld held;
  ::unlink(temporary_.c_str());
  forget_temporary();
}

void ReplacingFile::forget_temporary() {
  temporary_.clear();
  if (guarded_) unguard();
  guarded_ = false;
}

Error ReplacingFile::failure(const char* what) const {
  return system_error(output_.string(), what);
}

Status ReplacingFile::write_through(std::span<const unsigned char> bytes) {
  if (!write_fully(fd_.get(), bytes)) return failure("cannot write");
  return success();
}

Status ReplacingFile::write(std::span<const unsigned char> bytes) {
  if (pending_.size() + bytes.size() > kBufferSize) {
    Status flushed = flush();
    if (!flushed) return flushed;
  }
  if (bytes.size() >= kBufferSize) return write_through(bytes);
  if (pending_.capacity() < kBufferSize) pending_.reserve(kBufferSize);
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  return success();
}

Status ReplacingFile::flush() {
  if (pending_.empty()) return success();
  Status written = write_through(pending_);
  pending_.clear();
  return written;
}

Status ReplacingFile::commit(mode_t mode) {
  Status flushed = flush();
  if (!flushed) return flushed;
  if (::fchmod(fd_.get(), mode) != 0) return failure("cannot set its mode");
  // A full disk may only show when the data is flushed.
  if (::fsync(fd_.get()) != 0) return failure("cannot write");
  if (::close(fd_.release()) != 0) return failure("cannot write");
  // Looked at again: something may have been put there during the build.
  Status replaceable = check_replaceable(output_);
  if (!replaceable) return replaceable;
  SignalsHeld held;
  if (::rename(temporary_.c_str(), output_.c_str()) != 0)
    return failure("cannot put the new file in place");
  forget_temporary();
  return success();
}

}  // namespace velk::pack
