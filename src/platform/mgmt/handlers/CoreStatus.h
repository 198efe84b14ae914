#pragma once
// Reading an index engine's core STATUS answer, as the engine's space check reports it to the
// management server: the names of the engine's cores, and which of them are a policy's
// partitioned cores.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace LMMgmt {

// A status report is one answer of an index engine; these bounds are far beyond any real one and
// keep a broken or hostile report from costing more than a refusal.
constexpr size_t kMaxStatusBytes = 64u << 20;
constexpr size_t kMaxStatusCores = 200000;
constexpr size_t kMaxCoreNameLength = 255;

// The policy id of a partitioned core, "kqcorelm_<policy>_<rest>"; false for the plain cores
// kqcorelm0..3 and anything else. The engine puts core names into URLs unencoded, so a name with
// characters other than letters, digits and "_" is not taken for one of ours.
bool partitionedCore(std::string_view name, int64_t& policyId);

// The core names of an index engine's STATUS answer: the <str name="name"> of each entry of
// <lst name="status">. kOk, or kBadRequest with `error` when the text is not such an answer or
// breaks a bound above: a report is refused whole, so that a broken one never makes the cores of
// an engine look gone.
int readStatusCores(const std::string& xml, std::vector<std::string>& names, std::string& error);

}
