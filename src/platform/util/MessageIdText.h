#pragma once
// A message id as users see it, "category:number": the category is bits 18 and up (arithmetic
// shift, 16 bits) when bit 17 is set, else the top byte; the number is the low 15 bits. Shared by
// the event log's rows and the management server's event data set.
#include <cstdint>
#include <string>

inline std::string messageIdText(int32_t messageId) {
    const uint32_t category = (messageId & 0x20000) ? static_cast<uint32_t>((messageId >> 18) & 0xFFFF)
                                                    : static_cast<uint32_t>((messageId >> 24) & 0xFF);
    return std::to_string(category) + ":" + std::to_string(messageId & 0x7FFF);
}
