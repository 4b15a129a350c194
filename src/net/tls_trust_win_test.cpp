// The Windows trust seam: no OpenSSL configuration file is ever read (a
// planted one could change what the program trusts), and a certificate file
// named by SSL_CERT_FILE that cannot be read is no error, as elsewhere.
#include <openssl/ssl.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "net/tls.h"

namespace vb::net {
namespace {

namespace fs = std::filesystem;

TEST(WindowsTrust, NoConfigurationFileIsRead) {
  // A configuration that would turn session tickets off in every context.
  const fs::path conf = fs::temp_directory_path() / "vb-openssl-test.cnf";
  std::ofstream(conf) << "openssl_conf = init\n"
                         "[init]\nssl_conf = ssl\n"
                         "[ssl]\nsystem_default = defaults\n"
                         "[defaults]\nOptions = -SessionTicket\n";
  ASSERT_EQ(_wputenv_s(L"OPENSSL_CONF", conf.wstring().c_str()), 0);
  ASSERT_EQ(_wputenv_s(L"SSL_CERT_FILE", L"C:\\no\\such\\ca.pem"), 0);

  auto context = make_client_context();
  ASSERT_TRUE(context.ok()) << context.error().text();
  EXPECT_EQ(SSL_CTX_get_options((*context)->native_handle()) & SSL_OP_NO_TICKET, 0u);

  _wputenv_s(L"OPENSSL_CONF", L"");
  _wputenv_s(L"SSL_CERT_FILE", L"");
  fs::remove(conf);
}

}  // namespace
}  // namespace vb::net
