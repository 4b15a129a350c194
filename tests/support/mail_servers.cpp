/*
 * Runs Python test servers as child processes and reads back what they recorded. Each server's
 * constructor makes a temporary directory, starts the script with it and blocks until the script
 * writes its port file there, so a constructed object is ready for use. Messages and requests come
 * back the same way, as numbered files that are parsed afresh on each call. The destructors stop
 * the process before they remove the directory it writes to.
 */
#include "mail_servers.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "process.h"
#include "servers.h"

namespace vb::test {

namespace {

namespace fs = std::filesystem;

constexpr int kServerLifetimeSeconds = 600;

fs::path make_dir(const std::string& prefix) {
  // mkdtemp replaces the six X characters in place, so templ holds the real name afterwards.
  std::string templ = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  return templ;
}

// A file that cannot be opened gives an empty string, not an error, so a missing log does not keep
// wait_for_file from throwing its own message.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Waits for a file the server writes once it listens.
std::string wait_for_file(const fs::path& path, pid_t pid, const fs::path& log) {
  // 300 tries 50 ms apart give the server about 15 seconds to start.
  for (int i = 0; i < 300; ++i) {
    if (fs::exists(path)) return slurp(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The child is stopped here because the exception leaves the server object's constructor, and
  // its destructor then never runs.
  stop_background(pid);
  throw std::runtime_error("test server did not start: " + slurp(log));
}

std::string script(const char* name) { return std::string(VB_SOURCE_DIR) + "/tests/support/" + name; }

}  // namespace

SmtpServer::SmtpServer(SmtpServerOptions options) : options_(std::move(options)) {
  const TestPki& pki = test_pki();
  dir_ = make_dir("vb-smtp-");
  pid_ = spawn_background({"/usr/bin/python3", script("smtp_server.py"), "--dir", dir_.string(),
                           "--cert", pki.server_cert.string(), "--key", pki.server_key.string(),
                           "--user", options_.user, "--password", options_.password, "--variant",
                           options_.variant, "--timeout", std::to_string(kServerLifetimeSeconds)},
                          (dir_ / "server.log").string());
  auto ports = nlohmann::json::parse(wait_for_file(dir_ / "ports.json", pid_, dir_ / "server.log"));
  starttls_ = ports["starttls"].get<std::uint16_t>();
  implicit_ = ports["implicit"].get<std::uint16_t>();
  plain_ = ports["plain"].get<std::uint16_t>();
}

SmtpServer::~SmtpServer() {
  if (pid_ > 0) stop_background(pid_);
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::vector<ReceivedMail> SmtpServer::received() const {
  std::vector<ReceivedMail> out;
  // Numbering starts at 1 and the first gap ends the list: with msg-1.json and msg-2.json present
  // but no msg-3.json, two mails are returned.
  for (int n = 1; fs::exists(dir_ / ("msg-" + std::to_string(n) + ".json")); ++n) {
    auto meta = nlohmann::json::parse(slurp(dir_ / ("msg-" + std::to_string(n) + ".json")));
    ReceivedMail mail;
    mail.bytes = slurp(dir_ / ("msg-" + std::to_string(n) + ".eml"));
    mail.listener = meta["listener"].get<std::string>();
    mail.mail_from = meta["mail_from"].get<std::string>();
    mail.rcpt_tos = meta["rcpt_tos"].get<std::vector<std::string>>();
    // The field may hold something other than a string, such as null, on which get would throw;
    // mechanism then stays empty.
    if (meta["mechanism"].is_string()) mail.mechanism = meta["mechanism"].get<std::string>();
    mail.tls = meta["tls"].get<bool>();
    out.push_back(std::move(mail));
  }
  return out;
}

ResendServer::ResendServer(std::string mode, std::string api_key) {
  const TestPki& pki = test_pki();
  dir_ = make_dir("vb-resend-");
  pid_ = spawn_background({"/usr/bin/python3", script("resend_server.py"), "--dir", dir_.string(),
                           "--cert", pki.server_cert.string(), "--keyfile",
                           pki.server_key.string(), "--api-key", api_key, "--mode", mode,
                           "--timeout", std::to_string(kServerLifetimeSeconds)},
                          (dir_ / "server.log").string());
  port_ = static_cast<std::uint16_t>(
      std::stoi(wait_for_file(dir_ / "port.txt", pid_, dir_ / "server.log")));
}

ResendServer::~ResendServer() {
  if (pid_ > 0) stop_background(pid_);
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string ResendServer::base_url() const { return "https://localhost:" + std::to_string(port_); }

std::vector<RecordedRequest> ResendServer::requests() const {
  std::vector<RecordedRequest> out;
  for (int n = 1; fs::exists(dir_ / ("req-" + std::to_string(n) + ".json")); ++n) {
    auto j = nlohmann::json::parse(slurp(dir_ / ("req-" + std::to_string(n) + ".json")));
    RecordedRequest r;
    r.path = j["path"].get<std::string>();
    if (j["authorization"].is_string()) r.authorization = j["authorization"].get<std::string>();
    if (j["content_type"].is_string()) r.content_type = j["content_type"].get<std::string>();
    r.body = j["body"].get<std::string>();
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace vb::test
