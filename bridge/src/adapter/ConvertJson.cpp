/*
 * Serialises a JSON value to compact text, turning a library exception into a console line and the
 * caller's fallback.
 */
#include "ConvertJson.h"

#include <iostream>

namespace zljson {

std::string Dump(const nlohmann::json& j, const char* fail_text, const char* fallback) {
    try {
        return j.dump();
    } catch (const nlohmann::json::exception& e) {
        std::cout << fail_text << e.what() << std::endl;
        return fallback;
    }
}

}  // namespace zljson
