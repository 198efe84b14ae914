// The q and fq parameters of a search are outside text: any bytes must parse to a tree or to an
// error, and every part of the tree must be usable by the executor (wildcards as GLOB patterns,
// range ends as dates).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DateMath.h"
#include "SolrQuery.h"

using namespace lmindexd;

namespace {
// Room for the deeply nested queries that once overflowed the stack.
constexpr size_t kMaxInput = 1u << 16;
constexpr int64_t kNow = 1711880430456; // 2024-03-31T10:20:30.456Z: runs must not depend on the clock

// Visits the tree with an explicit stack: the tree may be as deep as the query is long.
void exercise(const QueryNode& root) {
    std::vector<const QueryNode*> pending{&root};
    while (!pending.empty()) {
        const QueryNode* node = pending.back();
        pending.pop_back();
        switch (node->type) {
        case QueryNode::Type::Wildcard:
            (void)globMatch(node->text, globLiteralPrefix(node->text));
            (void)globMatch(node->text, node->field);
            break;
        case QueryNode::Type::Range: {
            int64_t ms = 0;
            if (!node->lowerOpen) (void)evalDateMath(node->lower, kNow, ms);
            if (!node->upperOpen) (void)evalDateMath(node->upper, kNow, ms);
            break;
        }
        default:
            break;
        }
        for (const QueryNode::Clause& c : node->clauses)
            if (c.node) pending.push_back(c.node.get());
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const std::string query(reinterpret_cast<const char*>(data), size);
    std::string error;
    std::unique_ptr<QueryNode> tree = QueryParser().parse(query, error);
    if (!tree) {
        if (error.empty()) {
            std::fprintf(stderr, "a query was refused without a reason\n");
            __builtin_trap();
        }
        return 0;
    }
    exercise(*tree);
    return 0;
}
