#include "PgTestServer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

#include "devtable/postgres/PgConnection.h"

namespace dravensil {
namespace {

// The URI whose connections use the schema and name themselves after it. The test server's
// URIs have no options of their own.
std::string withSchema(const std::string& uri, const std::string& schema) {
    return uri + "?options=-csearch_path%3D" + schema + "&application_name=" + schema;
}

bool admin(const std::string& sql) {
    PgConnection db(TestServerUri(), {});
    const bool ok = db.exec(sql.c_str());
    EXPECT_TRUE(ok) << db.name() << ": " << db.error();
    return ok;
}

}  // namespace

std::string TestServerUri() {
    if (const char* uri = std::getenv("DRAVENSIL_TEST_PG_URI"); uri && *uri)
        return uri;
    const char* file = std::getenv("DRAVENSIL_TEST_PG_URI_FILE");
    std::string uri;
    if (file && *file) {
        std::ifstream in(file);
        std::getline(in, uri);
    }
    if (uri.empty())
        ADD_FAILURE() << "no PostgreSQL test server: set DRAVENSIL_TEST_PG_URI, or run through "
                         "ctest, whose fixture starts one (scripts/pg-cluster.sh)";
    return uri;
}

TestDatabase::TestDatabase() {
    static std::atomic<int> made{0};
    // Only digits go into the name, which a statement cannot take as a parameter.
    name_ = "dravensil_t" + std::to_string(getpid()) + "_" + std::to_string(++made);
    if (TestServerUri().empty() || !admin("CREATE SCHEMA " + name_))
        return;
    uri_ = withSchema(TestServerUri(), name_);
}

TestDatabase::~TestDatabase() {
    if (!uri_.empty())
        admin("DROP SCHEMA " + name_ + " CASCADE");
}

void TestDatabase::dropConnections() {
    admin("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = '" +
          name_ + "' AND pid <> pg_backend_pid()");
}

}  // namespace dravensil
