#pragma once
// One row of a generic management data set (alerts and the like): the row carries its own column
// definitions, one per cell, and the cell whose column id is 0 holds the row id.
//
// The row keeps a copy of what it was made from and owns its cells, which are made once and kept
// (getColumnList() returns the same cells while they exist). Used by one thread.
#include <list>
#include <string>

#include "LMExport.h"
#include "documents/LMDocumentRow.h"
#include "platform/messages/catalogue/DataSetMessages.h"

namespace LogMonitoring {

class LM_EXPORT LMDataSetRow : public LMDocumentRow {
public:
    explicit LMDataSetRow(RowAsColumnList& row);
    ~LMDataSetRow() override;

    std::list<LMDocumentColumn*> getColumnList() override;
    // The cell texts joined by blanks; number cells after the first contribute only their blank
    // and a text "0" counts as empty. Built once and kept.
    std::string toString() override;
    unsigned long getLineNumber() override { return rowId_; }
    std::list<Column> getTemplateColumnList() override { return definitions_; }

private:
    void buildCells();

    RowAsColumnList row_;
    std::list<LMDocumentColumn*> cells_;
    std::list<Column> definitions_;
    std::string text_;
    unsigned long rowId_ = 0;
};

}
