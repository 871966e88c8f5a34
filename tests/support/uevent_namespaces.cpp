#include "uevent_namespaces.hpp"

#include <linux/netlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace quorbel::testing {

namespace fs = std::filesystem;

std::string own_namespaces_refusal() {
  if (geteuid() != 0) return "the kernel takes uevent requests from root only";
  if (!find_program("unshare")) return "unshare (util-linux) is not installed";
  return {};
}

CommandResult run_in_own_namespaces(const std::string& test, const std::vector<std::string>& env,
                                    std::chrono::milliseconds limit) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  return run_command(
      {"unshare", "-n", "-m", self, "--gtest_also_run_disabled_tests", "--gtest_filter=" + test},
      limit, {.env = env});
}

std::string bind_usb_tree(const UsbTree& tree) {
  if (mount(tree.sys_bus().c_str(), "/sys/bus", nullptr, MS_BIND, nullptr) != 0) {
    return std::string("cannot bind the tree over /sys/bus: ") + std::strerror(errno);
  }
  if (fs::is_directory("/dev/bus") &&
      mount(tree.dev_bus().c_str(), "/dev/bus", nullptr, MS_BIND, nullptr) != 0) {
    return std::string("cannot bind the tree over /dev/bus: ") + std::strerror(errno);
  }
  return {};
}

std::string loopback_up() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string failed;
  if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    failed = std::string("SIOCGIFFLAGS on lo: ") + std::strerror(errno);
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
      failed = std::string("SIOCSIFFLAGS on lo: ") + std::strerror(errno);
    }
  }
  close(fd);
  return failed;
}

std::string usb_uevent(const std::string& action, const std::string& devpath,
                       const std::string& devtype, int busnum, int devnum) {
  const auto three = [](int number) {
    std::string text = std::to_string(number);
    return std::string(text.size() < 3 ? 3 - text.size() : 0, '0') + text;
  };
  return action + "@" + devpath + '\0' + "ACTION=" + action + '\0' + "DEVPATH=" + devpath + '\0' +
         "SUBSYSTEM=usb" + '\0' + "DEVTYPE=" + devtype + '\0' + "BUSNUM=" + three(busnum) + '\0' +
         "DEVNUM=" + three(devnum) + '\0';
}

std::string usb_devpath(const std::string& path) {
  return "/devices/pci0000:00/0000:00:14.0/usb" + path.substr(0, path.find('-')) + "/" + path;
}

int uevent_socket(unsigned groups) {
  const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
  if (fd < 0) return -1;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = groups;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int cause = errno;
    close(fd);
    errno = cause;
    return -1;
  }
  return fd;
}

int kernel_sends(int fd, const std::string& message) {
  nlmsghdr header{};
  header.nlmsg_len = static_cast<__u32>(NLMSG_HDRLEN + message.size());
  header.nlmsg_type = NLMSG_MIN_TYPE;
  header.nlmsg_flags = NLM_F_REQUEST;
  std::string request(reinterpret_cast<const char*>(&header), sizeof header);
  request.resize(NLMSG_HDRLEN, '\0');
  request += message;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  return sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
                sizeof kernel) == static_cast<ssize_t>(request.size())
             ? 0
             : errno;
}

int multicast(int fd, const std::string& message) {
  sockaddr_nl group{};
  group.nl_family = AF_NETLINK;
  group.nl_groups = 1;
  return sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&group),
                sizeof group) == static_cast<ssize_t>(message.size())
             ? 0
             : errno;
}

std::optional<std::pair<std::uint32_t, std::string>> next_uevent(int fd,
                                                                 std::chrono::milliseconds limit) {
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
  char buffer[8192];
  sockaddr_nl sender{};
  socklen_t size = sizeof sender;
  const ssize_t got =
      recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &size);
  if (got < 0) return std::nullopt;
  return std::make_pair(sender.nl_pid, std::string(buffer, static_cast<std::size_t>(got)));
}

}  // namespace quorbel::testing
