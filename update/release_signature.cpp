/*
 * Signs and checks release manifests with Ed25519 through OpenSSL, and creates the key files for
 * it. Signing and verifying both pass the manifest through wellFormed() and rebuild the signed
 * text with message(), so the two sides work on identical bytes. TReleaseSigner and
 * TReleaseVerifier each own one parsed key and are made by fromKeyFile() and fromPem(), which
 * refuse a key of another type. Failures come back as an empty array, false or nullptr, with a
 * text in error where there is such a parameter. The PEM text of a private key is wiped as soon as
 * it has been parsed or written.
 */
#include "update/release_signature.h"

#include "update/release_public_key.h"

#include "app/disk_sync.h"
#include "app/private_files.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// An Ed25519 signature has this length whatever the message, so another length is refused before
// OpenSSL is asked.
constexpr int SignatureSize = 64;

// These deleters tie the OpenSSL objects to unique_ptr, so the early returns below release them
// without cleanup code of their own.
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using BioPtr = std::unique_ptr<BIO, BioDeleter>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

// An encrypted key file is refused instead of asking for its pass phrase on the terminal.
int noPassphrase(char*, int, int, void*) {
    return 0;
}

// Accepts null because a failed PEM read leaves the pointer empty: one test covers both "no key"
// and, say, an RSA key that parsed well.
bool isEd25519(const EVP_PKEY* key) {
    return key && EVP_PKEY_get_id(key) == EVP_PKEY_ED25519;
}

// The bytes a memory BIO holds (PEM text written into it).
QByteArray bioBytes(BIO* bio) {
    char* data = nullptr;
    // data points into the BIO's own buffer; the QByteArray copies from it, so the result stays
    // valid after the BIO is freed.
    const long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? QByteArray(data, qsizetype(n)) : QByteArray();
}

// A line break inside a field would let one manifest read as another; such a manifest is neither
// signed nor accepted.
bool wellFormed(const TReleaseManifest& m) {
    // With fname "a\ntarget_os=x", for example, message() would contain a target_os line that came
    // from the name.
    for (const QString* field : {&m.fname, &m.targetOs, &m.version})
        if (field->contains(QLatin1Char('\n')) || field->contains(QLatin1Char('\r')))
            return false;
    // The empty digest that releaseDigestFromHex() gives for bad text fails here, so it can be
    // neither signed nor verified.
    return m.size >= 0 && m.sha256.size() == 32;
}

// The array must be the only owner of its bytes: data() detaches a shared one, and then just the
// new copy would be overwritten. OPENSSL_cleanse is used because a plain memset before freeing may
// be optimised away.
void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

// Creates the file with owner-only rights, failing when it exists; the key is never readable by
// others, not even for a moment.
bool writeNewPrivateFile(const QString& path, const QByteArray& bytes, QString& error) {
#ifndef _WIN32
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes the existence test and the creation one step, so a file that appears after the
    // caller's own check is still not overwritten.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errno == EEXIST ? QStringLiteral("发布私钥文件已存在，不会覆盖：%1").arg(path)
                                : QStringLiteral("无法创建发布私钥文件%1：%2")
                                      .arg(path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    // The umask can take bits away from the mode given to open(), 0277 turning 0600 into 0400, for
    // example; fchmod sets exactly 0600.
    bool ok = ::fchmod(fd, 0600) == 0;
    // write() may take fewer bytes than asked, so p and left move on by what was really written.
    // An interrupted call is repeated; another error ends the loop.
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok) {
            p += n;
            left -= n;
        }
    }
    const int savedErrno = errno;
    ok = ok && syncToDisk(fd);
    // close() stands first in the expression so that it runs even when an earlier step has failed.
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        error = QStringLiteral("无法写入发布私钥文件%1：%2")
                    .arg(path, QString::fromLocal8Bit(strerror(savedErrno)));
        ::unlink(name.constData());
    }
    return ok;
#else
    QFile file(path);
    if (file.exists()) {
        error = QStringLiteral("发布私钥文件已存在，不会覆盖：%1").arg(path);
        return false;
    }
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner)) {
        error = QStringLiteral("无法创建发布私钥文件%1：%2").arg(path, file.errorString());
        return false;
    }
    QString rights;
    // Done while the file is still empty: if the rights cannot be set, it is removed before a byte
    // of the key was in it.
    if (!PrivateFiles::ownerOnlyFile(path, &rights)) {
        error = rights;
        file.close();
        file.remove();
        return false;
    }
    // flush() must come before syncToDisk(), which sees just the handle and not the bytes still in
    // QFile's buffer.
    if (file.write(bytes) != bytes.size() || !file.flush() || !syncToDisk(file.handle())) {
        error = QStringLiteral("无法写入发布私钥文件%1：%2").arg(path, file.errorString());
        file.close();
        file.remove();
        return false;
    }
    file.close();
    return true;
#endif
}

} // namespace

// The labels, their order and the final line break are all part of what is signed. A change to one
// byte here makes every signature already issued fail.
QByteArray TReleaseManifest::message() const {
    QByteArray text = QByteArrayLiteral("tubrika-software-lib-signature-v1\n");
    text += "fname=" + fname.toUtf8() + '\n';
    text += "target_os=" + targetOs.toUtf8() + '\n';
    text += "fversion=" + version.toUtf8() + '\n';
    text += "size=" + QByteArray::number(size) + '\n';
    text += "sha256=" + sha256.toHex() + '\n';
    return text;
}

QByteArray releaseDigestFromHex(const QByteArray& hex) {
    // QByteArray::fromHex skips what is not a hex digit, which would let other spellings through.
    if (hex.size() != 64)
        return QByteArray();
    for (const char c : hex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return QByteArray();
    // The 64 digits checked above give the 32 raw bytes that wellFormed() demands.
    return QByteArray::fromHex(hex);
}

// Defined here so that the header needs no OpenSSL types. The destructor and the moves below must
// follow it, since unique_ptr can delete only a complete type.
struct TReleaseSigner::Key {
    PkeyPtr pkey;
};

TReleaseSigner::TReleaseSigner(std::unique_ptr<Key> key) : m_key(std::move(key)) {}
TReleaseSigner::~TReleaseSigner() = default;
// A moved-from signer has a null m_key; sign() and publicKeyPem() test for that and return an
// empty array.
TReleaseSigner::TReleaseSigner(TReleaseSigner&&) noexcept = default;
TReleaseSigner& TReleaseSigner::operator=(TReleaseSigner&&) noexcept = default;

std::unique_ptr<TReleaseSigner> TReleaseSigner::fromKeyFile(const QString& path, QString& error) {
    error.clear();
    if (!QFileInfo(path).isFile()) {
        error = QStringLiteral("发布私钥文件不存在：%1").arg(path);
        return nullptr;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("无法读取发布私钥文件%1：%2").arg(path, file.errorString());
        return nullptr;
    }
    // A key file is a few hundred bytes; anything much larger is not one.
    QByteArray pem = file.read(64 * 1024);
    file.close();
    PkeyPtr pkey;
    {
        // The BIO reads straight from pem without copying it. The inner block frees the BIO before
        // wipe() overwrites those bytes.
        BioPtr bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
        if (bio)
            pkey.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr));
    }
    // Wiped before the key is judged, so the refusal path leaves no key text behind either.
    wipe(pem);
    if (!isEd25519(pkey.get())) {
        error = QStringLiteral("发布私钥文件中没有可用的Ed25519私钥：%1").arg(path);
        return nullptr;
    }
    auto key = std::make_unique<Key>();
    key->pkey = std::move(pkey);
    // The constructor is private, which std::make_unique cannot reach; hence the plain new.
    return std::unique_ptr<TReleaseSigner>(new TReleaseSigner(std::move(key)));
}

QByteArray TReleaseSigner::sign(const TReleaseManifest& manifest) const {
    if (!m_key || !wellFormed(manifest))
        return QByteArray();
    const QByteArray message = manifest.message();
    MdCtxPtr ctx(EVP_MD_CTX_new());
    QByteArray signature(SignatureSize, Qt::Uninitialized);
    // On the way in this is the room in the buffer, on the way out the length written.
    size_t length = size_t(signature.size());
    // No digest is named because Ed25519 does its own hashing. It also takes the whole message in
    // one call, so there is no update step.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, m_key->pkey.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.constData()),
                       size_t(message.size())) != 1 ||
        length != size_t(SignatureSize))
        return QByteArray();
    return signature;
}

// Writes just the public half of the private key, in the form that TReleaseVerifier::fromPem()
// reads.
QByteArray TReleaseSigner::publicKeyPem() const {
    if (!m_key)
        return QByteArray();
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), m_key->pkey.get()) != 1)
        return QByteArray();
    return bioBytes(bio.get());
}

struct TReleaseVerifier::Key {
    PkeyPtr pkey;
};

TReleaseVerifier::TReleaseVerifier(std::unique_ptr<Key> key) : m_key(std::move(key)) {}
TReleaseVerifier::~TReleaseVerifier() = default;
TReleaseVerifier::TReleaseVerifier(TReleaseVerifier&&) noexcept = default;
TReleaseVerifier& TReleaseVerifier::operator=(TReleaseVerifier&&) noexcept = default;

std::unique_ptr<TReleaseVerifier> TReleaseVerifier::fromPem(const QByteArray& publicKeyPem) {
    if (publicKeyPem.isEmpty())
        return nullptr;
    PkeyPtr pkey;
    {
        BioPtr bio(BIO_new_mem_buf(publicKeyPem.constData(), int(publicKeyPem.size())));
        if (bio)
            pkey.reset(PEM_read_bio_PUBKEY(bio.get(), nullptr, noPassphrase, nullptr));
    }
    if (!isEd25519(pkey.get()))
        return nullptr;
    auto key = std::make_unique<Key>();
    key->pkey = std::move(pkey);
    return std::unique_ptr<TReleaseVerifier>(new TReleaseVerifier(std::move(key)));
}

// The context is new for each call and the key is only read, so one verifier can check many
// manifests in turn.
bool TReleaseVerifier::verify(const TReleaseManifest& manifest, const QByteArray& signature) const {
    if (!m_key || signature.size() != SignatureSize || !wellFormed(manifest))
        return false;
    const QByteArray message = manifest.message();
    MdCtxPtr ctx(EVP_MD_CTX_new());
    // OpenSSL gives 1 for a match, 0 for a mismatch and possibly a negative value for other
    // errors. Comparing with 1 matters, since a negative value would count as true.
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, m_key->pkey.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            size_t(message.size())) == 1;
}

bool verifyReleaseSignature(const QByteArray& publicKeyPem, const TReleaseManifest& manifest,
                            const QByteArray& signature) {
    // verify() makes the same checks; here they spare reading the PEM text for input that would be
    // refused anyway. For many signatures under one key, keep a TReleaseVerifier instead.
    if (signature.size() != SignatureSize || publicKeyPem.isEmpty() || !wellFormed(manifest))
        return false;
    const std::unique_ptr<TReleaseVerifier> verifier = TReleaseVerifier::fromPem(publicKeyPem);
    return verifier && verifier->verify(manifest, signature);
}

bool generateReleaseKeyPair(const QString& privateKeyPath, const QString& publicKeyPath, QString& error) {
    error.clear();
    // Saves generating a key in vain and gives an early message; the binding refusal is the
    // exclusive creation in writeNewPrivateFile().
    if (QFileInfo::exists(privateKeyPath)) {
        error = QStringLiteral("发布私钥文件已存在，不会覆盖：%1").arg(privateKeyPath);
        return false;
    }
    PkeyPtr pkey;
    {
        PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
        EVP_PKEY* generated = nullptr;
        if (ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 && EVP_PKEY_keygen(ctx.get(), &generated) == 1)
            pkey.reset(generated);
    }
    if (!pkey) {
        error = QStringLiteral("无法生成Ed25519密钥对");
        return false;
    }
    // Both texts are made in memory before a file is touched, so a failed encoding leaves nothing
    // on disk.
    QByteArray privatePem;
    QByteArray publicPem;
    {
        BioPtr privateBio(BIO_new(BIO_s_mem()));
        BioPtr publicBio(BIO_new(BIO_s_mem()));
        // No cipher is given: the key is stored unencrypted, as fromKeyFile() needs it, and the
        // file's rights are what protects it.
        if (privateBio && PEM_write_bio_PKCS8PrivateKey(privateBio.get(), pkey.get(), nullptr, nullptr, 0,
                                                        nullptr, nullptr) == 1)
            privatePem = bioBytes(privateBio.get());
        if (publicBio && PEM_write_bio_PUBKEY(publicBio.get(), pkey.get()) == 1)
            publicPem = bioBytes(publicBio.get());
        // The memory BIO clears its copy of the private key when it is freed.
    }
    if (privatePem.isEmpty() || publicPem.isEmpty()) {
        wipe(privatePem);
        error = QStringLiteral("无法生成Ed25519密钥对");
        return false;
    }
    const bool written = writeNewPrivateFile(privateKeyPath, privatePem, error);
    wipe(privatePem);
    if (!written)
        return false;

    // Unlike the private key, an existing public key file is replaced, but only at commit(), when
    // the new text is complete.
    QSaveFile pub(publicKeyPath);
    if (!pub.open(QIODevice::WriteOnly) || pub.write(publicPem) != publicPem.size() || !pub.commit()) {
        error = QStringLiteral("无法写入发布公钥文件%1：%2").arg(publicKeyPath, pub.errorString());
        // A private key without its public half is of no use and must not linger.
        QFile::remove(privateKeyPath);
        return false;
    }
    // Comes after commit() because only then does the new file stand at this path.
    QFile::setPermissions(publicKeyPath,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return true;
}

QByteArray builtInReleasePublicKey() {
    return QByteArray(ReleasePublicKeyPem);
}
