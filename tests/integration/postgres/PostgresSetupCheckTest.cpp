// dravensil --check with the device table on a PostgreSQL server: a server that cannot be
// reached (a closed port) or does not admit the driver (a wrong password) is told apart from a
// database that answers without a device table. The first gets what the server's administrator
// checks (listen_addresses, pg_hba.conf, the firewall, ~/.pgpass), not the advice to make a
// table; the second keeps the advice to make one. No output carries the URI's password.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "integration/Harness.h"
#include "integration/SetupCheckOutput.h"
#include "unit/devtable/postgres/PgTestServer.h"

namespace dravensil::itest {
namespace {

// A loopback port nothing listens on: bound once by the test and let go.
int closedLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    if (s >= 0)
        ::close(s);
    return port;
}

RunResult checkWithTable(const TempDir& dir, const std::string& uri) {
    return run(binPath("dravensil"), {"--check"},
               {"ULMAR_REGISTRY=" + dir.file("registry.ini"),
                "KESTROVA_RUNTIME_DIR=" + dir.file("run"), "KESTROVA_DEVTABLE=" + uri},
               20s);
}

TEST(PostgresSetupCheck, UnreachedServerGetsTheServerSideFixNotATableToMake) {
    const int port = closedLoopbackPort();
    ASSERT_NE(port, 0);
    const std::string wrongPassword = "not-the-password-4711";
    const std::string testServer = TestServerUri();
    ASSERT_FALSE(testServer.empty());
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(
        testServer, parts, std::regex(R"((postgres(?:ql)?://[^:/@]+:)[^@]*(@([^/?]+)/([^?]+).*))")))
        << "the test server's URI carries no password";
    struct Case {
        const char* name;
        std::string uri;
        std::string server;  // as the check names it
        std::string reason;  // part of the ✗ line's reason
    };
    const Case cases[] = {
        {"refused",
         "postgresql://dravensil:" + wrongPassword + "@127.0.0.1:" + std::to_string(port) +
             "/plant",
         "postgresql 127.0.0.1:" + std::to_string(port) + "/plant", "refused"},
        {"password refused", parts[1].str() + wrongPassword + parts[2].str(),
         "postgresql " + parts[3].str() + "/" + parts[4].str(), "password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const RunResult checked = checkWithTable(dir, c.uri);
        EXPECT_EQ(checked.status, 1) << checked.out << checked.err;
        const std::string item =
            failedItem(checked.out, "device table " + c.server +
                                        " (KESTROVA_DEVTABLE): the server cannot be reached or "
                                        "does not admit this program (");
        ASSERT_FALSE(item.empty()) << checked.out << checked.err;
        EXPECT_NE(item.find(c.reason), std::string::npos) << item;
        for (const char* advice : {"listen_addresses", "pg_hba.conf", "firewall", "~/.pgpass"})
            EXPECT_NE(item.find(advice), std::string::npos) << advice << "\n" << item;
        EXPECT_EQ(item.find("init"), std::string::npos) << item;
        EXPECT_EQ(checked.out.find(wrongPassword), std::string::npos) << checked.out;
        EXPECT_EQ(checked.err.find(wrongPassword), std::string::npos) << checked.err;
    }
}

TEST(PostgresSetupCheck, ServerWithoutADeviceTableGetsTheTableToMake) {
    const TestDatabase database;
    ASSERT_FALSE(database.uri().empty());
    const TempDir dir;
    const RunResult checked = checkWithTable(dir, database.uri());
    EXPECT_EQ(checked.status, 1) << checked.out << checked.err;
    EXPECT_EQ(checked.out.find("cannot be reached"), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("dravensil-table --table URI init"), std::string::npos)
        << checked.out;
}

}  // namespace
}  // namespace dravensil::itest
