// korvo panel: serves the boards' test panels to a browser, over the library's public API. The
// frame: options, the address and the token, the page's files, the access checks, Ctrl-C.
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

#include "../Host.h"
#include "Panel.h"

namespace korvo_tool::panel {

namespace {

// Runs the panel's web server from start to end and holds the helpers its request handlers share.
// AddPanelCommand binds the options to a PanelArgs and hands it to Serve, which fixes the access
// policy, registers the routes, binds the port, and only then starts the trace and accepts
// requests. Handlers run on the server's threads, so they meet in BoardLock(), Stopping() and
// SimSlots(). Ctrl-C wakes a separate thread that stops the server, after which Serve undoes its
// setup on its own thread.
struct PanelArgs {
    int Port = 8145;
    std::string Listen = "127.0.0.1";
    std::vector<std::string> AllowHosts;
};

// Ctrl-C reaches whichever thread the system picks, also one of the library's; the handler only
// wakes a thread of the panel's, which stops the server from there.
host::StopWakeup *g_wakeup = nullptr;
extern "C" void OnStopSignal(int) {
    if (g_wakeup) g_wakeup->Wake();
}

// A wildcard address cannot be opened in a browser, so the URL names loopback instead. An IPv6
// address gets brackets, "::1" becoming "[::1]", because its colons would otherwise run into the
// port.
std::string UrlHost(const std::string &address) {
    if (address == "0.0.0.0" || address == "::") return "127.0.0.1";
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// The listening socket is this panel's alone: a second panel on the same port must fail, not
// share the connections with this one.
void ExclusivePort(socket_t sock) { host::ExclusivePort(static_cast<intptr_t>(sock)); }

void ServeAssets(httplib::Server &server) {
    for (size_t i = 0; i < kAssetCount; ++i) {
        const Asset &asset = kAssets[i];
        // The reference captured is to the element of kAssets, not to the loop's variable, so it
        // stays valid after the loop.
        server.Get(asset.Path, [&asset](const httplib::Request &, httplib::Response &res) {
            res.set_content(reinterpret_cast<const char *>(asset.Data), asset.Size, asset.Type);
            // The page loads only its own files and talks only to this server.
            res.set_header("Content-Security-Policy",
                           "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                           "frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("Cache-Control", "no-cache");
        });
    }
}

void Serve(const PanelArgs &args) {
    AccessPolicy policy;
    policy.ListenAddress = args.Listen;
    policy.ExtraHosts = args.AllowHosts;
    if (!IsLoopbackAddress(args.Listen)) policy.Token = MakeToken();
    for (SimBoard &board : Global().SimBoards)
        SimSlots().push_back(SimSlot{board.ProductID, board.SerialNumber, board.BoardID, true});

    host::StopWakeup wakeup;
    httplib::Server server;
    // Each live chart holds one of the server's threads for as long as it streams.
    server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    server.set_keep_alive_max_count(1000);
    // An idle connection holds a thread this long, and so delays the end after Ctrl-C.
    server.set_keep_alive_timeout(1);
    // Runs before any route, the page's files included. When Admit returns false it has already
    // written the refusal or the redirect, so Handled keeps the route from running.
    server.set_pre_routing_handler([&policy](const httplib::Request &req, httplib::Response &res) {
        return Admit(policy, req, res) ? httplib::Server::HandlerResponse::Unhandled
                                       : httplib::Server::HandlerResponse::Handled;
    });
    server.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
        res.status = 500;
        res.set_content("korvo panel: internal fault\n", "text/plain; charset=utf-8");
    });
    ServeAssets(server);
    server.Get("/api/info", [&policy](const httplib::Request &, httplib::Response &res) {
        Reply(res, {{"simulated", !SimSlots().empty()}, {"token_required", !policy.Token.empty()}});
    });
    AddBoardList(server);
    AddBoardApi(server);
    AddSimApi(server);
    AddStreamApi(server);

    // Must come before the bind, since the options are applied as the socket is created. It
    // replaces the library's default options, which let a port be shared.
    server.set_socket_options(ExclusivePort);
    int port = args.Port;
    if (port == 0)
        port = server.bind_to_any_port(args.Listen);
    else if (!server.bind_to_port(args.Listen, port))
        port = -1;
    if (port <= 0 && args.Port != 0 && host::PortInUse(args.Listen, args.Port))
        throw ToolError("panel: port " + std::to_string(args.Port) + " in use");
    if (port <= 0) throw ToolError("panel: cannot listen on " + args.Listen + " port " + std::to_string(args.Port));
    // HostAllowed compares the Host header's port with this one. With --port 0 the number is known
    // only after the bind, and no request is served before listen_after_bind.
    policy.Port = port;

    StartTrace();
    std::string url = "http://" + UrlHost(args.Listen) + ":" + std::to_string(port) + "/";
    if (!policy.Token.empty()) url += "?token=" + policy.Token;
    std::printf("korvo panel: open %s\n", url.c_str());
    if (args.Listen == "0.0.0.0" || args.Listen == "::")
        std::printf("korvo panel: listening on every address, port %d; from another machine use this "
                    "machine's address with the same token\n", port);
    std::printf("korvo panel: Ctrl-C ends it\n");
    // A piped stdout is buffered, and the URL would otherwise stay unseen while the server blocks.
    std::fflush(stdout);

    // Set before the handler is passed on, so that the first signal already finds it.
    g_wakeup = &wakeup;
    auto stopScope = std::make_unique<host::StopScope>(OnStopSignal, false, true);
    // Stopping() is raised before stop(), so code that polls it can finish while listen_after_bind
    // waits for the pool's threads.
    std::thread stopper([&server, &wakeup] {
        wakeup.Wait();
        Stopping() = true;
        server.stop();
    });

    // Blocks until the server stops. A failure is only remembered here and thrown at the very end,
    // so the boards are closed in either case.
    bool listened = server.listen_after_bind();
    // Ending: no request runs any more; the streams end, the trace stops, every board closes.
    Stopping() = true;
    OnStopSignal(0);  // wakes the stopper when the server ended on its own
    stopper.join();
    stopScope.reset();
    EndAllStreams();
    StopTrace();
    {
        std::lock_guard<std::mutex> lock(BoardLock());
        for (uint32_t slot = 0; slot < 32; ++slot) KORVO_CloseDevice(slot);
    }
    // wakeup lives on this stack frame, so the global pointer must not outlive it.
    g_wakeup = nullptr;
    std::printf("korvo panel: stopped; every stream ended and every board closed\n");
    if (!listened) throw ToolError("panel: the server stopped with an error");
}

}  // namespace

// Handlers hold this from describing a board to the last call on it, so the checked numbers still
// fit. It is not recursive: a helper called under it, such as DescribeSlot, must not take it
// again.
std::mutex &BoardLock() {
    static std::mutex lock;
    return lock;
}

std::atomic<bool> &Stopping() {
    static std::atomic<bool> stopping{false};
    return stopping;
}

std::vector<SimSlot> &SimSlots() {
    static std::vector<SimSlot> slots;
    return slots;
}

// The pointer goes into the vector itself, so adding a slot can invalidate it. Null when no slot
// has the serial number.
SimSlot *SimBySerial(uint64_t serial) {
    for (SimSlot &sim : SimSlots())
        if (sim.SerialNumber == serial) return &sim;
    return nullptr;
}

// A board's error travels in the body as a nonzero result; the HTTP status is left alone.
nlohmann::json Result(const std::string &call, uint32_t code) {
    return {{"call", call}, {"result", code}, {"text", KORVO_ErrorText(code)}};
}

void Reply(httplib::Response &res, const nlohmann::json &body) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(body.dump(), "application/json");
}

void BadRequest(httplib::Response &res, const std::string &why) {
    res.status = 400;
    Reply(res, {{"error", why}});
}

// Parsing with exceptions off yields a discarded value for bad JSON. Arrays and plain values are
// refused too, so callers can look fields up by name.
bool ParseBody(const httplib::Request &req, httplib::Response &res, nlohmann::json &body) {
    body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        BadRequest(res, "the body is not a JSON object");
        return false;
    }
    return true;
}

bool Field(const nlohmann::json &body, const char *name, double low, double high, double &value,
           httplib::Response &res) {
    auto it = body.find(name);
    // Both limits are included. The value is written only on success, and a failure has already
    // been answered, so callers just return.
    if (it == body.end() || !it->is_number() || !(it->get<double>() >= low && it->get<double>() <= high)) {
        BadRequest(res, std::string("\"") + name + "\" must be a number from " + JsonNumber(low) + " to " +
                            JsonNumber(high));
        return false;
    }
    value = it->get<double>();
    return true;
}

bool WholeField(const nlohmann::json &body, const char *name, uint32_t low, uint32_t high, uint32_t &value,
                httplib::Response &res) {
    auto it = body.find(name);
    // A missing or non-numeric field becomes -1, which is below any unsigned limit and fails the
    // same test. For 0 to 1, 1.0 passes and 0.5 is refused. A double holds every 32-bit whole
    // number exactly, so the cast loses nothing.
    const double number = it != body.end() && it->is_number() ? it->get<double>() : -1;
    if (!(number >= low && number <= high && number == std::floor(number))) {
        BadRequest(res, std::string("\"") + name + "\" must be a whole number from " + std::to_string(low) + " to " +
                            std::to_string(high));
        return false;
    }
    value = static_cast<uint32_t>(number);
    return true;
}

bool PathSlot(const httplib::Request &req, httplib::Response &res, uint32_t &slot) {
    // The routes capture one or two digits here, so stoul has a number to read: "07" gives 7, "32"
    // is refused.
    const std::string &text = req.matches[1];
    if (text.empty() || text.size() > 2 || std::stoul(text) > 31) {
        BadRequest(res, "a slot is 0 to 31");
        return false;
    }
    slot = static_cast<uint32_t>(std::stoul(text));
    return true;
}

}  // namespace korvo_tool::panel

namespace korvo_tool {

void AddPanelCommand(CLI::App &app) {
    // The options are parsed after this function returns, so the callback's shared copy keeps the
    // fields they write to alive.
    auto args = std::make_shared<panel::PanelArgs>();
    auto *command = app.add_subcommand(
        "panel", "Serve test panels for the boards to a web browser: digital lines, counters, a live chart of\n"
                 "the analog inputs, analog outputs, the USB requests; with --sim also the simulated boards'\n"
                 "own inputs and their unplugging. Ctrl-C ends it.");
    command->add_option("--port", args->Port, "TCP port (default 8145; 0 picks a free one)")
        ->check(CLI::Range(0, 65535));
    command->add_option("--listen", args->Listen,
                        "Address to listen on (default 127.0.0.1); any other address needs the access token printed "
                        "at start")
        ->type_name("ADDR");
    // Give the name without a port: HostAllowed splits the port off before it compares, ignoring
    // case.
    command->add_option("--allow-host", args->AllowHosts,
                        "Also accept requests that name the server by this host name (default: its addresses and "
                        "localhost)")
        ->type_name("NAME");
    OnRun(command, [args] { panel::Serve(*args); });
}

}  // namespace korvo_tool
