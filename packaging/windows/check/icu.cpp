// The prefix's ICU: the character properties that cleaning a document's name
// asks for, and a character's name, which only the data library knows.
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool check(bool holds, const char* what)
{
    std::printf("%s: %s\n", holds ? "ok" : "FAILED", what);
    return holds;
}

} // namespace

int main()
{
    bool ok = true;
    // One code point from each category: BEL, the line separator and a lone surrogate, which is no
    // character but still has a category.
    ok &= check(u_charType(0x0007) == U_CONTROL_CHAR && u_charType(0x2028) == U_LINE_SEPARATOR &&
                    u_charType(0xD800) == U_SURROGATE,
                "general categories");
    // The letter A is the counterexample: a lookup that said yes to everything would fail here.
    ok &= check(u_hasBinaryProperty(0x200B, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) &&
                    !u_hasBinaryProperty(0x0041, UCHAR_DEFAULT_IGNORABLE_CODE_POINT),
                "default ignorable code points");
    // Class 1 is an overlay, here the long stroke, and 230 a mark placed above, here the acute
    // accent.
    ok &= check(u_getCombiningClass(0x0336) == 1 && u_getCombiningClass(0x0301) == 230, "combining classes");
    ok &= check(u_hasBinaryProperty(0x3000, UCHAR_WHITE_SPACE) && (U_GET_GC_MASK(0x0301) & U_GC_M_MASK) != 0,
                "white space and marks");
    char name[64] = {};
    // ICU functions return at once when the status passed in already holds a failure, so it has to
    // start as U_ZERO_ERROR. The 31 letters and spaces of the expected name fit the buffer with
    // their terminator.
    UErrorCode status = U_ZERO_ERROR;
    u_charName(0x00E9, U_UNICODE_CHAR_NAME, name, sizeof name, &status);
    ok &= check(U_SUCCESS(status) && std::strcmp(name, "LATIN SMALL LETTER E WITH ACUTE") == 0,
                "character names from the data library");
    std::printf("    ICU %s\n", U_ICU_VERSION);
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
