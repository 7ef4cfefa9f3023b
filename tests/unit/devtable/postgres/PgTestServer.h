#pragma once
// The PostgreSQL server of the test run (scripts/pg-cluster.sh, started by the CTest fixture):
// its URI from DRAVENSIL_TEST_PG_URI, else from the file DRAVENSIL_TEST_PG_URI_FILE names. Each
// test gets a schema of its own in the server's database, dropped at the end.
#include <string>

namespace dravensil {

// The server's URI; empty (and the test failed) when no server was given.
std::string TestServerUri();

// A fresh, empty schema on the test server for one test: its URI reaches nothing else.
class TestDatabase {
public:
    TestDatabase();
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // The schema's URI (with the server's password), empty when it could not be made.
    const std::string& uri() const { return uri_; }
    // Ends every connection to the schema, as a server restart does.
    void dropConnections();

private:
    std::string name_;
    std::string uri_;
};

}  // namespace dravensil
