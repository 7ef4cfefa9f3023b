#pragma once
// A machine of its own on this one's network, for a driver whose cable can be pulled: a network
// namespace joined to this machine by two veth pairs, one to the table's server and one to the
// field (the serial device servers). A program started in it reaches this machine's listeners
// at kServerSide and kFieldSide only. Cutting a link takes the namespace's end of it down: from
// then on nothing crosses it either way and nothing is refused, as with a pulled cable.
// Needs root, `ip` and `nsenter`; made and removed whole by the object.
#include <optional>
#include <string>
#include <vector>

namespace dravensil::itest {

class SeparateMachine {
public:
    enum class Link { Server, Field };

    // This machine's addresses on the two links, which the separate machine reaches.
    static constexpr const char* kServerSide = "10.213.1.1";
    static constexpr const char* kFieldSide = "10.213.2.1";

    // Why no separate machine can be made here, or nullopt when one can.
    static std::optional<std::string> unavailable();

    // Makes the namespace and both links, up. Throws std::runtime_error with what failed.
    SeparateMachine();
    ~SeparateMachine();
    SeparateMachine(const SeparateMachine&) = delete;
    SeparateMachine& operator=(const SeparateMachine&) = delete;

    // The program and arguments that run program there.
    std::string launcher() const;
    std::vector<std::string> launcherArgs(const std::string& program) const;

    void cut(Link link);
    void restore(Link link);

    // The separate machine's own address on a link (as a peer sees it).
    static std::string addressOf(Link link);

private:
    std::string name_;
};

}  // namespace dravensil::itest
