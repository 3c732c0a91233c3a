// Who may use the panel. The panel drives real hardware, so a page of another site must not reach
// it through the user's browser: on every address the Host header must name this server (a page
// that rebinds its own DNS name to 127.0.0.1 is refused) and a state-changing request must come
// from this server's own origin as JSON (a cross-site form cannot send it, a cross-site script
// cannot send it without a CORS preflight, which the panel never grants). Off loopback anyone on
// the network could connect, so every request must also carry the random token printed at start.
// inet_pton comes with the server's header, which brings the system's socket headers.
#include <algorithm>
#include <cctype>
#include <random>

#include "../Host.h"
#include "Panel.h"

namespace korvo_tool::panel {

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool IsAddressLiteral(const std::string &text) {
    unsigned char buf[16];
    return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

// Splits "name:port", "[v6]:port", "name" into the name and the port text (empty when none).
bool SplitHost(const std::string &host, std::string &name, std::string &port) {
    if (host.empty()) return false;
    if (host[0] == '[') {
        auto close = host.find(']');
        if (close == std::string::npos) return false;
        name = host.substr(1, close - 1);
        if (close + 1 == host.size()) return true;
        if (host[close + 1] != ':') return false;
        port = host.substr(close + 2);
        return true;
    }
    auto colon = host.find(':');
    if (colon == std::string::npos) {
        name = host;
        return true;
    }
    if (host.find(':', colon + 1) != std::string::npos) return false;  // a bare IPv6 address needs brackets
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    return true;
}

void Refuse(httplib::Response &res, int status, const std::string &why) {
    res.status = status;
    res.set_content("korvo panel: " + why + "\n", "text/plain; charset=utf-8");
}

}  // namespace

std::string MakeToken() {
    unsigned char bytes[32];
    if (!host::SecureRandom(bytes, sizeof bytes)) {
        // The kernel's generator behind the standard library's device, where /dev is not there.
        std::random_device device;
        for (auto &b : bytes) b = static_cast<unsigned char>(device());
    }
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

bool SameToken(const std::string &given, const std::string &token) {
    if (given.size() != token.size() || token.empty()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
    return diff == 0;
}

bool IsLoopbackAddress(const std::string &address) {
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return Lower(address) == "localhost";
}

bool HostAllowed(const AccessPolicy &policy, const std::string &hostHeader) {
    std::string name, port;
    if (!SplitHost(hostHeader, name, port)) return false;
    if (port.empty() ? policy.Port != 80 : port != std::to_string(policy.Port)) return false;
    name = Lower(name);
    if (name == "localhost" || name == "127.0.0.1" || name == "::1" || name == Lower(policy.ListenAddress))
        return true;
    for (const std::string &extra : policy.ExtraHosts)
        if (name == Lower(extra)) return true;
    // Listening on every address, any address of the machine may be used; names other than the
    // ones allowed above could be rebound by their owner, addresses cannot.
    bool wildcard = policy.ListenAddress == "0.0.0.0" || policy.ListenAddress == "::";
    return wildcard && IsAddressLiteral(name);
}

bool OriginAllowed(const std::string &origin, const std::string &hostHeader) {
    return !hostHeader.empty() && Lower(origin) == "http://" + Lower(hostHeader);
}

std::string CookieValue(const std::string &cookieHeader, const std::string &name) {
    size_t pos = 0;
    while (pos < cookieHeader.size()) {
        auto end = cookieHeader.find(';', pos);
        if (end == std::string::npos) end = cookieHeader.size();
        std::string item = cookieHeader.substr(pos, end - pos);
        auto first = item.find_first_not_of(' ');
        if (first != std::string::npos) item = item.substr(first);
        auto eq = item.find('=');
        if (eq != std::string::npos && item.substr(0, eq) == name) return item.substr(eq + 1);
        pos = end + 1;
    }
    return {};
}

bool Admit(const AccessPolicy &policy, const httplib::Request &req, httplib::Response &res) {
    const std::string host = req.get_header_value("Host");
    if (!HostAllowed(policy, host)) {
        Refuse(res, 403, "the Host \"" + host + "\" does not name this server; open the address printed at start");
        return false;
    }
    const bool reading = req.method == "GET" || req.method == "HEAD";
    if (!reading) {
        if (req.has_header("Origin") && !OriginAllowed(req.get_header_value("Origin"), host)) {
            Refuse(res, 403, "requests from another origin are refused");
            return false;
        }
        if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
            Refuse(res, 415, "requests that change a board send JSON (Content-Type: application/json)");
            return false;
        }
    }
    if (policy.Token.empty()) return true;
    if (SameToken(req.get_header_value("X-Korvo-Token"), policy.Token) ||
        SameToken(CookieValue(req.get_header_value("Cookie"), policy.CookieName()), policy.Token))
        return true;
    if (reading && req.has_param("token") && SameToken(req.get_param_value("token"), policy.Token)) {
        // The token in the URL becomes a cookie that scripts of the page cannot read and other
        // sites cannot send, and leaves the address bar.
        res.set_header("Set-Cookie", policy.CookieName() + "=" + policy.Token + "; HttpOnly; SameSite=Strict; Path=/");
        res.set_redirect(req.path, 303);
        return false;
    }
    Refuse(res, 401, "this panel needs the access token printed when it started (open the URL shown there)");
    return false;
}

}  // namespace korvo_tool::panel
