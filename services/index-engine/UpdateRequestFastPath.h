#pragma once
// A one-pass reader for update bodies of the shape the document builder writes, beside the
// general XML reader of UpdateRequestParser: it builds the commands straight from the bytes,
// without a document tree and without a temporary string per field.
//
// The shape it reads: an optional UTF-8 byte order mark, whitespace and "<?xml ...?>"
// declaration, then any sequence of <add> (of <doc> of <field name="...">), <delete> (of <id>
// and <query>), <commit/> and <optimize/>, at the top level or inside one <update>, with
// whitespace between the elements. Text may hold the five predefined entities and decimal or
// hexadecimal character references; a line end of "\r\n" or "\r" reads as "\n".
//
// Whatever else it meets (comments, CDATA, processing instructions, DOCTYPE, attributes other
// than a field's one name, text where only whitespace belongs, an unusual or out-of-range
// reference, a NUL byte, a malformed or truncated body) it declines: it answers false and leaves
// `out` as it found it, and the general reader takes the whole body. Everything it accepts, it
// reads to exactly the commands the general reader gives.
#include <string_view>
#include <vector>

#include "UpdateRequest.h"

namespace lmindexd {

class UpdateRequestFastPath {
public:
    // Appends the commands of `body` to `out` and answers true, or answers false having
    // appended nothing.
    static bool tryParse(std::string_view body, std::vector<UpdateCommand>& out);
};

}
