/*
 * Turns packed or fixed-width bytes into text and joins value lists with bars. ZlReadFixedField
 * checks a field against the body's length and then decodes it by kind, while ZlBinaryFieldText
 * does the same decoding on a whole record without a length check. Both send integers through
 * int_text, which relies on read_le for the byte order.
 */
#include "RecordLayout.h"

#include "TextUtil.h"

namespace {

uint64_t read_le(const unsigned char* p, std::size_t width) {
    uint64_t v = 0;
    // Starts at the last byte, the most significant: 34 12 gives 0x12, then 0x1234.
    for (std::size_t i = width; i > 0; --i) v = (v << 8) | p[i - 1];
    return v;
}

std::string int_text(const unsigned char* p, FieldKind kind) {
    switch (kind) {
        case FieldKind::UInt16: return std::to_string(static_cast<uint16_t>(read_le(p, 2)));
        case FieldKind::Int16: return std::to_string(static_cast<int16_t>(read_le(p, 2)));
        case FieldKind::UInt32: return std::to_string(static_cast<uint32_t>(read_le(p, 4)));
        case FieldKind::Int32: return std::to_string(static_cast<int32_t>(read_le(p, 4)));
        case FieldKind::UInt64: return std::to_string(read_le(p, 8));
        case FieldKind::Int64: return std::to_string(static_cast<int64_t>(read_le(p, 8)));
        default: return "";
    }
}

bool is_int(FieldKind k) {
    return k == FieldKind::UInt16 || k == FieldKind::Int16 || k == FieldKind::UInt32 ||
           k == FieldKind::Int32 || k == FieldKind::UInt64 || k == FieldKind::Int64;
}

}  // namespace

std::string ZlBinaryFieldText(const void* record, const FieldDef& f) {
    const unsigned char* p = static_cast<const unsigned char*>(record) + f.offset;
    if (is_int(f.kind)) return int_text(p, f.kind);
    return std::string(reinterpret_cast<const char*>(p), f.width);
}

// The width argument rules here, not f.width, because a tail's length is known only while reading.
std::string ZlReadFixedField(const char* body, std::size_t len, std::size_t pos, const FieldDef& f,
                             long width, char* ch) {
    *ch = 0;
    if (width <= 0) return "";
    std::size_t w = static_cast<std::size_t>(width);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(body) + pos;
    if (f.kind == FieldKind::Tail || f.kind == FieldKind::TailTrim) {
        // A tail is cut to what is left: width 20 with 5 bytes remaining gives 5.
        if (pos >= len) return "";
        std::size_t take = len - pos < w ? len - pos : w;
        std::string s(reinterpret_cast<const char*>(p), take);
        if (f.kind == FieldKind::TailTrim) trim(s);
        return s;
    }
    if (pos + w > len) return "";  // field lies beyond the end of the body
    if (f.kind == FieldKind::Char) {
        *ch = static_cast<char>(*p);
        return "";
    }
    // The check above used the table's width, but int_text reads as many bytes as the kind needs,
    // so the two must agree.
    if (is_int(f.kind)) return int_text(p, f.kind);
    std::string text(reinterpret_cast<const char*>(p), w);
    // Normalizes the number: "00120" becomes "120".
    if (f.kind == FieldKind::Decimal) return std::to_string(AtoiText(text));
    return text;
}

int ZlAtoi(const std::string& s) { return AtoiText(s); }

std::string ToValueText(const std::vector<std::string>& values, bool trailing_bar) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += '|';
        out += values[i];
    }
    // An empty list with trailing_bar set gives "|".
    if (trailing_bar) out += '|';
    return out;
}
