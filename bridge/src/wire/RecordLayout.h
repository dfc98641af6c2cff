// Record field tables: every message record's fields are listed once, as a
// field list macro, and the record type, its field table (name, offset,
// width, kind) and its readers and writers are generated from that list.
//
// Binary records (sent or received as packed bytes):
//   #define PB_X_FIELDS(F) F(user_no, 0, 2, UInt16) F(id, 2, 12, Text) ...
//   ZL_BINARY_RECORD(PB_X, 14, PB_X_FIELDS)
// gives a packed struct PB_X with members user_no (uint16_t) and id
// (char[12]), PB_X::kFields (FieldDef table) and a compile-time check that
// the fields are contiguous and fill exactly 14 bytes.
//
// Parsed reply records (fixed-layout bodies read into text members):
//   #define SPT_X_FIELDS(F) F(RequestID, 0, 8, UInt64) F(Flag, 8, 1, Char)
//       F(ErrLength, 9, 5, Text) F(ErrMsg, 14, 0, Tail) ...
//   ZL_REPLY_RECORD(SPT_X, SPT_X_FIELDS)
// gives struct SPT_X with std::string members (char for Char fields),
// SPT_X::Fields() (ReplyField table with member pointers) and
// ReadFixedLayout<SPT_X>(body, len). A Tail field takes as many bytes as
// the decimal text field right before it says (TailTrim: blanks at both
// ends cut). A Decimal field is read as by atoi and kept as decimal text.
// ZlForEachField visits the members by name.
//
// "|"-separated reply rows (members filled in order from a field list):
//   #define SPB_X_FIELDS(F) F(Account) F(Symbol) ...
//   ZL_PIPE_RECORD(SPB_X, SPB_X_FIELDS)
// gives struct SPB_X of std::string members and SPB_X::Fields(), read by the
// reply parsers in field order. Members given after the field list
// (ones that take no field) stand before the fields.
//
// Key=value request texts:
//   #define PT_X_FIELDS(F) F(UserNo, "UserNo", true, false) ...
//   ZL_KEYTEXT_RECORD(PT_X, PT_X_FIELDS)
// (member, published key or nullptr, published?, signed?) gives struct PT_X
// of std::string members, PT_X::Fields(), and ToKeyText(rec) /
// ToSignedText(rec); members given after the field list follow Fields().
#ifndef ZELMAR_RECORDLAYOUT_H
#define ZELMAR_RECORDLAYOUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

enum class FieldKind : uint8_t {
    Text,    // fixed-width characters, blank padded
    Char,    // one character
    Raw,     // opaque bytes
    UInt16,  // little-endian integers
    Int16,
    UInt32,
    Int32,
    UInt64,
    Int64,
    Tail,      // variable-length text sized by the preceding decimal text field
    TailTrim,  // the same, blanks at both ends cut
    Decimal,   // fixed-width text read as by atoi, stored as its decimal text
    Value,   // a text member of a "|"-separated or key=value text (no offset)
};

struct FieldDef {
    const char* name;
    uint16_t offset;
    uint16_t width;
    FieldKind kind;
};

// True when the fields follow each other without gaps from offset 0 and end at size.
constexpr bool ZlLayoutIsContiguous(const FieldDef* f, std::size_t n, std::size_t size) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (f[i].offset != at) return false;
        at += f[i].width;
    }
    return at == size;
}

// ---- binary records -------------------------------------------------------

#define ZL_BIN_MEMBER_Text(n, w) char n[w];
#define ZL_BIN_MEMBER_Raw(n, w) unsigned char n[w];
#define ZL_BIN_MEMBER_Char(n, w) char n;
#define ZL_BIN_MEMBER_UInt16(n, w) uint16_t n;
#define ZL_BIN_MEMBER_Int16(n, w) int16_t n;
#define ZL_BIN_MEMBER_UInt32(n, w) uint32_t n;
#define ZL_BIN_MEMBER_Int32(n, w) int32_t n;
#define ZL_BIN_MEMBER_UInt64(n, w) uint64_t n;
#define ZL_BIN_MEMBER_Int64(n, w) int64_t n;
#define ZL_BIN_MEMBER(n, off, w, kind) ZL_BIN_MEMBER_##kind(n, w)
#define ZL_FIELD_DEF(n, off, w, kind) FieldDef{#n, off, w, FieldKind::kind},

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "binary records are laid out for a little-endian host"
#endif

#define ZL_BINARY_RECORD(R, SIZE, FIELDS, ...)                                                   \
    struct __attribute__((packed)) R {                                                            \
        FIELDS(ZL_BIN_MEMBER)                                                                     \
        static constexpr std::size_t kSize = SIZE;                                                \
        static constexpr FieldDef kFields[] = {FIELDS(ZL_FIELD_DEF)};                             \
        static constexpr std::size_t kFieldCount = sizeof(kFields) / sizeof(kFields[0]);          \
        __VA_ARGS__                                                                               \
    };                                                                                            \
    static_assert(sizeof(R) == SIZE, #R ": size differs from its layout");                        \
    static_assert(ZlLayoutIsContiguous(R::kFields, R::kFieldCount, SIZE), #R ": field offsets");

// Copies text into a fixed-width field: blank padded, cut at the width.
inline void ZlPutText(char* field, std::size_t width, const std::string& text) {
    std::memset(field, ' ', width);
    std::memcpy(field, text.data(), text.size() < width ? text.size() : width);
}

// Field of a binary record as text: Text/Char/Raw as their bytes, integers in decimal.
std::string ZlBinaryFieldText(const void* record, const FieldDef& f);

// ---- parsed reply records ---------------------------------------------------

template <class R>
struct ReplyField {
    FieldDef def;
    std::string R::*text;  // set for every kind but Char
    char R::*ch;           // set for Char
};

#define ZL_REPLY_MEMBER_Char(n) char n = 0;
#define ZL_REPLY_MEMBER_Text(n) std::string n;
#define ZL_REPLY_MEMBER_Raw(n) std::string n;
#define ZL_REPLY_MEMBER_UInt16(n) std::string n;
#define ZL_REPLY_MEMBER_Int16(n) std::string n;
#define ZL_REPLY_MEMBER_UInt32(n) std::string n;
#define ZL_REPLY_MEMBER_Int32(n) std::string n;
#define ZL_REPLY_MEMBER_UInt64(n) std::string n;
#define ZL_REPLY_MEMBER_Int64(n) std::string n;
#define ZL_REPLY_MEMBER_Tail(n) std::string n;
#define ZL_REPLY_MEMBER_TailTrim(n) std::string n;
#define ZL_REPLY_MEMBER_Decimal(n) std::string n;
#define ZL_REPLY_MEMBER(n, off, w, kind) ZL_REPLY_MEMBER_##kind(n)
#define ZL_REPLY_PTR_Char(R, n) nullptr, &R::n
#define ZL_REPLY_PTR_Text(R, n) &R::n, nullptr
#define ZL_REPLY_PTR_Raw(R, n) &R::n, nullptr
#define ZL_REPLY_PTR_UInt16(R, n) &R::n, nullptr
#define ZL_REPLY_PTR_Int16(R, n) &R::n, nullptr
#define ZL_REPLY_PTR_UInt32(R, n) &R::n, nullptr
#define ZL_REPLY_PTR_Int32(R, n) &R::n, nullptr
#define ZL_REPLY_PTR_UInt64(R, n) &R::n, nullptr
#define ZL_REPLY_PTR_Int64(R, n) &R::n, nullptr
#define ZL_REPLY_PTR_Tail(R, n) &R::n, nullptr
#define ZL_REPLY_PTR_TailTrim(R, n) &R::n, nullptr
#define ZL_REPLY_PTR_Decimal(R, n) &R::n, nullptr
#define ZL_REPLY_ENTRY(n, off, w, kind) \
    ReplyField<Self>{FieldDef{#n, off, w, FieldKind::kind}, ZL_REPLY_PTR_##kind(Self, n)},

#define ZL_REPLY_RECORD(R, FIELDS)                                          \
    struct R {                                                              \
        FIELDS(ZL_REPLY_MEMBER)                                             \
        using Self = R;                                                     \
        static const std::vector<ReplyField<R>>& Fields() {                 \
            static const std::vector<ReplyField<R>> f = {FIELDS(ZL_REPLY_ENTRY)}; \
            return f;                                                       \
        }                                                                   \
    };

// Reads one fixed-layout field of body (len bytes) at *pos; never reads past len.
// tail_len is the length a Tail field takes. Returns the text for non-Char kinds.
std::string ZlReadFixedField(const char* body, std::size_t len, std::size_t pos, const FieldDef& f,
                             long tail_len, char* ch);

int ZlAtoi(const std::string& s);

// Reads a fixed-layout body into R: each field at its offset. A Tail field takes the number of bytes that the
// Text field before it gives and moves every later field by that many bytes. A field that lies wholly or
// partly beyond the end stays empty (0 for Char); a tail longer than the body takes the bytes that are there.
template <class R>
R ReadFixedLayout(const char* body, std::size_t len) {
    R rec{};
    std::size_t shift = 0;
    long last_number = 0;
    for (const ReplyField<R>& rf : R::Fields()) {
        const std::size_t at = rf.def.offset + shift;
        long width = rf.def.width;
        if (rf.def.kind == FieldKind::Tail || rf.def.kind == FieldKind::TailTrim) {
            width = last_number > 0 ? last_number : 0;
            shift += static_cast<std::size_t>(width);
        }
        if (at >= len || width <= 0) {
            if (rf.def.kind == FieldKind::Text) last_number = 0;
            continue;  // beyond the end, or an empty tail: the member stays empty
        }
        char ch = 0;
        std::string v = ZlReadFixedField(body, len, at, rf.def, width, &ch);
        if (rf.ch) {
            rec.*(rf.ch) = ch;
        } else {
            rec.*(rf.text) = v;
        }
        if (rf.def.kind == FieldKind::Text) last_number = ZlAtoi(v);
    }
    return rec;
}

// True when the table's offsets follow each other (a tail counts as width 0)
// and the fixed part ends at size; for tests of each record's table.
template <class R>
bool ZlReplyLayoutIsContiguous(std::size_t size) {
    std::size_t at = 0;
    for (const ReplyField<R>& rf : R::Fields()) {
        if (rf.def.offset != at) return false;
        at += rf.def.width;
    }
    return at == size;
}

// Calls fn(name, text) for each member of a reply record in declaration order;
// a Char member gives its one character ("" while it is 0). JSON converters
// and text forms are built on it.
template <class R, class Fn>
void ZlForEachField(const R& rec, Fn fn) {
    for (const ReplyField<R>& rf : R::Fields()) {
        if (rf.ch) {
            char c = rec.*(rf.ch);
            fn(rf.def.name, c ? std::string(1, c) : std::string());
        } else {
            fn(rf.def.name, rec.*(rf.text));
        }
    }
}

// The members joined by "|" (a Char member as its character), no bar at either end.
template <class R>
std::string ZlJoinFields(const R& rec) {
    std::string out;
    bool first = true;
    for (const ReplyField<R>& rf : R::Fields()) {
        if (!first) out += '|';
        first = false;
        if (rf.ch) {
            out += rec.*(rf.ch);
        } else {
            out += rec.*(rf.text);
        }
    }
    return out;
}

// ---- "|"-separated replies --------------------------------------------------

template <class R>
struct PipeField {
    const char* name;
    std::string R::*text;
};

#define ZL_PIPE_MEMBER(n) std::string n;
#define ZL_PIPE_ENTRY(n) PipeField<Self>{#n, &Self::n},
#define ZL_PIPE_RECORD(R, FIELDS, ...)                                    \
    struct R {                                                            \
        __VA_ARGS__                                                       \
        FIELDS(ZL_PIPE_MEMBER)                                            \
        using Self = R;                                                   \
        static const std::vector<PipeField<R>>& Fields() {                \
            static const std::vector<PipeField<R>> f = {FIELDS(ZL_PIPE_ENTRY)}; \
            return f;                                                     \
        }                                                                 \
    };

template <class R, class Fn>
void ZlForEachPipeField(const R& rec, Fn fn) {
    for (const PipeField<R>& f : R::Fields()) fn(f.name, rec.*(f.text));
}

// ---- key=value and value request texts ---------------------------------------

template <class R>
struct KeyTextField {
    const char* member;
    const char* key;  // published key (may differ from the member's name)
    bool published;
    bool is_signed;
    std::string R::*text;
};

#define ZL_KEYTEXT_MEMBER(n, key, pub, sig) std::string n;
#define ZL_KEYTEXT_ENTRY(n, key, pub, sig) KeyTextField<Self>{#n, key, pub, sig, &Self::n},
#define ZL_KEYTEXT_RECORD(R, FIELDS, ...)                                     \
    struct R {                                                                \
        FIELDS(ZL_KEYTEXT_MEMBER)                                             \
        using Self = R;                                                       \
        static const std::vector<KeyTextField<R>>& Fields() {                 \
            static const std::vector<KeyTextField<R>> f = {FIELDS(ZL_KEYTEXT_ENTRY)}; \
            return f;                                                         \
        }                                                                     \
        __VA_ARGS__                                                           \
    };

// key=value| for each field whose flag (published or is_signed) is set, in table order.
template <class R>
std::string ZlKeyTextOf(const R& rec, bool KeyTextField<R>::*flag) {
    std::string out;
    for (const KeyTextField<R>& f : R::Fields()) {
        if (!(f.*flag)) continue;
        out += f.key;
        out += '=';
        out += rec.*(f.text);
        out += '|';
    }
    return out;
}

// key=value| for each published field, in table order.
template <class R>
std::string ToKeyText(const R& rec) {
    return ZlKeyTextOf(rec, &KeyTextField<R>::published);
}

// key=value| for each signed field, in table order.
template <class R>
std::string ToSignedText(const R& rec) {
    return ZlKeyTextOf(rec, &KeyTextField<R>::is_signed);
}

// Values joined by "|", with a final "|" when trailing_bar is set.
std::string ToValueText(const std::vector<std::string>& values, bool trailing_bar);

#endif
