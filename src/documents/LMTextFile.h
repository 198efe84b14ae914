#pragma once
// One record of a text document: a line that matched the template and the non-matching lines that
// continue it, with the record's typed cells and key/value cells.
//
// The row owns and deletes every cell it holds. Used by one thread at a time.
#include <list>
#include <string>

#include "LMExport.h"
#include "documents/LMDocumentRow.h"

namespace LogMonitoring {

// The nodes of the cell lists of rows a thread has deleted, kept for the cells of the next rows
// that thread reads (up to a bound), so that a record's cells do not each cost a list node from
// the general allocator. Once the thread's spares are gone at its exit, lists keep and take
// nothing.
namespace SpareCellNodes {
// Moves the nodes of `cells` to the thread's spares when there is room; the cells themselves
// must already have been deleted. `cells` may be left as it was.
void keep(std::list<LMDocumentColumn*>& cells) noexcept;
// Appends `cell` to `cells`, on a spare node when the thread has one.
void append(std::list<LMDocumentColumn*>& cells, LMDocumentColumn* cell);
}

class LM_EXPORT LMTextFile : public LMDocumentRow {
public:
    // Takes ownership of the cells of both lists.
    LMTextFile(std::list<LMDocumentColumn*> cells, std::list<LMDocumentColumn*> secondaryCells,
               std::string text, unsigned long lineNumber);
    ~LMTextFile() override;

    std::list<LMDocumentColumn*> getColumnList() override;
    // The record's text; for a record without text, the cells' texts joined by one blank.
    std::string toString() override;
    unsigned long getLineNumber() override;

    // The cells and the text themselves, without the copies getColumnList and toString make:
    // the index builder reads them for every record.
    const std::list<LMDocumentColumn*>& columns() const { return cells_; }
    const std::string& text() const { return text_; }

private:
    std::list<LMDocumentColumn*> cells_;
    std::string text_;
    unsigned long lineNumber_ = 0;
};

}
