#pragma once
// The management database's procedures over the suite's events, run the way the suite's database
// layer runs procedures: integer inputs set in order, then rows fetched one at a time (fetch result
// 0 per row, kNoData at the end, any other value an error), and the cursor closed.
//
//   getPendingEventsForAlert  inputs: user id (0 any), a mode the procedure ignores, first event
//                             id, last event id (0: no upper bound), message id (0 any). One row
//                             per event with first <= id <= last, by id.
//   EvGetEventMsgText         inputs: event id, locale id, Vestry id. One row: the event's message
//                             id and its text in that locale when the message catalogue has one
//                             in the locale's language, else the text as the event was raised.
//
// Each object opens its own connection to the focused instance's management database on first
// use and belongs to the thread that made it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class KQManagementDB;
class KQSqlStatement;

// One result row of getPendingEventsForAlert. Texts are cut to the widths of their columns.
struct GetPendingEventsForAlert_t {
    static constexpr size_t kNameWidth = 256;
    static constexpr size_t kDisplayNameWidth = 511;

    int64_t id = 0;
    int64_t timeSource = 0;
    int64_t severity = 0;
    int64_t ack = 0;
    int64_t type = 0;
    int64_t jobId_h = 0;
    int64_t jobId_l = 0;
    int64_t messageId = 0;
    int64_t clientID = 0;
    int64_t vestryID = 0;
    int64_t userID = 0;
    int64_t subsystemID = 0;
    int64_t mediaId = 0;
    int64_t driveId = 0;
    int64_t libraryId = 0;
    int64_t maClientId = 0;
    std::string client;
    std::string vestry;
    std::string userName;
    std::string subsystem;
    std::string msgEnglish;
    std::string clientDisplayName;
};

// The result row of EvGetEventMsgText.
struct EvGetEventMsgText_t {
    static constexpr size_t kTextWidth = 8001;

    int64_t r_MsgId = 0;
    std::string r_MsgTxt;
};

// A procedure call: inputs in order, then a cursor over its rows.
class EvProcedureCall {
public:
    static constexpr int kRow = 0;
    static constexpr int kNoData = 100;
    static constexpr int kDatabaseError = -1;

    EvProcedureCall();
    virtual ~EvProcedureCall();
    EvProcedureCall(const EvProcedureCall&) = delete;
    EvProcedureCall& operator=(const EvProcedureCall&) = delete;

    // Appends the next input.
    void setInt(int64_t value) { inputs_.push_back(value); }
    void close();

protected:
    // Runs `sql` with `binds` on the first call, then steps its cursor: kRow, kNoData or an error.
    int stepRow(const char* sql, const std::vector<int64_t>& binds);
    KQSqlStatement* statement() const { return statement_.get(); }
    int64_t input(size_t i) const { return i < inputs_.size() ? inputs_[i] : 0; }

private:
    std::unique_ptr<KQManagementDB> db_;
    std::unique_ptr<KQSqlStatement> statement_;
    std::vector<int64_t> inputs_;
    bool done_ = false;
};

class GetPendingEventsForAlert : public EvProcedureCall {
public:
    static constexpr const char* kName = "getPendingEventsForAlert";
    // Fills `row` and sets `*status` (also returned) to kRow, or kNoData at the end, or an error.
    int fetch(GetPendingEventsForAlert_t& row, int* status);
};

class EvGetEventMsgText : public EvProcedureCall {
public:
    static constexpr const char* kName = "EvGetEventMsgText";
    // The one row of the call: kRow when a row came back.
    int fetchOne(EvGetEventMsgText_t& row);
};
