// What a failed post tells the operator: the way to fix it, and never a secret of the URL.
#include <gtest/gtest.h>

#include <ctemplate/template.h>
#include <boost/asio/io_context.hpp>
#include <boost/property_tree/ptree.hpp>
#include <chrono>

#include "reporting/agent.hpp"
#include "tests/support/agent_support.hpp"

namespace tamro {
namespace {

using namespace std::chrono_literals;

class probe_agent : public agent {
 public:
  using agent::agent;
  void start_heartbeat() override { send_heartbeat(); }
  std::string name() const override { return "<probe>"; }

 protected:
  std::unique_ptr<ctemplate::TemplateDictionary> make_heartbeat() override {
    return std::make_unique<ctemplate::TemplateDictionary>("heartbeat");
  }
  bool waits_for_post_slot() const override { return false; }
};

TEST(PostFailure, AHostNameMismatchNamesTheCertificatesNamesAndHidesTheUrlsSecrets) {
  test::temp_dir dir;
  const auto pki = test::make_test_pki(dir);
  test::management_server server(dir, pki.other_host);
  test::write_file(dir.file("heartbeat.xml"), "<hb/>\n");
  boost::property_tree::ptree section;
  section.put("heartbeat-template", dir.file("heartbeat.xml"));
  section.put("server-uri", "https://operator:pa55word@127.0.0.1:" + std::to_string(server.port()) +
                                "/heartbeat?token=t0k3n");
  section.put("ca-file", pki.ca_certificate);
  section.put("http-timeout", "5");
  agent::configure(section);

  test::captured_log log;
  boost::asio::io_context io;
  probe_agent probe(io);
  probe.start_heartbeat();
  io.run_for(15s);
  ASSERT_TRUE(io.stopped());

  const std::string reason =
      "certificate host name mismatch (the certificate is for tamro.invalid, not for 127.0.0.1: "
      "use one of those names in server-uri, or give the server a certificate for 127.0.0.1)";
  EXPECT_TRUE(log.has('E', "<probe> - while sending heartbeat to server: " + reason)) << log.text();
  EXPECT_EQ(probe.last_failure, "heartbeat not delivered to https://127.0.0.1:" +
                                    std::to_string(server.port()) + "/heartbeat: " + reason);
  for (const char* secret : {"pa55word", "t0k3n", "operator", "ignore-cert-hostname"})
    EXPECT_EQ(log.text().find(secret), std::string::npos) << secret;
  EXPECT_TRUE(server.requests().empty()) << "nothing is sent to a server of another name";
}

}  // namespace
}  // namespace tamro
