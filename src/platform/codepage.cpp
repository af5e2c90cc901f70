/*
 * Converts text between UTF-8, UTF-16 and the windows-31j code page through ICU, and checks
 * whether bytes are well-formed UTF-8. Each converter returns an empty string for empty input.
 * When ICU reports a failure, the converters fall back instead of signalling an error: U+FFFD per
 * unit or per non-ASCII byte toward UTF-8, and '?' toward windows-31j. Both windows-31j converters
 * go through a UTF-16 buffer.
 */
#include "platform/codepage.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

namespace fv {

bool IsValidUtf8(std::string_view text) {
    const char* s = text.data();
    int32_t len = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < len) {
        UChar32 c;
        // U8_NEXT moves i past one sequence and sets c negative for a malformed or truncated
        // sequence, so the first bad byte ends the check.
        U8_NEXT(s, i, len, c);
        if (c < 0) return false;
    }
    return true;
}

namespace {

// the failure rule: ASCII kept, every other byte U+FFFD
std::string AsciiOrReplacement(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x80) out.push_back(c);
        else out += "\xEF\xBF\xBD";
    }
    return out;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view units) {
    if (units.empty()) return std::string();
    // Each UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair gives four bytes for
    // two units, so three bytes per unit always fit.
    std::string out(units.size() * 3 + 1, '\0');
    int32_t outLen = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &outLen, units.data(),
                       static_cast<int32_t>(units.size()), 0xFFFD, nullptr, &err);
    if (U_FAILURE(err)) {
        out.clear();
        // Gives one replacement character per input unit, so a single failure never yields an
        // empty result.
        for (size_t i = 0; i < units.size(); ++i) out += "\xEF\xBF\xBD";
        return out;
    }
    out.resize(static_cast<size_t>(outLen));
    return out;
}

std::string Cp932ToUtf8(std::string_view text) {
    if (text.empty()) return std::string();
    UErrorCode err = U_ZERO_ERROR;
    UConverter* conv = ucnv_open("windows-31j", &err);
    if (U_FAILURE(err) || !conv) return AsciiOrReplacement(text);
    std::u16string u16(text.size() + 1, u'\0');
    err = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(conv, u16.data(), static_cast<int32_t>(u16.size()), text.data(),
                              static_cast<int32_t>(text.size()), &err);
    ucnv_close(conv);
    if (U_FAILURE(err) || n < 0) return AsciiOrReplacement(text);
    return Utf16ToUtf8(std::u16string_view(u16.data(), static_cast<size_t>(n)));
}

std::string Utf8ToCp932(std::string_view text) {
    if (text.empty()) return std::string();
    UErrorCode err = U_ZERO_ERROR;
    std::u16string u16(text.size() + 1, u'\0');
    int32_t n16 = 0;
    u_strFromUTF8WithSub(u16.data(), static_cast<int32_t>(u16.size()), &n16, text.data(),
                         static_cast<int32_t>(text.size()), u'?', nullptr, &err);
    if (U_FAILURE(err) || n16 < 0) return std::string(text.size(), '?');
    err = U_ZERO_ERROR;
    UConverter* conv = ucnv_open("windows-31j", &err);
    if (U_FAILURE(err) || !conv) return std::string(static_cast<size_t>(n16), '?');
    // Unmappable characters become '?', matching the fallback strings.
    ucnv_setSubstChars(conv, "?", 1, &err);
    err = U_ZERO_ERROR;
    // A windows-31j character takes at most two bytes per UTF-16 unit, so two bytes per unit plus
    // slack fit.
    std::string out(static_cast<size_t>(n16) * 2 + 2, '\0');
    int32_t n = ucnv_fromUChars(conv, out.data(), static_cast<int32_t>(out.size()), u16.data(), n16, &err);
    ucnv_close(conv);
    if (U_FAILURE(err) || n < 0) return std::string(static_cast<size_t>(n16), '?');
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace fv
