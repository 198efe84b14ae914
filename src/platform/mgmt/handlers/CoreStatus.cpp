/*
 * Parses an index engine's STATUS XML into core names under fixed bounds, and recognises
 * partitioned cores by name to recover their policy id. Both functions are free-standing and share
 * no state.
 */
#include "platform/mgmt/handlers/CoreStatus.h"

#include <pugixml.hpp>

#include <cctype>

#include "platform/mgmt/LMMgmtHandlerTable.h"

namespace LMMgmt {

bool partitionedCore(std::string_view name, int64_t& policyId) {
    constexpr std::string_view kPrefix = "kqcorelm_";
    // Length and prefix are checked first. Then the whole name must be letters, digits or
    // underscores, so a plain core such as kqcorelm0 already fails on the prefix.
    if (name.size() > kMaxCoreNameLength || name.substr(0, kPrefix.size()) != kPrefix) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    size_t i = kPrefix.size(), digits = 0;
    int64_t id = 0;
    for (; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])); ++i, ++digits) {
        // At most 18 digits are taken, so the id cannot overflow int64_t.
        if (digits == 18) return false; // beyond any policy id
        id = id * 10 + (name[i] - '0');
    }
    // The name needs at least one digit, then "_", then at least one more character.
    // "kqcorelm_42_a" gives 42, while "kqcorelm_42_" and "kqcorelm_42" are refused. policyId is
    // written only on success.
    if (digits == 0 || i + 1 >= name.size() || name[i] != '_') return false;
    policyId = id;
    return true;
}

int readStatusCores(const std::string& xml, std::vector<std::string>& names, std::string& error) {
    if (xml.size() > kMaxStatusBytes) {
        error = "the core status is larger than " + std::to_string(kMaxStatusBytes) + " bytes";
        return kBadRequest;
    }
    pugi::xml_document doc;
    pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        error = std::string("the core status is not well-formed XML: ") + parsed.description() + " at offset " +
                std::to_string(parsed.offset);
        return kBadRequest;
    }
    pugi::xml_node response = doc.document_element();
    pugi::xml_node status = response.find_child_by_attribute("lst", "name", "status");
    if (std::string_view(response.name()) != "response" || !status) {
        error = "the core status has no <lst name=\"status\"> in a <response>";
        return kBadRequest;
    }
    // The list is cleared only once the envelope checks pass, so an earlier refusal leaves the
    // caller's list as it was.
    names.clear();
    for (pugi::xml_node core = status.child("lst"); core; core = core.next_sibling("lst")) {
        pugi::xml_node name = core.find_child_by_attribute("str", "name", "name");
        std::string_view text = name.child_value();
        if (!name || text.empty() || text.size() > kMaxCoreNameLength) {
            error = "a core of the status has no name, or one longer than " + std::to_string(kMaxCoreNameLength);
            return kBadRequest;
        }
        // This is checked before adding, so exactly kMaxStatusCores names are accepted and one
        // more refuses the report.
        if (names.size() == kMaxStatusCores) {
            error = "the core status lists more than " + std::to_string(kMaxStatusCores) + " cores";
            return kBadRequest;
        }
        names.emplace_back(text);
    }
    return kOk;
}

}
