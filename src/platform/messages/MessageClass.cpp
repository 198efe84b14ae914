/*
 * Keeps the description of each message class and the process-wide catalogue that finds classes
 * again. The constructor derives the root name "<ns>_<name>" and, for a tag of 0, the default tag,
 * then indexes the fields by slot and by presence into dense vectors where -1 marks a gap. The
 * catalogue maps root names and tags to class pointers under one mutex. The pointed-to classes are
 * not copied, so each must outlive its entry.
 */
#include "platform/messages/MessageClass.h"

#include "platform/messages/CNMessageBase.h"

#include <map>
#include <mutex>
#include <unordered_map>

// Returns a readable name for the kind; "?" for any value outside the listed enumerators.
const char* fieldKindName(FieldKind kind) {
    switch (kind) {
    case FieldKind::Int64: return "integer";
    case FieldKind::Text: return "text";
    case FieldKind::Password: return "password";
    case FieldKind::Bytes: return "bytes";
    case FieldKind::IntList: return "integer list";
    case FieldKind::UIntList: return "unsigned list";
    case FieldKind::UInt64List: return "unsigned 64-bit list";
    case FieldKind::MessageList: return "message list";
    case FieldKind::Message: return "message";
    }
    return "?";
}

namespace {
// A negative key is not indexed. The table grows to key + 1 and fills the new gaps with -1: key 5
// on a table of size 2 grows it to 6, with entries 2 to 4 set to -1. A later field with the same
// key replaces the earlier index.
void indexBy(std::vector<int>& table, int key, int index) {
    if (key < 0) return;
    if (static_cast<size_t>(key) >= table.size()) table.resize(key + 1, -1);
    table[key] = index;
}
// -1 for a negative key or one past the end of the table.
int lookup(const std::vector<int>& table, int key) {
    return key >= 0 && static_cast<size_t>(key) < table.size() ? table[key] : -1;
}
}

// A tag of 0 takes defaultTag: module 35, type 156 gives (35 << 24) | 156 = 587202716.
MessageClass::MessageClass(const char* ns, const char* name, uint32_t module, uint32_t type,
                           uint64_t tag, std::initializer_list<FieldSpec> fields, Factory factory)
    : ns_(ns), name_(name), rootName_(std::string(ns) + "_" + name), module_(module), type_(type),
      tag_(tag ? tag : defaultTag(module, type)), fields_(fields), factory_(factory) {
    for (size_t i = 0; i < fields_.size(); ++i) {
        indexBy(bySlot_, fields_[i].slot, static_cast<int>(i));
        indexBy(byPresence_, fields_[i].presence, static_cast<int>(i));
    }
}

std::unique_ptr<CNMessageBase> MessageClass::create() const { return factory_(); }

int MessageClass::indexOfPresence(int presence) const { return lookup(byPresence_, presence); }

// Linear scan that returns the first field with that name.
int MessageClass::indexOfName(std::string_view name) const {
    for (size_t i = 0; i < fields_.size(); ++i)
        if (name == fields_[i].name) return static_cast<int>(i);
    return -1;
}

namespace {
struct Catalogue {
    std::mutex mu;
    // std::less<> lets find take a string_view without building a std::string.
    std::map<std::string, const MessageClass*, std::less<>> byRoot;
    std::unordered_map<uint64_t, const MessageClass*> byTag;
};
// The function-local static is built on first use, so it exists whenever a registrar's add runs,
// whatever the order of static initialisation.
Catalogue& catalogue() {
    static Catalogue c;
    return c;
}
}

namespace MessageCatalogue {

void add(const MessageClass& cls) {
    auto& c = catalogue();
    std::lock_guard<std::mutex> l(c.mu);
    // Registering a second class with the same root name or tag replaces the earlier entry in that
    // map.
    c.byRoot[cls.rootName()] = &cls;
    c.byTag[cls.tag()] = &cls;
}

const MessageClass* findByRootName(std::string_view rootName) {
    auto& c = catalogue();
    std::lock_guard<std::mutex> l(c.mu);
    auto it = c.byRoot.find(rootName);
    return it == c.byRoot.end() ? nullptr : it->second;
}

const MessageClass* findByTag(uint64_t tag) {
    auto& c = catalogue();
    std::lock_guard<std::mutex> l(c.mu);
    auto it = c.byTag.find(tag);
    return it == c.byTag.end() ? nullptr : it->second;
}

// Returns the classes in root-name order. The pointers are copied under the lock, so the vector
// stays valid after later adds.
std::vector<const MessageClass*> all() {
    auto& c = catalogue();
    std::lock_guard<std::mutex> l(c.mu);
    std::vector<const MessageClass*> v;
    for (auto& [k, cls] : c.byRoot) v.push_back(cls);
    return v;
}

}
