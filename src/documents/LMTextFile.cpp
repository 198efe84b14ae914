/*
 * Owns a record's cells and recycles the list nodes that held them. Each thread keeps up to
 * kKeptNodes spare nodes: a row's destructor hands its nodes over after deleting the cells, and
 * append() reuses them for new cells. A thread_local flag, set when the thread's spares are
 * destroyed, makes later calls fall back to ordinary list nodes.
 */
#include "documents/LMTextFile.h"

namespace LogMonitoring {

namespace SpareCellNodes {

namespace {

// A record has a few dozen cells; this bounds what an idle thread holds on to.
constexpr size_t kKeptNodes = 1024;

// Set when the thread's spares were destroyed: a row deleted later (by another thread-local or
// a static destructor) must not reach them.
thread_local bool sparesGone = false;

struct Spares {
    std::list<LMDocumentColumn*> nodes;
    ~Spares() { sparesGone = true; }
};

std::list<LMDocumentColumn*>* sparesOfThread() {
    // The flag is checked before the thread_local is touched, so rows destroyed after the spares
    // use plain lists.
    if (sparesGone) return nullptr;
    thread_local Spares spares;
    return &spares.nodes;
}

}

void keep(std::list<LMDocumentColumn*>& cells) noexcept {
    if (cells.empty()) return;
    std::list<LMDocumentColumn*>* spares = sparesOfThread();
    // All or nothing: when the nodes would push the spares past the bound, the list keeps them and
    // frees them itself.
    if (!spares || spares->size() + cells.size() > kKeptNodes) return;
    spares->splice(spares->end(), cells);
}

void append(std::list<LMDocumentColumn*>& cells, LMDocumentColumn* cell) {
    std::list<LMDocumentColumn*>* spares = sparesOfThread();
    if (!spares || spares->empty()) {
        cells.push_back(cell);
        return;
    }
    // The spare node's old pointer is overwritten and the node is spliced in, so no allocation
    // happens.
    spares->front() = cell;
    cells.splice(cells.end(), *spares, spares->begin());
}

}

LMTextFile::LMTextFile(std::list<LMDocumentColumn*> cells, std::list<LMDocumentColumn*> secondaryCells,
                       std::string text, unsigned long lineNumber)
    : cells_(std::move(cells)), text_(std::move(text)), lineNumber_(lineNumber) {
    secondaryColumns_ = std::move(secondaryCells);
}

LMTextFile::~LMTextFile() {
    for (LMDocumentColumn* cell : cells_) delete cell;
    for (LMDocumentColumn* cell : secondaryColumns_) delete cell;
    // Nodes go to the spares only after their cells were deleted, as keep() requires.
    SpareCellNodes::keep(cells_);
    SpareCellNodes::keep(secondaryColumns_);
}

// Returns a copy of the list; the cells stay owned by the row.
std::list<LMDocumentColumn*> LMTextFile::getColumnList() { return cells_; }

std::string LMTextFile::toString() {
    // Rows with text return it as is. Otherwise the cell values are joined by single blanks, and
    // an empty cell adds nothing between its blanks.
    if (!text_.empty()) return text_;
    std::string joined;
    bool first = true;
    for (LMDocumentColumn* cell : cells_) {
        if (!first) joined += ' ';
        first = false;
        if (cell && cell->getColumnData()) joined += cell->getColumnData()->getDataAsString();
    }
    return joined;
}

unsigned long LMTextFile::getLineNumber() { return lineNumber_; }

}
