// The permission text of a user row, whatever it holds: a permission is held exactly when its name
// occurs in the text, nothing outside the five permissions is ever set, and the text written for a
// set of permissions reads back as that set, also inside any other text.

#include "fuzz/fuzz_check.h"
#include "users/user_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const TPrivSet extra = in.byte() & ((1u << PrivCount) - 1);
    const QString text = QString::fromUtf8(in.rest());

    const TPrivSet privs = parsePrivText(text);
    FUZZ_CHECK(privs < (1u << PrivCount));
    for (int i = 0; i < PrivCount; ++i)
        FUZZ_CHECK(bool(privs & (1u << i)) == text.contains(PrivNames().at(i)));

    const TUserInfo user(QStringLiteral("123456789012345678"), QStringLiteral("张三"), text, nullptr);
    FUZZ_CHECK(user.Privs == privs);
    for (int i = -1; i <= PrivCount; ++i)
        FUZZ_CHECK(user.has(i) == (i >= 0 && i < PrivCount && (privs & (1u << i))));

    // Written and read again, the set stays; written into the text, the text gains exactly those.
    FUZZ_CHECK(parsePrivText(privText(privs)) == privs);
    FUZZ_CHECK(parsePrivText(privText(extra)) == extra);
    FUZZ_CHECK(parsePrivText(text + privText(extra)) == (privs | extra));
    FUZZ_CHECK(parsePrivText(privText(extra) + text) == (privs | extra));
    return 0;
}
