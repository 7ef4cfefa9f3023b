#include "standby/SeparateMachine.h"

#include <unistd.h>

#include <stdexcept>

#include "Harness.h"

namespace dravensil::itest {
namespace {

// The system tool, looked for on PATH and where Debian keeps it.
std::string toolPath(const std::string& name) {
    std::string found = pathOf(name);
    for (const std::string dir : {"/usr/sbin/", "/sbin/", "/usr/bin/"}) {
        if (found.empty() && ::access((dir + name).c_str(), X_OK) == 0)
            found = dir + name;
    }
    return found;
}

RunResult ip(const std::vector<std::string>& args) {
    return run(toolPath("ip"), args, {}, 10s);
}

void mustIp(const std::vector<std::string>& args) {
    const RunResult done = ip(args);
    if (done.status != 0) {
        std::string command = "ip";
        for (const std::string& a : args)
            command += " " + a;
        throw std::runtime_error(command + ": " + done.err);
    }
}

constexpr SeparateMachine::Link kLinks[] = {SeparateMachine::Link::Server,
                                            SeparateMachine::Link::Field};

}  // namespace

std::optional<std::string> SeparateMachine::unavailable() {
    if (::geteuid() != 0)
        return "a network namespace needs root";
    if (toolPath("ip").empty() || toolPath("nsenter").empty())
        return "a network namespace needs ip (iproute2) and nsenter (util-linux)";
    const std::string probe = "dravensil-probe-" + std::to_string(::getpid());
    const RunResult made = ip({"netns", "add", probe});
    if (made.status != 0)
        return "this machine makes no network namespace: " + made.err;
    ip({"netns", "del", probe});
    return std::nullopt;
}

SeparateMachine::SeparateMachine()
    : name_("dravensil-separate-" + std::to_string(::getpid())), subnet_(::getpid() % 250 + 1) {
    removeAll();
    mustIp({"netns", "add", name_});
    mustIp({"-n", name_, "link", "set", "lo", "up"});
    for (const Link link : kLinks) {
        const Ends ends = endsOf(link);
        mustIp(
            {"link", "add", ends.here, "type", "veth", "peer", "name", ends.there, "netns", name_});
        mustIp({"addr", "add", hereAddress(link) + "/30", "dev", ends.here});
        mustIp({"link", "set", ends.here, "up"});
        mustIp({"-n", name_, "addr", "add", thereAddress(link) + "/30", "dev", ends.there});
        mustIp({"-n", name_, "link", "set", ends.there, "up"});
    }
}

SeparateMachine::~SeparateMachine() {
    removeAll();
}

// Removes the namespace (and with it its link ends) and this machine's ends, also those an
// earlier run of the same process id left.
void SeparateMachine::removeAll() {
    ip({"netns", "del", name_});
    for (const Link link : kLinks)
        ip({"link", "del", endsOf(link).here});
}

SeparateMachine::Ends SeparateMachine::endsOf(Link link) const {
    const std::string stem = "dv" + std::to_string(::getpid()) + (link == Link::Server ? "s" : "f");
    return {stem + "0", stem + "1"};
}

std::vector<std::string> SeparateMachine::launch() const {
    return {toolPath("nsenter"), "--net=/run/netns/" + name_, "--"};
}

void SeparateMachine::cut(Link link) {
    mustIp({"-n", name_, "link", "set", endsOf(link).there, "down"});
}

void SeparateMachine::restore(Link link) {
    mustIp({"-n", name_, "link", "set", endsOf(link).there, "up"});
}

std::string SeparateMachine::hereAddress(Link link) const {
    return (link == Link::Server ? "10.213." : "10.214.") + std::to_string(subnet_) + ".1";
}

std::string SeparateMachine::thereAddress(Link link) const {
    return (link == Link::Server ? "10.213." : "10.214.") + std::to_string(subnet_) + ".2";
}

}  // namespace dravensil::itest
