/*
 * Builds and reads the names of time-partitioned index cores, "kqcorelm_<policy>_<slot>", where
 * the slot is "Y_M_D" for a day, "W<week>_Y" for a week or "M<month>_Y" for a month. It also keeps
 * or drops shard URLs by whether their slot falls inside a time range. getCoreName writes the
 * names. getFactorForCoreName and the two check functions read them back, and the filter functions
 * apply those checks to each shard, turning the range ends into calendar parts once.
 * listLMScaleShards asks an analytics engine for its core list and groups the shard URLs by policy
 * id into the map the filters consume. The last two functions find that engine's host and port for
 * this machine.
 */
#include "indexing/LMCoreNames.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include <nlohmann/json.hpp>

#include "indexing/LMCIHelper.h"
#include "platform/log/EvLMDebug.h"
#include "platform/messages/catalogue/AppMessages.h"
#include "platform/mgmt/App_ExecuteSP.h"
#include "platform/mgmt/KQClient.h"
#include "platform/registry/KQPlatformInfo.h"

namespace LogMonitoring {

namespace {

// Calendar parts of a time, always in UTC: core names must not depend on the zone of the machine
// that names them, or two hosts would file the same day under different cores.
struct tm utcParts(time_t time) {
    struct tm parts {};
    // gmtime_r fails for times it cannot represent; the zeroed struct is returned then, so callers
    // still read defined fields.
    if (gmtime_r(&time, &parts) == nullptr) parts = {};
    return parts;
}

// Week number as strftime's %W counts it: weeks start on Monday and days before the year's first
// Monday fall in week 0, so results range 0..53. A failed format gives 0.
int weekOfYear(const struct tm& parts) {
    char week[8] = {};
    if (strftime(week, sizeof week, "%W", &parts) == 0) return 0;
    return std::atoi(week);
}

// The core part of a core name or shard URL ("host:port/solr/<core>"). Markers are looked for
// only there, so that a host name holding "_W" or "_M" cannot change how a core is read.
std::string corePart(const std::string& nameOrUrl) {
    const size_t slash = nameOrUrl.rfind('/');
    return slash == std::string::npos ? nameOrUrl : nameOrUrl.substr(slash + 1);
}

// Empty text is rejected, so a name such as "kqcorelm__x" yields no id.
bool allDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

} // namespace

// The slot depends on factor. For a day whose UTC date is the 14th of March of year Y the slot is
// "Y_3_14", with no zero padding. For a week it is "W" plus the two-digit %W number, e.g. "W05_Y",
// and for a month "M3_Y". Any other factor leaves the suffix empty, so the name ends in "_".
void getCoreName(time_t time, std::string& coreName, int factor, uint64_t policyId) {
    const struct tm parts = utcParts(time);
    char suffix[64] = {};
    switch (factor) {
    case kLMFactorDay:
        std::snprintf(suffix, sizeof suffix, "%d_%d_%d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
        break;
    case kLMFactorWeek: {
        char week[8] = {};
        // The week stays text so its zero padding ("05") is kept in the name;
        // checkWhetherUrlIsValidForGivenTime reads it back through atoi, so "05" and "5" compare
        // alike.
        strftime(week, sizeof week, "%W", &parts);
        std::snprintf(suffix, sizeof suffix, "W%s_%d", week, parts.tm_year + 1900);
        break;
    }
    case kLMFactorMonth:
        std::snprintf(suffix, sizeof suffix, "M%d_%d", parts.tm_mon + 1, parts.tm_year + 1900);
        break;
    default:
        break;
    }
    coreName = std::string(kLMPartitionedCorePrefix) + std::to_string(policyId) + "_" + suffix;
}

void getFactorsForGivenTime(time_t time, int& day, int& week, int& month, int& year) {
    const struct tm parts = utcParts(time);
    day = parts.tm_mday;
    week = weekOfYear(parts);
    month = parts.tm_mon + 1;
    year = parts.tm_year + 1900;
}

void getFactorParts(time_t time, int factor, int& year, int& part) {
    const struct tm parts = utcParts(time);
    year = parts.tm_year + 1900;
    // For the day factor, or any other value, part keeps whatever the caller passed in.
    if (factor == kLMFactorWeek) part = weekOfYear(parts);
    else if (factor == kLMFactorMonth) part = parts.tm_mon + 1;
}

// Week is tested before month. A policy id holds only digits and a day slot only digits and '_',
// so neither marker turns up in a name getCoreName built.
int getFactorForCoreName(const std::string& coreNameOrUrl) {
    const std::string core = corePart(coreNameOrUrl);
    if (core.find("_W") != std::string::npos) return kLMFactorWeek;
    if (core.find("_M") != std::string::npos) return kLMFactorMonth;
    return kLMFactorDay;
}

bool checkWhetherUrlIsValidForGivenTime(const std::string& url, int startPart, int startYear, int endPart,
                                        int endYear, int factor) {
    const std::string core = corePart(url);
    // Any factor other than week looks for the month marker.
    const size_t marker = core.find(factor == kLMFactorWeek ? "_W" : "_M");
    const size_t last = core.rfind('_');
    // last < marker + 2 rejects a core whose final '_' lies inside the marker itself, which would
    // leave no part text between them.
    if (marker == std::string::npos || last == std::string::npos || last < marker + 2) return false;
    // Example: "kqcorelm_7_W05_Y" gives part text "05", so part 5, and the year from the text
    // after the last '_'. With start week 3 and end week 10 of year Y the core is kept. In a range
    // spanning years, the part is bounded only in the first and last year; every year between
    // passes whole.
    const int part = std::atoi(core.substr(marker + 2, last - marker - 2).c_str());
    const int year = std::atoi(core.substr(last + 1).c_str());
    if (year < startYear || year > endYear) return false;
    if (year == startYear && part < startPart) return false;
    if (year == endYear && part > endPart) return false;
    return true;
}

bool checkWhetherDayCoreUrlIsValidForGivenTime(const std::string& url, int startDay, int startMonth, int startYear,
                                               int endDay, int endMonth, int endYear) {
    // Splitting starts at the prefix, so host and port before it never become pieces. The pieces
    // are "kqcorelm", the policy, the year, the month and the day.
    const size_t at = url.find(kLMPartitionedCorePrefix);
    if (at == std::string::npos) return false;
    std::vector<std::string> pieces;
    size_t from = at;
    while (from <= url.size()) {
        size_t to = url.find('_', from);
        if (to == std::string::npos) to = url.size();
        // Empty pieces from a doubled '_' are skipped, which shifts the later pieces down by one.
        if (to > from) pieces.push_back(url.substr(from, to - from));
        from = to + 1;
    }
    if (pieces.size() < 5) return false;
    const auto date = std::make_tuple(std::atoi(pieces[2].c_str()), std::atoi(pieces[3].c_str()),
                                      std::atoi(pieces[4].c_str()));
    // Tuples compare year first, then month, then day, so (Y,3,14) lies within (Y,3,1)..(Y,4,1).
    // Both ends are inclusive.
    return date >= std::make_tuple(startYear, startMonth, startDay) && date <= std::make_tuple(endYear, endMonth, endDay);
}

namespace {

struct RangeParts {
    int day = 0, week = 0, month = 0, year = 0;
};

// s and e hold the calendar parts of the range ends; start and end themselves only feed the debug
// message. Each shard is checked by its own factor, so one list may mix day, week and month cores.
// out is appended to, not reset, so the ',' separator also follows entries left by earlier calls.
void filterShards(const std::vector<std::string>& shards, const RangeParts& s, const RangeParts& e, std::string& out,
                  time_t start, time_t end) {
    EvLMDebug log;
    for (const std::string& shard : shards) {
        bool covers = false;
        switch (getFactorForCoreName(shard)) {
        case kLMFactorWeek:
            covers = checkWhetherUrlIsValidForGivenTime(shard, s.week, s.year, e.week, e.year, kLMFactorWeek);
            break;
        case kLMFactorMonth:
            covers = checkWhetherUrlIsValidForGivenTime(shard, s.month, s.year, e.month, e.year, kLMFactorMonth);
            break;
        default:
            covers = checkWhetherDayCoreUrlIsValidForGivenTime(shard, s.day, s.month, s.year, e.day, e.month, e.year);
            break;
        }
        if (covers) {
            if (!out.empty()) out += ",";
            out += shard;
        } else {
            log.DebugLvl("filterTimeOnShardsList", 5, "Core %s is invalid for alertStartTime %ld and alertEndTime %ld",
                         shard.c_str(), static_cast<long>(start), static_cast<long>(end));
        }
    }
}

RangeParts partsOf(time_t t) {
    RangeParts p;
    getFactorsForGivenTime(t, p.day, p.week, p.month, p.year);
    return p;
}

} // namespace

void filterTimeOnCompleteShardsList(const LMShardsMap& shards, std::string& out, time_t start, time_t end) {
    // The range parts are computed once and shared by every policy's list. Shards come out in the
    // map's ascending policy-id order.
    const RangeParts s = partsOf(start), e = partsOf(end);
    for (const auto& [policy, list] : shards) filterShards(list, s, e, out, start, end);
}

void filterTimeOnAssociatedShardsList(const LMShardsMap& shards, const std::vector<int>& policyIds, std::string& out,
                                      time_t start, time_t end) {
    const RangeParts s = partsOf(start), e = partsOf(end);
    // Ids absent from the map are skipped silently, and a repeated id appends its shards twice.
    for (int id : policyIds) {
        auto it = shards.find(id);
        if (it != shards.end()) filterShards(it->second, s, e, out, start, end);
    }
}

// A request whose JSON has no "response" member, or a null one, returns 0 with the map untouched,
// the same as an engine with no cores.
int listLMScaleShards(const std::string& host, const std::string& port, LMShardsMap& shards) {
    const char* op = "populateLMScalePolicyToShardsMap";
    EvLMDebug log;
    std::string url = "http://" + host + ":" + port + "/solr/api/admin/cores";
    // The HTTP client refuses an empty body even for a get, which sends none.
    std::string body = " ";
    std::string response;
    int rc = -1;
    {
        // The helper is scoped so it is destroyed before the reply is parsed.
        LMCIHelper poster;
        rc = poster.indexCollectedData(url, body, response, false, true);
    }
    if (rc < 0) {
        log.Error(op, "failed to get status query for host:[%s] and portNo:[%s]", host.c_str(), port.c_str());
        return -1;
    }
    // The non-throwing parse returns a discarded value on malformed text, so a bad reply never
    // throws out of this function.
    const nlohmann::json answer = nlohmann::json::parse(response, nullptr, false);
    if (answer.is_discarded()) {
        log.Error(op, "failed to unserialize json response for host:[%s] and portNo:[%s]", host.c_str(), port.c_str());
        return 1;
    }
    if (!answer.is_object() || !answer.contains("response") || answer["response"].is_null()) return 0;
    const nlohmann::json& cores = answer["response"];
    if (!cores.is_array()) {
        log.Error(op, "No cores returned as output");
        return 1;
    }
    const std::string prefix = kLMPartitionedCorePrefix;
    for (const nlohmann::json& element : cores) {
        if (!element.is_string()) continue;
        const std::string name = element.get<std::string>();
        // This uses find, not a prefix test, so the prefix may sit anywhere in the name. The id
        // runs from after it to the next '_': "kqcorelm_12_W05_Y" gives "12" and adds
        // "host:port/solr/kqcorelm_12_W05_Y" under policy 12.
        const size_t at = name.find(prefix);
        if (at == std::string::npos) continue;
        const size_t idStart = at + prefix.size();
        const size_t idEnd = name.find('_', idStart);
        if (idEnd == std::string::npos) continue;
        const std::string idText = name.substr(idStart, idEnd - idStart);
        // Only a decimal id names a policy; anything else would count as policy 0 and is skipped.
        if (!allDigits(idText) || idText.size() > 9) continue;
        // At most nine digits keeps the value below INT_MAX, so atoi cannot overflow; a 0 id is
        // dropped next.
        const int policyId = std::atoi(idText.c_str());
        if (policyId == 0) continue;
        // Entries are appended, so calling this for several engines, or twice for one, adds to the
        // lists already present, duplicates included.
        shards[policyId].push_back(host + ":" + port + "/solr/" + name);
    }
    return 0;
}

void populateLMScalePolicyToShardsMap(const std::string& host, const std::string& port, LMShardsMap& shards) {
    // The status code is dropped; callers that must tell a failed request from an engine with no
    // cores use listLMScaleShards instead.
    listLMScaleShards(host, port, shards);
}

int getHostAndPortInfo(std::string& hostName, int& port, uint64_t& clientId) {
    const char* op = "getHostAndPortInfo";
    EvLMDebug log;
    KQPlatformInfo info;
    info.setFocus(KQPI_Focus::getFocus());
    const std::string machine = info.getPhysicalMachine();
    // The client id is written through clientId before any host or port lookup, and this call's
    // result is not checked.
    KQClient(machine, 0, 0).getClientId(clientId);

    char host[1024] = {};
    if (!KQClient::getClientHostName(machine, host, sizeof host)) {
        // Without it no shard URL can be built; an invented name would send queries elsewhere.
        log.Error(op, "Not able to find the host name of client [%s]", machine.c_str());
        return 1;
    }
    hostName = host;

    // The registry is asked first; the management server is asked only when the registry has no
    // value.
    if (!info.getNumber("Analytics", "analyticsPort", port)) {
        log.Error(op, "Not able to find analytics port number from registry. So making API call");
        if (getAnalyticsPortNumber(clientId, port) != 0) return 1;
    }
    log.DebugLvl(op, 1, "hostName = [%s] , PortNumber = [%d]", hostName.c_str(), port);
    return 0;
}

int getAnalyticsPortNumber(uint64_t clientId, int& port) {
    const char* op = "getAnalyticsPortNumber";
    EvLMDebug log;
    App::CloudInfo request;
    request.set_operation(1);
    request.add_nodes().mutable_client().set_clientId(static_cast<int64_t>(clientId));
    std::string input, output;
    if (request.serialize(input) != 0) {
        log.Error(op, "failed to serialize the AppGetNodeMetaProp input");
        return 1;
    }
    App_ExecuteSP sp;
    // On failure the stored procedure's own code is returned, so callers must treat any nonzero
    // value as failure, not just 1.
    if (int rc = sp.executeStoredProcedure(App::CloudInfo::tagID(), input, output, nullptr); rc != 0) {
        log.Error(op, "failed to execute SP[AppGetNodeMetaProp] inputXml:[%s] , outputXml:[%s]", input.c_str(),
                  output.c_str());
        return rc;
    }
    App::CloudNodeInfo node;
    if (int rc = node.unserialize(output); rc != 0) {
        log.Error(op, "failed to unserialize xml [%s]. error:[%d]", output.c_str(), rc);
        return rc;
    }
    if (node.properties_size() == 0) {
        log.Error(op, "Analayitcs service is not configured");
        return 1;
    }
    // Only the first property named analyticsPort decides: a bad value there fails the call even
    // if a later entry holds a valid port.
    for (size_t i = 0; i < node.properties_size(); ++i) {
        const App::NameValuePair& p = node.properties(i);
        if (p.name() != "analyticsPort") continue;
        // atoi gives 0 for text that is not a number, and the range check then rejects it.
        const int value = std::atoi(p.value().c_str());
        // A value that is no port would make every later URL of this engine wrong.
        if (value <= 0 || value > 65535) {
            log.Error(op, "Analytics Port number [%s] is not a valid port", p.value().c_str());
            return 1;
        }
        port = value;
        log.DebugLvl(op, 1, "Analytics Port number is %s", p.value().c_str());
        return 0;
    }
    log.Error(op, "There is no analytics port number");
    return 1;
}

} // namespace LogMonitoring
