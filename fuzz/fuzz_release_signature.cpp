// Release signatures on any library row: a manifest is signed exactly when it is well formed, a
// signature verifies only for the manifest it was made for and only under its own key, any other
// 64 bytes are refused, the signed text tells every two manifests apart, and a row's digest text is
// taken only in the form an upload writes.
//
// The keys are read from their PEM text once and the signatures checked with them; one row in sixteen
// is checked through the PEM form, which reads the key again for each check, also from the row's
// bytes.

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_work_dir.h"
#include "update/release_signature.h"

#include <QCryptographicHash>

#include <memory>

namespace {

std::unique_ptr<TReleaseSigner> g_signer;
QByteArray g_publicKey;
QByteArray g_otherPublicKey;
std::unique_ptr<TReleaseVerifier> g_verifier;
std::unique_ptr<TReleaseVerifier> g_otherVerifier;

std::unique_ptr<TReleaseSigner> makeSigner(const QString& name) {
    QString error;
    const QString key = fuzzWorkDir() + QLatin1Char('/') + name + QStringLiteral(".key");
    const QString pub = fuzzWorkDir() + QLatin1Char('/') + name + QStringLiteral(".pub");
    FUZZ_CHECK_MSG(generateReleaseKeyPair(key, pub, error), error);
    std::unique_ptr<TReleaseSigner> signer = TReleaseSigner::fromKeyFile(key, error);
    FUZZ_CHECK_MSG(signer != nullptr, error);
    return signer;
}

bool wellFormed(const TReleaseManifest& m) {
    for (const QString* field : {&m.fname, &m.targetOs, &m.version})
        if (field->contains(QLatin1Char('\n')) || field->contains(QLatin1Char('\r')))
            return false;
    return m.size >= 0 && m.sha256.size() == 32;
}

bool sameFields(const TReleaseManifest& a, const TReleaseManifest& b) {
    return a.fname.toUtf8() == b.fname.toUtf8() && a.targetOs.toUtf8() == b.targetOs.toUtf8() &&
           a.version.toUtf8() == b.version.toUtf8() && a.size == b.size && a.sha256 == b.sha256;
}

// A row's text as the library returns it.
QString rowText(FuzzInput& in) {
    return QString::fromUtf8(in.sized(40));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_signer = makeSigner(QStringLiteral("release"));
    g_publicKey = g_signer->publicKeyPem();
    g_otherPublicKey = makeSigner(QStringLiteral("other"))->publicKeyPem();
    FUZZ_CHECK(!g_publicKey.isEmpty() && g_publicKey != g_otherPublicKey);
    g_verifier = TReleaseVerifier::fromPem(g_publicKey);
    g_otherVerifier = TReleaseVerifier::fromPem(g_otherPublicKey);
    FUZZ_CHECK(g_verifier != nullptr && g_otherVerifier != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint8_t control = in.byte();

    // The row: names, size and the digest text, then a signature.
    TReleaseManifest m;
    m.fname = rowText(in);
    m.targetOs = rowText(in);
    m.version = rowText(in);
    m.size = (control & 0x01) ? qint64(in.u64()) : qint64(in.u32());
    QByteArray digestText;
    if (control & 0x02) {
        // The digest of some bytes, as an upload writes it, then perhaps changed by one byte.
        digestText = QCryptographicHash::hash(in.sized(16), QCryptographicHash::Sha256).toHex();
        if (control & 0x04)
            digestText[in.byte() % 64] = char(in.byte());
    } else {
        digestText = in.sized(80);
    }
    m.sha256 = releaseDigestFromHex(digestText);
    const QByteArray given = in.sized(80);

    // The digest is taken only from its own text.
    if (!m.sha256.isEmpty()) {
        FUZZ_CHECK(m.sha256.size() == 32);
        FUZZ_CHECK_MSG(m.sha256.toHex() == digestText, QString::fromLatin1(digestText.toPercentEncoding()));
    }

    const bool throughPem = fuzzHash(data, size) % 16 == 0;
    // Under the release key (own) or the other one.
    const auto verify = [&](bool own, const TReleaseManifest& row, const QByteArray& sig) {
        if (throughPem)
            return verifyReleaseSignature(own ? g_publicKey : g_otherPublicKey, row, sig);
        return (own ? g_verifier : g_otherVerifier)->verify(row, sig);
    };

    const QByteArray signature = g_signer->sign(m);
    FUZZ_CHECK(signature.isEmpty() != wellFormed(m));
    // Whatever the row holds, checking it never fails any other way than false.
    FUZZ_CHECK(verify(true, m, given) == (!signature.isEmpty() && given == signature));
    if (throughPem)
        (void)verifyReleaseSignature(given, m, signature);
    if (signature.isEmpty())
        return 0;

    FUZZ_CHECK(signature.size() == 64);
    FUZZ_CHECK(verify(true, m, signature));
    FUZZ_CHECK(!verify(false, m, signature));
    QByteArray flipped = signature;
    const int at = in.byte() % 64;
    flipped[at] = char(flipped[at] ^ (1 << (in.byte() % 8)));
    FUZZ_CHECK(!verify(true, m, flipped));

    // Another row with one field changed: the signature holds for it only when the signed text is the
    // same, and that text is the same only for the same fields.
    TReleaseManifest other = m;
    switch (in.byte() % 5) {
    case 0:
        other.fname = rowText(in);
        break;
    case 1:
        other.targetOs = rowText(in);
        break;
    case 2:
        other.version = rowText(in);
        break;
    case 3:
        other.size = qint64(in.u64());
        break;
    default:
        other.sha256 = releaseDigestFromHex(in.sized(80));
        break;
    }
    const bool sameText = other.message() == m.message();
    FUZZ_CHECK(sameText == sameFields(other, m));
    FUZZ_CHECK(verify(true, other, signature) == sameText);
    return 0;
}
