#pragma once
// A machine of its own on this one's network, for a driver whose cable can be pulled: a network
// namespace joined to this machine by two veth pairs, one to the table's server and one to the
// field (the serial device servers). A program started in it reaches this machine's listeners
// at hereAddress(link) only. Cutting a link takes the namespace's end of it down: from then on
// nothing crosses it either way and nothing is refused, as with a pulled cable.
// Names and addresses are drawn from the test's process id, so that two test runs on one
// machine keep apart. Needs root, `ip` and `nsenter`; made and removed whole by the object.
#include <optional>
#include <string>
#include <vector>

namespace dravensil::itest {

class SeparateMachine {
public:
    enum class Link { Server, Field };

    // Why no separate machine can be made here, or nullopt when one can.
    static std::optional<std::string> unavailable();

    // Makes the namespace and both links, up. Throws std::runtime_error with what failed.
    SeparateMachine();
    ~SeparateMachine();
    SeparateMachine(const SeparateMachine&) = delete;
    SeparateMachine& operator=(const SeparateMachine&) = delete;

    // The command that runs a program there: the program and its arguments follow it.
    std::vector<std::string> launch() const;

    void cut(Link link);
    void restore(Link link);

    // This machine's address on a link, which the separate machine reaches.
    std::string hereAddress(Link link) const;
    // The separate machine's own address on a link, as a peer sees it.
    std::string thereAddress(Link link) const;

private:
    struct Ends {
        std::string here;   // this machine's end of the link
        std::string there;  // the namespace's end
    };
    Ends endsOf(Link link) const;
    void removeAll();

    std::string name_;  // the namespace's
    int subnet_;        // the third byte of both links' addresses
};

}  // namespace dravensil::itest
