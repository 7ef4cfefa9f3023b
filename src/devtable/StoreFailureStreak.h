#pragma once
// What a table view tells of its failed stores, the same on every engine: the first failure of
// a streak (a store or store gate that failed) is told on standard error with why, naming the
// table; further failures are not, until a store succeeds, which is told once as well. Each
// view keeps its own streak.
#include <string>

namespace dravensil {

class StoreFailureStreak {
public:
    // A store or store gate failed; table names the table (never a password), why the failure.
    void failed(const std::string& table, const std::string& why);
    // A store succeeded.
    void stored(const std::string& table);
    bool failing() const { return failing_; }

private:
    bool failing_ = false;
};

}  // namespace dravensil
