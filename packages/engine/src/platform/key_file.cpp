/*
 * Keeps the data key in a user-only file under the engine's configuration folder. keys reads the
 * file without following symlinks and accepts it only if it is a regular file owned by the user
 * and exactly the key's size. keep creates the folder chain, writes the key to a temporary file
 * and fsyncs it, then hard-links it into place. Because link fails with EEXIST when a key is
 * already there, the first writer wins. Failures are logged with the failing step and its errno.
 */
#include "platform/key_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "output/log.h"

namespace solvane {

namespace {

// Short reads are continued and EINTR is retried. End of file before size bytes counts as failure.
bool readAll(int fd, uint8_t* to, size_t size) {
  while (size > 0) {
    const ssize_t got = read(fd, to, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    to += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool writeAll(int fd, const uint8_t* from, size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, from, size);
    if (put < 0 && errno == EINTR) continue;
    // A write returning 0 counts as failure, so the loop cannot spin forever.
    if (put <= 0) return false;
    from += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// Makes the folder and its missing parents, each 0700; true when it exists afterwards.
bool makeFolder(const std::string& folder) {
  // The search starts at index 1 to skip the root's slash. "/a/b" makes "/a" and then "/a/b", and
  // EEXIST at any level counts as success.
  for (size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), 0700) < 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

bool failed(const char* step) {
  // errno is captured before logging, so the message reports the failing step's error.
  const int error = errno;
  logLine("can't keep the data key: %s failed (%d: %s)", step, error, std::strerror(error));
  return false;
}

}  // namespace

KeyFile::KeyFile(std::string folder) : folder_(std::move(folder)), path_(folder_ + "/data-protection.key") {}

std::string KeyFile::userFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // Only absolute values are used. If neither variable nor the passwd entry gives a home, the base
  // is empty and the result is "/.config/solvane".
  if (config != nullptr && config[0] == '/') return std::string(config) + "/solvane";
  const char* home = std::getenv("HOME");
  std::string base = home != nullptr && home[0] == '/' ? home : "";
  if (base.empty()) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
      base = found->pw_dir;
    }
  }
  return base + "/.config/solvane";
}

void KeyFile::keys(std::vector<DataKey>& out) {
  // With O_NOFOLLOW, a symlink at the path fails the open. A missing file adds no key, which lets
  // seal create one.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat facts {};
  DataKey key;
  if (fstat(fd, &facts) == 0 && S_ISREG(facts.st_mode) && facts.st_uid == geteuid() &&
      facts.st_size == static_cast<off_t>(key.bytes.size()) && readAll(fd, key.bytes.data(), key.bytes.size())) {
    out.push_back(key);
  }
  close(fd);
}

bool KeyFile::keep(const DataKey& key) {
  if (!makeFolder(folder_)) return failed("folder");
  std::string temporary = folder_ + "/.data-protection.key.XXXXXX";
  // mkostemp replaces the XXXXXX and creates the file exclusively with mode 0600.
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);  // 0600
  if (fd < 0) return failed("create");
  const bool written = writeAll(fd, key.bytes.data(), key.bytes.size()) && fsync(fd) == 0;
  // errno is saved before close, which could overwrite the write or fsync error.
  const int writeError = errno;
  close(fd);
  bool linked = false;
  if (!written) {
    errno = writeError;
    failed("write");
  } else if (link(temporary.c_str(), path_.c_str()) == 0) {
    linked = true;
  } else if (errno != EEXIST) {
    failed("link");
  }
  // The temporary name is removed on every path. After a successful link, the key stays reachable
  // under path_.
  unlink(temporary.c_str());
  if (linked) {
    // Syncing the folder makes the new link itself durable, not only the file's contents.
    const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      fsync(folder);
      close(folder);
    }
  }
  return linked;
}

}  // namespace solvane
