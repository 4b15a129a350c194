// The two reports through the real binary: waiting out another writer's
// lock, and a credential store that cannot be reached or never answers.
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "../support/run_bridge.h"
#include "../support/test_db.h"
#include "common/json.h"

namespace vb {
namespace {

using test::run_bridge;
using test::RunOptions;
using test::TestDatabase;

RunOptions at(const TestDatabase& db) {
  RunOptions o;
  o.unset_env = {"USERPROFILE"};
  o.env["VORNEL_HOME"] = db.home().string();
  o.timeout_seconds = 90;
  return o;
}

test::AccountRow keychain_account(std::int64_t id, const std::string& email) {
  test::AccountRow row;
  row.id = id;
  row.email = email;
  row.imap_password_enc = "__keychain__";
  row.smtp_password_enc = "__keychain__";
  row.resend_api_key_enc = "__keychain__";
  return row;
}

// A unix socket that accepts D-Bus clients and never says a word: a bus (or
// a service) that hangs. Closes everything when destroyed.
class SilentBus {
 public:
  explicit SilentBus(const std::filesystem::path& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(fd_, 16), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentBus() {
    stop_ = true;
    thread_.join();
    for (int c : clients_) close(c);
    close(fd_);
  }
  std::string address() const { return "unix:path=" + path_.string(); }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) clients_.push_back(accept(fd_, nullptr, nullptr));
    }
  }
  std::filesystem::path path_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::vector<int> clients_;
  std::thread thread_;
};

TEST(ReportsEndToEnd, UnreachableOrSilentCredentialStoreMeansNoSecret) {
  TestDatabase db;
  db.add_account(keychain_account(1, "a@x.com"));
  db.add_account(keychain_account(2, "b@x.com"));
  SilentBus silent(db.home() / "silent-bus");

  RunOptions no_bus = at(db);
  no_bus.unset_env.insert(no_bus.unset_env.end(), {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"});
  RunOptions hung_bus = at(db);
  hung_bus.env["DBUS_SESSION_BUS_ADDRESS"] = silent.address();

  for (const RunOptions& options : {no_bus, hung_bus}) {
    auto r = run_bridge({"doctor", "--compact"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Json report = Json::parse(r.out);
    EXPECT_EQ(report["accounts"], 2);
    EXPECT_EQ(report["accountsWithCredentials"], 0);
    EXPECT_EQ(report["ok"], false);
  }
}

// Another connection holds an exclusive lock for about a second while the
// command runs; the command waits for it and succeeds.
TEST(ReportsEndToEnd, AccountsWaitsForAnotherWritersLock) {
  TestDatabase db;
  test::AccountRow row;
  row.id = 1;
  row.email = "a@x.com";
  row.imap_password_enc = "pw";
  db.add_account(row);

  std::promise<void> locked;
  std::thread holder([&db, &locked] {
    sqlite3* other = nullptr;
    sqlite3_open(db.database().c_str(), &other);
    sqlite3_exec(other, "BEGIN EXCLUSIVE; UPDATE accounts SET email = 'b@x.com'", nullptr,
                 nullptr, nullptr);
    locked.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
  });
  locked.get_future().wait();
  auto r = run_bridge({"accounts", "--compact"}, at(db));
  holder.join();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out)["accounts"][0]["email"], "b@x.com");
}

}  // namespace
}  // namespace vb
