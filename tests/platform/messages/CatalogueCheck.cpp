/*
 * Implements the catalogue checks by walking each class's FieldSpec list, so the same code serves
 * every registered class. fillEveryField switches on each field's kind and recurses through
 * filledNested for message fields, counting depth down. differences walks the same list on two
 * messages, checking slot, presence and value, and recurses into nested messages through a lambda
 * that prefixes the path. roundTripProblems chains them: fill, confirm every presence bit,
 * serialise, decode through XMLDecoder and compare. classesOf filters MessageCatalogue::all() by
 * namespace.
 */
#include "platform/messages/CatalogueCheck.h"

#include <cstdint>
#include <memory>
#include <sstream>

#include "platform/messages/XMLDecoder.h"
#include "platform/messages/catalogue/Catalogue.h"

namespace catalogue_check {
namespace {

const MessageClass& nestedClassOf(const FieldSpec& f) {
    // A field that accepts any class gets a class of another namespace, so that the decoder must
    // find the element's class from the element itself.
    return f.nested ? f.nested() : KqEntities::ColumnEntity::messageClass();
}

// The child is always created; it is filled only while depth is above zero. With the default depth
// 2, the top level is filled and its children are filled at depth 1. Their children are filled at
// depth 0, and the messages below those are created empty, which ends the recursion.
std::unique_ptr<CNMessageBase> filledNested(const FieldSpec& f, int depth, int seed) {
    auto m = nestedClassOf(f).create();
    if (depth > 0) fillEveryField(*m, depth - 1, seed);
    return m;
}

// Gives the "Root.field" path used at the start of every reported problem.
std::string where(const CNMessageBase& m, const FieldSpec& f) {
    return m.messageClass().rootName() + "." + f.name;
}

// Each value is followed by a comma, so {1, 2} prints as "1,2,". That is enough to tell two lists
// apart in a report.
template <class T> std::string show(const std::vector<T>& v) {
    std::ostringstream o;
    for (auto& x : v) o << x << ",";
    return o.str();
}

}

// Values depend on both slot and seed, so fields and nesting levels do not collide. For example,
// an Int64 in slot 3 with seed 1 becomes -1003. Text carries "<&>" to force escaping, Bytes start
// with NUL and 0xff, and lists include the type limits. A nested message gets seed + 1 and the
// second list element gets seed + 2, so the two elements differ and a swapped order shows.
void fillEveryField(CNMessageBase& m, int depth, int seed) {
    for (const FieldSpec& f : m.messageClass().fields()) {
        const int s = f.slot;
        const std::string tag = std::to_string(seed) + "/" + std::to_string(s);
        switch (f.kind) {
        case FieldKind::Int64: m.setInt(s, -1000 * seed - s); break;
        case FieldKind::Text: m.setText(s, "text <&> " + tag); break;
        case FieldKind::Password: m.setPlainPassword(s, "secret " + tag); break;
        case FieldKind::Bytes: m.setBytes(s, std::string("\0\xff", 2) + tag); break;
        case FieldKind::IntList: m.setIntList(s, {-seed, s, INT32_MIN}); break;
        case FieldKind::UIntList: m.setUIntList(s, {static_cast<uint32_t>(seed), UINT32_MAX}); break;
        case FieldKind::UInt64List: m.setUInt64List(s, {static_cast<uint64_t>(s), UINT64_MAX}); break;
        case FieldKind::Message: m.setMessage(s, *filledNested(f, depth, seed + 1)); break;
        case FieldKind::MessageList:
            // The list is cleared first so it holds exactly the two added elements, even if a
            // default or an earlier fill left some.
            m.mutableMessageList(s).clear();
            m.addMessage(s, *filledNested(f, depth, seed + 1));
            m.addMessage(s, *filledNested(f, depth, seed + 2));
            break;
        }
    }
}

// Recursive: nested messages are compared by calling differences again, so the depth of the report
// follows the depth of the messages.
std::vector<std::string> differences(const CNMessageBase& a, const CNMessageBase& b) {
    std::vector<std::string> out;
    // Classes are compared by descriptor address. Different classes give one line and stop,
    // because their slots would not correspond.
    if (&a.messageClass() != &b.messageClass()) {
        out.push_back(a.messageClass().rootName() + " vs " + b.messageClass().rootName());
        return out;
    }
    // Captures `out` by reference, so nested results land in the same list, each prefixed with the
    // parent path and " > ".
    auto nestedDiffs = [&](const std::string& at, const CNMessageBase& x, const CNMessageBase& y) {
        for (auto& d : differences(x, y)) out.push_back(at + " > " + d);
    };
    for (const FieldSpec& f : a.messageClass().fields()) {
        const int s = f.slot;
        const std::string at = where(a, f);
        // Slot state and presence are checked separately, because a field's presence index need
        // not equal its slot.
        if (a.isSetSlot(s) != b.isSetSlot(s)) {
            out.push_back(at + ": set " + std::to_string(a.isSetSlot(s)) + " vs " +
                          std::to_string(b.isSetSlot(s)));
            continue;
        }
        if (a.isSet(f.presence) != b.isSet(f.presence)) {
            out.push_back(at + ": presence " + std::to_string(f.presence) + " differs");
            continue;
        }
        // Both are unset here, so there is no value to compare.
        if (!a.isSetSlot(s)) continue;
        switch (f.kind) {
        case FieldKind::Int64:
            if (a.getInt(s) != b.getInt(s))
                out.push_back(at + ": " + std::to_string(a.getInt(s)) + " vs " + std::to_string(b.getInt(s)));
            break;
        case FieldKind::Text:
            if (a.getText(s) != b.getText(s)) out.push_back(at + ": '" + a.getText(s) + "' vs '" + b.getText(s) + "'");
            break;
        case FieldKind::Password:
            // Passwords are compared in plain form, but the report leaves the values out.
            if (a.getPlainPassword(s) != b.getPlainPassword(s)) out.push_back(at + ": passwords differ");
            break;
        case FieldKind::Bytes:
            if (a.getBytes(s) != b.getBytes(s)) out.push_back(at + ": bytes differ");
            break;
        case FieldKind::IntList:
            if (a.getIntList(s) != b.getIntList(s))
                out.push_back(at + ": " + show(a.getIntList(s)) + " vs " + show(b.getIntList(s)));
            break;
        case FieldKind::UIntList:
            if (a.getUIntList(s) != b.getUIntList(s))
                out.push_back(at + ": " + show(a.getUIntList(s)) + " vs " + show(b.getUIntList(s)));
            break;
        case FieldKind::UInt64List:
            if (a.getUInt64List(s) != b.getUInt64List(s))
                out.push_back(at + ": " + show(a.getUInt64List(s)) + " vs " + show(b.getUInt64List(s)));
            break;
        case FieldKind::Message: {
            const CNMessageBase* x = a.getMessage(s);
            const CNMessageBase* y = b.getMessage(s);
            // A set message slot can still return a null pointer from getMessage; that case is
            // reported instead of being dereferenced.
            if (!x || !y) out.push_back(at + ": nested message missing");
            else nestedDiffs(at, *x, *y);
            break;
        }
        case FieldKind::MessageList: {
            auto& x = a.getMessageList(s);
            auto& y = b.getMessageList(s);
            // When the sizes differ, element-by-element comparison is skipped, since the indexes
            // would not line up.
            if (x.size() != y.size()) {
                out.push_back(at + ": " + std::to_string(x.size()) + " vs " + std::to_string(y.size()) + " elements");
                break;
            }
            // Each element's path gets its index, for example "Root.list[1] > Inner.field: ...".
            for (size_t i = 0; i < x.size(); ++i) nestedDiffs(at + "[" + std::to_string(i) + "]", *x[i], *y[i]);
            break;
        }
        }
    }
    return out;
}

// Every step that fails returns at once, so a later step never runs on a message that could not be
// produced.
std::vector<std::string> roundTripProblems(const MessageClass& cls) {
    std::vector<std::string> out;
    auto m = cls.create();
    fillEveryField(*m);
    // Checking presence right after filling catches a field kind that fillEveryField leaves unset.
    // Such a field would otherwise compare as equal on both sides.
    for (const FieldSpec& f : cls.fields())
        if (!m->isSet(f.presence)) out.push_back(where(*m, f) + ": not set after filling");
    std::string xml;
    if (m->serialize(xml, 0) != 0) {
        out.push_back(cls.rootName() + ": serialize failed");
        return out;
    }
    // unSerialize returns a raw pointer that the caller owns; wrapping it in unique_ptr frees it
    // on every return path.
    std::unique_ptr<CNMessageBase> back(XMLDecoder::unSerialize(xml, nullptr));
    if (!back) {
        // Only the first 300 characters of the XML are quoted, so the failure message stays short.
        out.push_back(cls.rootName() + ": decoder refused " + xml.substr(0, 300));
        return out;
    }
    if (back->getTagID() != cls.tag()) out.push_back(cls.rootName() + ": decoded tag differs");
    for (auto& d : differences(*m, *back)) out.push_back(d);
    return out;
}

// Returns the classes in whatever order MessageCatalogue::all() yields them.
std::vector<const MessageClass*> classesOf(const std::string& nameSpace) {
    std::vector<const MessageClass*> out;
    for (const MessageClass* c : MessageCatalogue::all())
        if (c->nameSpace() == nameSpace) out.push_back(c);
    return out;
}

}
