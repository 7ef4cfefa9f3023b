#include "standby/SeparateMachine.h"

#include <unistd.h>

#include <stdexcept>

#include "Harness.h"

namespace dravensil::itest {
namespace {

constexpr const char* kNamespace = "dravensil-separate";

// A link's two ends (this machine's, the namespace's) and the namespace's address on it.
struct LinkEnds {
    const char* here;
    const char* there;
    const char* hereAddress;
    const char* thereAddress;
};

LinkEnds endsOf(SeparateMachine::Link link) {
    if (link == SeparateMachine::Link::Server)
        return {"dvsep-srv0", "dvsep-srv1", SeparateMachine::kServerSide, "10.213.1.2"};
    return {"dvsep-fld0", "dvsep-fld1", SeparateMachine::kFieldSide, "10.213.2.2"};
}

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

// Removes what an earlier run may have left: the namespace (and with it its link ends) and
// this machine's ends.
void removeAll() {
    ip({"netns", "del", kNamespace});
    for (const SeparateMachine::Link link :
         {SeparateMachine::Link::Server, SeparateMachine::Link::Field})
        ip({"link", "del", endsOf(link).here});
}

}  // namespace

std::optional<std::string> SeparateMachine::unavailable() {
    if (::geteuid() != 0)
        return "a network namespace needs root";
    if (toolPath("ip").empty() || toolPath("nsenter").empty())
        return "a network namespace needs ip (iproute2) and nsenter (util-linux)";
    const RunResult probe = ip({"netns", "add", "dravensil-probe"});
    if (probe.status != 0)
        return "this machine makes no network namespace: " + probe.err;
    ip({"netns", "del", "dravensil-probe"});
    return std::nullopt;
}

SeparateMachine::SeparateMachine() : name_(kNamespace) {
    removeAll();
    mustIp({"netns", "add", name_});
    mustIp({"-n", name_, "link", "set", "lo", "up"});
    for (const Link link : {Link::Server, Link::Field}) {
        const LinkEnds ends = endsOf(link);
        mustIp(
            {"link", "add", ends.here, "type", "veth", "peer", "name", ends.there, "netns", name_});
        mustIp({"addr", "add", std::string(ends.hereAddress) + "/30", "dev", ends.here});
        mustIp({"link", "set", ends.here, "up"});
        mustIp({"-n", name_, "addr", "add", std::string(ends.thereAddress) + "/30", "dev",
                ends.there});
        mustIp({"-n", name_, "link", "set", ends.there, "up"});
    }
}

SeparateMachine::~SeparateMachine() {
    removeAll();
}

std::string SeparateMachine::launcher() const {
    return toolPath("nsenter");
}

std::vector<std::string> SeparateMachine::launcherArgs(const std::string& program) const {
    return {"--net=/run/netns/" + name_, "--", program};
}

void SeparateMachine::cut(Link link) {
    mustIp({"-n", name_, "link", "set", endsOf(link).there, "down"});
}

void SeparateMachine::restore(Link link) {
    mustIp({"-n", name_, "link", "set", endsOf(link).there, "up"});
}

std::string SeparateMachine::addressOf(Link link) {
    return endsOf(link).thereAddress;
}

}  // namespace dravensil::itest
