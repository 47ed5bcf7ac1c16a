/*
 * Builds the socket address, connects and sends the description; the caller owns the returned
 * descriptor, and on failure none is left open.
 */
#include "platform/linux/hid/vhid_connect.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel::platform {

int connectVirtualHidDevice(const std::string& socketPath, const std::string& description,
                            int socketFlags) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An equal length is refused too, since the copy below includes the terminating null.
  if (socketPath.size() >= sizeof(address.sun_path)) return -ENAMETOOLONG;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | socketFlags, 0);
  if (fd < 0) return -errno;
  // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE, which by default
  // ends the process.
  const bool described =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
      ::send(fd, description.data(), description.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(description.size());
  if (!described) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return -error;
  }
  return fd;
}

}  // namespace quorvel::platform
