// Converters of the two messages without a parser: fields cut from the body at fixed positions.
#include <cstdint>
#include <cstring>
#include <iostream>

#include "ConvertJson.h"
#include "qorZelmar.h"

namespace {

constexpr std::size_t k2110Size = 47;
constexpr std::size_t k4002Size = 28;

// A body shorter than its layout is not read: one console line, and the failure text.
bool LongEnough(const char* body, std::size_t len, std::size_t need, const char* fail_text) {
    if (body && len >= need) return true;
    std::cout << fail_text << "body of " << (body ? len : 0) << " bytes, " << need << " needed" << std::endl;
    return false;
}

}  // namespace

std::string qorZelmar::From2110ToJson(const char* body, std::size_t len) {
    static const char kFail[] = "Convert 2110 to JSON fail! ";
    if (!LongEnough(body, len, k2110Size, kFail)) return "{}";
    std::string cnt(body, 16);
    while (!cnt.empty() && cnt.back() == ' ') cnt.pop_back();
    nlohmann::json j = nlohmann::json::object();
    j["Cnt"] = cnt;
    j["BrokerID"] = std::string(body + 16, 7);
    j["Account"] = std::string(body + 23, 7);
    j["ExeName"] = std::string(body + 30, 16);
    j["Market"] = std::string(body + 46, 1);
    return zljson::Dump(j, kFail, "{}");
}

std::string qorZelmar::From4002ToJson(const char* body, std::size_t len) {
    static const char kFail[] = "Convert 4002 to JSON fail! ";
    if (!LongEnough(body, len, k4002Size, kFail)) return "{}";
    uint64_t request_id = 0;
    int32_t error_code = 0;
    std::memcpy(&request_id, body, sizeof request_id);  // little-endian host, as the wire
    std::memcpy(&error_code, body + 24, sizeof error_code);
    nlohmann::json j = nlohmann::json::object();
    j["RequestId"] = std::to_string(request_id);
    j["WEBID"] = std::string(body + 8, 3);
    j["CNT"] = std::string(body + 11, 8);
    j["ErrorCode"] = std::to_string(error_code);
    return zljson::Dump(j, kFail, "{}");
}
