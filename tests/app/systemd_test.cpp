// The agent under a stand-in for systemd: a notification socket, a watchdog, the journal.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "app/service_status.hpp"
#include "tests/app/agent_files.hpp"
#include "tests/support/child_process.hpp"

namespace tamro::test {
namespace {

using namespace std::chrono_literals;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The service manager's end of NOTIFY_SOCKET: collects every notification sent to it.
class notify_socket {
 public:
  explicit notify_socket(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ~notify_socket() { ::close(fd_); }
  notify_socket(const notify_socket&) = delete;
  notify_socket& operator=(const notify_socket&) = delete;

  const std::string& path() const { return path_; }
  // Every notification so far, one per line.
  const std::string& received() {
    char buffer[4096];
    for (ssize_t size; (size = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;)
      text_ += std::string(buffer, static_cast<std::size_t>(size)) + "\n";
    return text_;
  }
  std::size_t count(const std::string& part) {
    std::size_t found = 0;
    const std::string& text = received();
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::string text_;
};

TEST(Systemd, WatchdogStatusAndJournalPriorities) {
  agent_files files;
  // Every user may read the status line: the URL's password and token stay out of it.
  files.server_uri = "http://operator:pa55word@127.0.0.1:9/heartbeat?token=t0k3n";
  files.write();
  notify_socket manager(files.home.file("notify"));
  // The journal is told apart by the device and inode of standard output.
  const std::string out = files.home.file("out");
  write_file(out, "");
  struct stat stream {};
  ASSERT_EQ(::stat(out.c_str(), &stream), 0);
  child_process tamro(
      {TAMRO_FAST_TICK_BINARY, "-v", "-c", files.configuration_file()}, out,
      {{"TAMRO_TEST_TICK_MS", "100"},
       {"NOTIFY_SOCKET", manager.path()},
       {"WATCHDOG_USEC", "200000"},
       {"JOURNAL_STREAM", std::to_string(stream.st_dev) + ":" + std::to_string(stream.st_ino)}});

  ASSERT_TRUE(wait_until([&] { return manager.count("WATCHDOG=1") >= 5; }, 10s))
      << manager.received();
  EXPECT_TRUE(contains(manager.received(), "READY=1\nSTATUS=running"));
  ASSERT_TRUE(wait_until(
      [&] {
        return contains(manager.received(), "STATUS=0 devices, 0 answering, last post failed ") &&
               contains(manager.received(),
                        " s ago: heartbeat not delivered to http://127.0.0.1:9/heartbeat: ");
      },
      10s))
      << manager.received();
  EXPECT_FALSE(contains(manager.received(), "pa55word") || contains(manager.received(), "t0k3n"));

  std::string broken = read_file(files.configuration_file());
  broken.erase(broken.find("<snmp>"), broken.find("</snmp>") + 7 - broken.find("<snmp>"));
  write_file(files.configuration_file(), broken);
  tamro.signal(SIGHUP);
  EXPECT_TRUE(wait_until(
      [&] {
        return contains(manager.received(),
                        "STATUS=reload failed: configuration: No such node (snmp)");
      },
      10s))
      << manager.received();
  const std::size_t pings = manager.count("WATCHDOG=1");
  EXPECT_TRUE(wait_until([&] { return manager.count("WATCHDOG=1") > pings + 2; }, 10s));

  tamro.signal(SIGTERM);
  EXPECT_EQ(tamro.wait(20s), 0);
  const std::string console = tamro.output();
  EXPECT_TRUE(contains(console, "\n<6>")) << console;  // info
  EXPECT_TRUE(contains(console, "\n<7>")) << console;  // debug
  EXPECT_TRUE(contains(console, "\n<3>")) << console;  // the failed reload
  // The file's lines carry no prefix.
  EXPECT_FALSE(contains(files.log(), "<6>"));
}

TEST(Systemd, StatusLineSaysHowTheLastPostWent) {
  agent_statistics statistics;
  const auto now = agent_statistics::clock::now();
  EXPECT_EQ(service_status(3, 2, statistics, now), "3 devices, 2 answering, no post yet");
  statistics.last_post_time = now - 12s;
  EXPECT_EQ(service_status(3, 2, statistics, now), "3 devices, 2 answering, last post OK 12 s ago");
  statistics.last_post_failure = "heartbeat not delivered to http://x/: Connection refused";
  EXPECT_EQ(service_status(3, 2, statistics, now),
            "3 devices, 2 answering, last post failed 12 s ago: heartbeat not delivered to "
            "http://x/: Connection refused");
}

}  // namespace
}  // namespace tamro::test
