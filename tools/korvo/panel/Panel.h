// korvo panel: the boards' test panels served to a browser. What the parts of the server share:
// the page's files, the access rules, the one lock over the boards, and the JSON replies.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "../Tool.h"

namespace korvo_tool::panel {

// A file of the page, built into the binary (generated from tools/korvo/panel/web).
struct Asset {
    const char *Path;  // as requested: "/", "/panel.js", ...
    const char *Type;  // the Content-Type
    const unsigned char *Data;
    size_t Size;
};
extern const Asset kAssets[];
extern const size_t kAssetCount;

// --- access ------------------------------------------------------------------------------------

// Who may talk to the server. On loopback the Host must name this server (against DNS rebinding);
// elsewhere every request must also carry the token: in the URL once (?token=), then as the
// cookie that answer sets, or in the X-Korvo-Token header.
struct AccessPolicy {
    std::string ListenAddress;            // as given to --listen
    int Port = 0;                         // the port bound
    std::string Token;                    // empty: no token needed (loopback)
    std::vector<std::string> ExtraHosts;  // --allow-host names
    std::string CookieName() const { return "korvo_panel_" + std::to_string(Port); }
};

// 32 bytes from the system's CSPRNG as 64 hex digits.
std::string MakeToken();
// Equal texts, compared in time that depends only on the lengths.
bool SameToken(const std::string &given, const std::string &token);
bool IsLoopbackAddress(const std::string &address);
// Whether a Host header (name or address, with or without the port) names this server.
bool HostAllowed(const AccessPolicy &policy, const std::string &hostHeader);
// Whether an Origin header is this server's own (the scheme, Host and port of the request).
bool OriginAllowed(const std::string &origin, const std::string &hostHeader);
// The value of one cookie in a Cookie header, or empty.
std::string CookieValue(const std::string &cookieHeader, const std::string &name);

// The checks every request passes before its handler: true when it may go on; otherwise res holds
// the refusal (403 for a foreign Host or Origin, 401 without the token) or the redirect that turns
// a token in the URL into the cookie.
bool Admit(const AccessPolicy &policy, const httplib::Request &req, httplib::Response &res);

// --- the boards ----------------------------------------------------------------------------------

// Every call into the library from a request goes under this lock: the digital output image and
// the converter's configuration block have no lock of their own, and the page's requests come on
// several threads of the server.
std::mutex &BoardLock();

// Set once the server is asked to stop: streams end, polls stop waiting.
std::atomic<bool> &Stopping();

// The simulated boards attached by --sim, tracked through unplug and re-plug (a re-plugged board
// has a new board ID and keeps its serial number). Guarded by BoardLock().
struct SimSlot {
    uint32_t ProductID = 0;
    uint64_t SerialNumber = 0;
    uint32_t BoardID = 0;
    bool Attached = true;
};
std::vector<SimSlot> &SimSlots();
// The simulated board with this serial number, or null (a real board).
SimSlot *SimBySerial(uint64_t serial);

// A reply for the page: the call's name, its result code and KORVO_ErrorText of it.
nlohmann::json Result(const std::string &call, uint32_t code);
void Reply(httplib::Response &res, const nlohmann::json &body);
void BadRequest(httplib::Response &res, const std::string &why);
// The request's JSON body (an object), or null after answering 400.
bool ParseBody(const httplib::Request &req, httplib::Response &res, nlohmann::json &body);
// A number field of the body within [low, high], or false after answering 400 with that range.
bool Field(const nlohmann::json &body, const char *name, double low, double high, double &value,
           httplib::Response &res);
// The same for a count or an index: a whole number (2.5 lines is refused, not taken as line 2).
bool WholeField(const nlohmann::json &body, const char *name, uint32_t low, uint32_t high, uint32_t &value,
                httplib::Response &res);
// The largest index of a family the board has `count` of, for the limits above (0 without any:
// the library's own answer, 1349, then tells that the board lacks it).
inline uint32_t LastIndex(uint32_t count) { return count ? count - 1 : 0; }
// The slot named in the path (0 to 31), or false after answering 400.
bool PathSlot(const httplib::Request &req, httplib::Response &res, uint32_t &slot);

// What the board in a slot is and carries (KORVO_DescribeBoard), or false after answering with
// the library's result for the slot (a board that has gone: 1617).
bool DescribeSlot(uint32_t slot, KORVO_BOARD_DESCRIPTION &desc, httplib::Response &res);
// Forgets the descriptions kept: after the boards are enumerated again a slot may hold another.
void ForgetDescriptions();

// The converter's ranges: the library's names (KORVO_RangeName) and codes, the ones a board
// offers as [{"code": 1, "name": "+-10V"}, ...].
nlohmann::json RangeChoices(uint32_t mask);
// A range given by its code or by any name KORVO_ParseRangeName takes, one the board offers
// (mask), or false after answering 400 with the valid names.
bool RangeField(const nlohmann::json &body, const char *name, uint32_t mask, uint8_t &code, httplib::Response &res);
// The name of a range code, "?" for a code without one.
std::string RangeText(uint32_t code);

void AddBoardList(httplib::Server &server);
void AddBoardApi(httplib::Server &server);
void AddSimApi(httplib::Server &server);
void AddStreamApi(httplib::Server &server);
void StartTrace();
void StopTrace();
// Ends every running acquisition (at shutdown).
void EndAllStreams();

}  // namespace korvo_tool::panel
